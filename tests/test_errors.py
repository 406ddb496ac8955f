"""Every exception the module raises: its type, its message and its notes."""

import json

import pytest
from model import (
    ENTERED_TWICE,
    INVALID_KIND,
    MAX_SUBJECTS,
    NAMED_REPR,
    OUT_OF_SCOPE,
    SUBJECT_MISMATCH,
    TOO_MANY_SUBJECTS,
    WRONG_AUTHORITY,
)
from support import (
    KIND_NOTE,
    PROOF_NOTE,
    Text,
    entered_then_closed,
    outcome,
    output,
    raised,
    refused,
    run_code,
    unencodable,
)

import tarv._tarv as m
from tarv._tarv import AuthorizationError


def closed():
    """A Named whose names scope has been exited."""
    return entered_then_closed(object())[0]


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


N = m.name  # a live subject


def mismatch(shown, expected, notes=None):
    return raised(TypeError, f"'{shown}' object is not an instance of '{expected}'", notes)


# fmt: off
RAISES = {
    # id: (call, outcome)
    "binding": (lambda: m.name(), raised(TypeError,
                "name() missing 1 required positional argument: 'value'")),
    "names-65": (lambda: m.names(*range(MAX_SUBJECTS + 1)), raised(ValueError, TOO_MANY_SUBJECTS)),
    "enter-twice": (enter_twice, raised(ValueError, ENTERED_TWICE)),
    "enter-closed": (enter_after_exit, refused(OUT_OF_SCOPE)),
    "value-closed": (lambda: closed().value, refused(OUT_OF_SCOPE)),
    "kind-int": (lambda: m.define_proof(5), mismatch("int", "str", KIND_NOTE)),
    "kind-None": (lambda: m.define_proof(kind=None),
                  raised(TypeError, "'None' is not an instance of 'str'", KIND_NOTE)),
    "kind-bytes": (lambda: m.define_proof(b"A", tag=1), mismatch("bytes", "str", KIND_NOTE)),
    "kind-surrogate": (lambda: m.define_proof("\ud800"), unencodable("\ud800")),
    "kind-surrogate-inside": (lambda: m.define_proof("ab\udfffc", tag=1),
                              unencodable("ab\udfffc")),
    "kind-empty": (lambda: m.define_proof(""), raised(ValueError, INVALID_KIND)),
    "kind-rule-with-tag": (lambda: m.define_proof("1a", tag=object()),
                           raised(ValueError, INVALID_KIND)),
    "prove-65": (lambda: m.define_proof("A").prove(*range(MAX_SUBJECTS + 1)),
                 refused(TOO_MANY_SUBJECTS)),
    "prove-not-named": (lambda: m.define_proof("A").prove(N(1), 2), mismatch("int", "Named")),
    "prove-closed": (lambda: m.define_proof("A").prove(N(1), closed()), refused(OUT_OF_SCOPE)),
    "prove-type-before-scope": (lambda: m.define_proof("A").prove(closed(), None),
                                raised(TypeError, "'None' is not an instance of 'Named'")),
    "require-list": (lambda: m.define_proof("A").kind.require([]),
                     mismatch("list", "Proof", PROOF_NOTE)),
    "require-proof-before-about": (lambda: m.define_proof("A").kind.require(
                                       N(1), *range(MAX_SUBJECTS + 1)),
                                   mismatch("Named", "Proof", PROOF_NOTE)),
    "require-65": (lambda: require(*range(MAX_SUBJECTS + 1), by=m.define_proof("B")),
                   refused(TOO_MANY_SUBJECTS)),
    "require-not-named": (lambda: require(1, by=m.define_proof("B")), mismatch("int", "Named")),
    "require-authority": (lambda: require(N(1), by=m.define_proof("Sorted")),
                          refused(WRONG_AUTHORITY)),
    "require-authority-before-scope": (lambda: closed_after_issue(m.define_proof("Sorted")),
                                       refused(WRONG_AUTHORITY)),
    "require-about-closed": (lambda: require(closed()), refused(OUT_OF_SCOPE)),
    "require-proof-subject-closed": (lambda: closed_after_issue(about=N(1)),
                                     refused(OUT_OF_SCOPE)),
    "require-count": (lambda: require(N(1)), refused(SUBJECT_MISMATCH)),
    "require-names": (lambda: require(N(1), issued=[N(1)]), refused(SUBJECT_MISMATCH)),
}
# fmt: on


@pytest.mark.parametrize(("call", "expected"), RAISES.values(), ids=RAISES)
def test_raised_exceptions(call, expected):
    assert outcome(call) == expected


REFUSALS = {k: row for k, row in RAISES.items() if row[1].type in (ValueError, AuthorizationError)}


@pytest.mark.parametrize(("call", "expected"), REFUSALS.values(), ids=REFUSALS)
def test_permission_error_catches_only_refusals(call, expected):
    try:
        call()
    except PermissionError:
        caught = "PermissionError"
    except ValueError:
        caught = "ValueError"
    assert caught == ("PermissionError" if expected.type is AuthorizationError else "ValueError")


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
    ("kind", lambda o: m.define_proof(o), "str", KIND_NOTE),
    ("kind-keyword", lambda o: m.define_proof(kind=o, tag=o), "str", KIND_NOTE),
    ("proof", lambda o: m.define_proof("A").kind.require(o), "Proof", PROOF_NOTE),
    ("proof-keyword", lambda o: m.define_proof("A").kind.require(proof=o), "Proof", PROOF_NOTE),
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
    import json, operator, sys
    import tarv._tarv as m
    from allocations import with_failing_allocation

    hooked = []
    sys.unraisablehook = lambda u: hooked.append(u.exc_type.__name__)
    result = {"published": [k for k in vars(m) if "Internal" in k]}

    # A text the interpreter cannot create takes the internal-failure path.
    kind = m.define_proof("Sorted").kind
    e = with_failing_allocation(0, operator.attrgetter("kind"), kind).error
    if isinstance(e, Exception):
        result["kind"] = ["caught by except Exception", type(e).__name__]
    else:
        t = type(e)
        result["kind"] = [t.__module__ + "." + t.__qualname__, t.__bases__ == (BaseException,),
                          list(e.args), hooked[:]]
    result["kind after"] = kind.kind

    print(json.dumps(result))
"""


def test_internal_failures():
    pytest.importorskip("_testcapi")
    result = json.loads(output(run_code(INTERNAL)))
    assert result == {
        "published": [],
        "kind": ["_tarv.InternalFailure", True, ["PyObject pointer is null"], ["MemoryError"]],
        "kind after": "Sorted",
    }


NO_MEMORY_FOR_THE_REPORT = """
    import functools, json, operator
    import tarv._tarv as m
    from allocations import with_failing_allocation

    prover = m.define_proof("Sorted")
    named = m.name(object())
    proof = prover.prove(named)
    # Built-in callables only: no frame of their own to make while memory is out.
    CALLS = {
        "ProofKind.kind": functools.partial(operator.attrgetter("kind"), prover.kind),
        "Proof.kind": functools.partial(operator.attrgetter("kind"), proof),
        "Named repr": functools.partial(repr, named),
        "Proof repr": functools.partial(repr, proof),
    }

    def attempt(call):
        # Every allocation fails: the text the call needs, and then the message of the internal
        # failure that reports it.
        return with_failing_allocation(0, call, every=True).error

    result = {label: [type(attempt(call)).__name__, call()] for label, call in CALLS.items()}
    print(json.dumps(result))
"""


def test_an_internal_failure_reported_without_memory_becomes_memory_error():
    """With no memory even for its message, the report becomes MemoryError and life goes on."""
    pytest.importorskip("_testcapi")
    result = json.loads(output(run_code(NO_MEMORY_FOR_THE_REPORT)))
    assert result == {
        "ProofKind.kind": ["MemoryError", "Sorted"],
        "Proof.kind": ["MemoryError", "Sorted"],
        "Named repr": ["MemoryError", NAMED_REPR],
        "Proof repr": ["MemoryError", "Proof(Sorted)"],
    }
