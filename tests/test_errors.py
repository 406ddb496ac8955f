"""Every exception the module raises: its type, its message and its notes."""

import json

import pytest

import tarv._tarv as m
from tarv._tarv import AuthorizationError

INVALID_KIND = "Proof kind must be a nonempty ASCII identifier of at most 128 bytes"
TOO_MANY = "A proof supports at most 64 subjects"
OUT_OF_SCOPE = "Named values are outside their active scope"
WRONG_AUTHORITY = "Proof was not issued by the required authority"
MISMATCH = "Proof does not match the exact ordered named arguments"
ENTERED_TWICE = "A names scope can only be entered once"


def closed():
    """A Named whose names scope has been exited."""
    scope = m.names(object())
    (n,) = scope.__enter__()
    scope.__exit__(None, None, None)
    return n


def enter_twice():
    scope = m.names()
    scope.__enter__()
    scope.__enter__()


def enter_after_exit():
    scope = m.names()
    scope.__exit__(None, None, None)
    scope.__enter__()


def require(*about, issued=(), by=None):
    """Issue a proof about `issued` and require it, through `by` if given, with `about`."""
    prover = m.define_proof("Sorted")
    proof = prover.prove(*issued)
    return (by or prover).kind.require(proof, *about)


def closed_after_issue(checker=None, about=None):
    """Issue a proof about a Named, exit its scope, then require the proof."""
    scope = m.names(1)
    (n,) = scope.__enter__()
    prover = m.define_proof("Sorted")
    proof = prover.prove(n)
    scope.__exit__(None, None, None)
    (checker or prover).kind.require(proof, n if about is None else about)


def encode_error(text):
    try:
        text.encode("utf-8")
    except UnicodeEncodeError as e:
        return str(e)


KIND = ["while processing 'kind'"]
PROOF = ["while processing 'proof'"]
AE = AuthorizationError
N = m.name  # a live subject


def mismatch(shown, expected):
    return f"'{shown}' object is not an instance of '{expected}'"


# fmt: off
RAISES = {
    # id: (call, exception, message, __notes__ or None)
    "binding": (lambda: m.name(), TypeError,
                "name() missing 1 required positional argument: 'value'", None),
    "names-65": (lambda: m.names(*range(65)), ValueError, TOO_MANY, None),
    "enter-twice": (enter_twice, ValueError, ENTERED_TWICE, None),
    "enter-closed": (enter_after_exit, AE, OUT_OF_SCOPE, None),
    "value-closed": (lambda: closed().value, AE, OUT_OF_SCOPE, None),
    "kind-int": (lambda: m.define_proof(5), TypeError, mismatch("int", "str"), KIND),
    "kind-None": (lambda: m.define_proof(kind=None), TypeError,
                  "'None' is not an instance of 'str'", KIND),
    "kind-bytes": (lambda: m.define_proof(b"A", tag=1), TypeError, mismatch("bytes", "str"), KIND),
    "kind-surrogate": (lambda: m.define_proof("\ud800"), UnicodeEncodeError,
                       encode_error("\ud800"), KIND),
    "kind-surrogate-inside": (lambda: m.define_proof("ab\udfffc", tag=1), UnicodeEncodeError,
                              encode_error("ab\udfffc"), KIND),
    "kind-empty": (lambda: m.define_proof(""), ValueError, INVALID_KIND, None),
    "kind-rule-with-tag": (lambda: m.define_proof("1a", tag=object()), ValueError, INVALID_KIND,
                           None),
    "prove-65": (lambda: m.define_proof("A").prove(*range(65)), AE, TOO_MANY, None),
    "prove-not-named": (lambda: m.define_proof("A").prove(N(1), 2), TypeError,
                        mismatch("int", "Named"), None),
    "prove-closed": (lambda: m.define_proof("A").prove(N(1), closed()), AE, OUT_OF_SCOPE, None),
    "prove-type-before-scope": (lambda: m.define_proof("A").prove(closed(), None), TypeError,
                                "'None' is not an instance of 'Named'", None),
    "require-list": (lambda: m.define_proof("A").kind.require([]), TypeError,
                     mismatch("list", "Proof"), PROOF),
    "require-proof-before-about": (lambda: m.define_proof("A").kind.require(N(1), *range(65)),
                                   TypeError, mismatch("Named", "Proof"), PROOF),
    "require-65": (lambda: require(*range(65), by=m.define_proof("B")), AE, TOO_MANY, None),
    "require-not-named": (lambda: require(1, by=m.define_proof("B")), TypeError,
                          mismatch("int", "Named"), None),
    "require-authority": (lambda: require(N(1), by=m.define_proof("Sorted")), AE,
                          WRONG_AUTHORITY, None),
    "require-authority-before-scope": (lambda: closed_after_issue(m.define_proof("Sorted")), AE,
                                       WRONG_AUTHORITY, None),
    "require-about-closed": (lambda: require(closed()), AE, OUT_OF_SCOPE, None),
    "require-proof-subject-closed": (lambda: closed_after_issue(about=N(1)), AE, OUT_OF_SCOPE,
                                     None),
    "require-count": (lambda: require(N(1)), AE, MISMATCH, None),
    "require-names": (lambda: require(N(1), issued=[N(1)]), AE, MISMATCH, None),
}
# fmt: on


@pytest.mark.parametrize(("call", "exc", "message", "notes"), RAISES.values(), ids=RAISES)
def test_raised_exceptions(call, exc, message, notes):
    with pytest.raises(BaseException) as info:
        call()
    e = info.value
    assert type(e) is exc
    assert str(e) == message
    if exc is not UnicodeEncodeError:
        assert e.args == (message,)
    assert getattr(e, "__notes__", None) == notes


@pytest.mark.parametrize(
    ("call", "exc"),
    [row[:2] for row in RAISES.values() if row[1] in (ValueError, AE)],
    ids=[k for k, row in RAISES.items() if row[1] in (ValueError, AE)],
)
def test_permission_error_catches_only_refusals(call, exc):
    try:
        call()
    except PermissionError:
        caught = "PermissionError"
    except ValueError:
        caught = "ValueError"
    assert caught == ("PermissionError" if exc is AuthorizationError else "ValueError")


@pytest.mark.parametrize(
    ("attribute", "expected"),
    [
        ("__name__", "AuthorizationError"),
        ("__qualname__", "AuthorizationError"),
        ("__module__", "_tarv"),
        ("__doc__", None),
        ("__bases__", (PermissionError,)),
        (
            "__mro__",
            (AuthorizationError, PermissionError, OSError, Exception, BaseException, object),
        ),
    ],
)
def test_authorization_error_type(attribute, expected):
    assert getattr(AuthorizationError, attribute) == expected


def test_authorization_error_instance():
    assert repr(AuthorizationError) == "<class '_tarv.AuthorizationError'>"
    with pytest.raises(AuthorizationError) as info:
        _ = closed().value
    e = info.value
    assert type(e) is AuthorizationError
    assert (e.args, str(e)) == ((OUT_OF_SCOPE,), OUT_OF_SCOPE)
    assert (e.errno, e.strerror, e.filename, e.filename2) == (None, None, None, None)


class Outer:
    class Inner:
        pass


class Text(str):
    pass


OBJECTS = [
    # (factory, how the message names it, the target type that accepts it)
    (lambda: 5, "'int' object", None),
    (lambda: [], "'list' object", None),
    (lambda: None, "'None'", None),
    (lambda: b"A", "'bytes' object", None),
    (lambda: int, "'type' object", None),
    (lambda: Outer.Inner(), "'Outer.Inner' object", None),  # the qualified name, not __name__
    (lambda: Text("A"), "'Text' object", "str"),
    (lambda: m.name(1), "'Named' object", "Named"),
    (lambda: m.define_proof("A").prove(), "'Proof' object", "Proof"),
]


def _about(o):
    prover = m.define_proof("A")
    return prover.kind.require(prover.prove(), o)


TARGETS = [
    # (call with the object, the expected type's text, __notes__ or None)
    ("kind", lambda o: m.define_proof(o), "str", KIND),
    ("kind-keyword", lambda o: m.define_proof(kind=o, tag=o), "str", KIND),
    ("proof", lambda o: m.define_proof("A").kind.require(o), "Proof", PROOF),
    ("proof-keyword", lambda o: m.define_proof("A").kind.require(proof=o), "Proof", PROOF),
    ("subject", lambda o: m.define_proof("A").prove(o), "Named", None),
    ("later-subject", lambda o: m.define_proof("A").prove(m.name(1), m.name(2), o), "Named", None),
    ("about", _about, "Named", None),
]


@pytest.mark.parametrize(
    ("make", "call", "message", "notes"),
    [
        pytest.param(
            make, call, f"{shown} is not an instance of '{text}'", notes, id=f"{target}-{shown}"
        )
        for make, shown, accepted in OBJECTS
        for target, call, text, notes in TARGETS
        if accepted != text
    ],
)
def test_type_mismatch_text(make, call, message, notes):
    with pytest.raises(TypeError) as info:
        call(make())
    assert type(info.value) is TypeError
    assert info.value.args == (message,)
    assert getattr(info.value, "__notes__", None) == notes


INTERNAL = """
    import json, sys, _testcapi
    import tarv._tarv as m

    hooked = []
    sys.unraisablehook = lambda u: hooked.append(u.exc_type.__name__)
    result = {"published": [k for k in vars(m) if "Internal" in k]}

    # A text the interpreter cannot create takes the internal-failure path.
    kind = m.define_proof("Sorted").kind
    _testcapi.set_nomemory(0, 1)
    try:
        try:
            kind.kind
        except Exception as e:
            result["kind"] = ["caught by except Exception", type(e).__name__]
    except BaseException as e:
        t = type(e)
        result["kind"] = [t.__module__ + "." + t.__qualname__, t.__bases__ == (BaseException,),
                          list(e.args), hooked[:]]
    finally:
        _testcapi.remove_mem_hooks()
    result["kind after"] = kind.kind

    print(json.dumps(result))
"""


def test_internal_failures(run_python):
    pytest.importorskip("_testcapi")
    result = json.loads(run_python(INTERNAL))
    assert result == {
        "published": [],
        "kind": ["_tarv.InternalFailure", True, ["PyObject pointer is null"], ["MemoryError"]],
        "kind after": "Sorted",
    }
