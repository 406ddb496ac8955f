"""Binding the arguments of every callable: what binds, and the exact text of what does not."""

import sys
from types import GenericAlias, SimpleNamespace

import pytest
from model import MAX_SUBJECTS
from support import CLASSES

import tarv._tarv as m


class Shown(str):
    """A keyword name whose str() differs from its text."""

    def __str__(self):
        return "shown"


@pytest.fixture
def t(prover, entered):
    return SimpleNamespace(
        prover=prover,
        kind=prover.kind,
        proof=prover.prove(),  # about no subjects
        scope=entered.scope,
        values=entered.values,
        named=entered.named,
        obj=object(),
    )


UNEXPECTED = "got an unexpected keyword argument"
MULTIPLE = "got multiple values for argument"
MISSING = "required positional argument"


def _class_getitem_refusals():
    for cls in CLASSES:
        f = f"{cls.__name__}.__class_getitem__()"
        yield from [
            (lambda t, c=cls: c.__class_getitem__(), f"{f} missing 1 {MISSING}: 'item'"),
            (
                lambda t, c=cls: c.__class_getitem__(int, str),
                f"{f} takes 1 positional arguments but 2 were given",
            ),
            (lambda t, c=cls: c.__class_getitem__(int, item=str), f"{f} {MULTIPLE} 'item'"),
            (lambda t, c=cls: c.__class_getitem__(items=int), f"{f} {UNEXPECTED} 'items'"),
        ]


REFUSED = [
    # The examples: whole messages.
    (lambda t: m.name(), "name() missing 1 required positional argument: 'value'"),
    (lambda t: m.name(1, 2), "name() takes 1 positional arguments but 2 were given"),
    (lambda t: m.name(1, value=2), "name() got multiple values for argument 'value'"),
    (lambda t: m.names(x=1), "names() got an unexpected keyword argument 'x'"),
    (
        lambda t: m.define_proof("A", "B"),
        "define_proof() takes 1 positional arguments but 2 were given",
    ),
    (
        lambda t: m.define_proof(tag=1),
        "define_proof() missing 1 required positional argument: 'kind'",
    ),
    (
        lambda t: t.prover.prove(t.named[0], proof=1),
        "Prover.prove() got an unexpected keyword argument 'proof'",
    ),
    (
        lambda t: t.scope.__exit__(),
        "Names.__exit__() missing 3 required positional arguments: "
        "'_exc_type', '_exc_value', and '_traceback'",
    ),
    (
        lambda t: m.Named.__class_getitem__(1, 2),
        "Named.__class_getitem__() takes 1 positional arguments but 2 were given",
    ),
    # name: plain binding, one positional parameter; the count comes before any keyword
    (lambda t: m.name(1, 2, value=3), "name() takes 1 positional arguments but 2 were given"),
    (lambda t: m.name(1, x=2), f"name() {UNEXPECTED} 'x'"),
    (lambda t: m.name(x=1), f"name() {UNEXPECTED} 'x'"),
    (lambda t: m.name(value=1, x=2), f"name() {UNEXPECTED} 'x'"),
    # keyword names are compared byte for byte with the parameter names
    (lambda t: m.name(valu=1), f"name() {UNEXPECTED} 'valu'"),
    (lambda t: m.name(values=1), f"name() {UNEXPECTED} 'values'"),
    (lambda t: m.name(Value=1), f"name() {UNEXPECTED} 'Value'"),
    (lambda t: m.name(**{"value\0": 1}), f"name() {UNEXPECTED} 'value\0'"),
    (lambda t: m.name(**{"val\0ue": 1}), f"name() {UNEXPECTED} 'val\0ue'"),
    (lambda t: m.name(**{"välue": 1}), f"name() {UNEXPECTED} 'välue'"),
    # the unexpected name is shown by str(), a duplicate by its text
    (lambda t: m.name(**{Shown("x"): 1}), f"name() {UNEXPECTED} 'shown'"),
    (lambda t: m.name(1, **{Shown("value"): 2}), f"name() {MULTIPLE} 'value'"),
    # a keyword name with no UTF-8 form names no parameter
    (lambda t: m.name(**{"\ud800": 1}), f"name() {UNEXPECTED} '\ud800'"),
    (lambda t: m.name(**{"value": 1, "\udfff": 2}), f"name() {UNEXPECTED} '\udfff'"),
    (
        lambda t: m.define_proof(**{"\udc80": 1, "kind": "A"}),
        f"define_proof() {UNEXPECTED} '\udc80'",
    ),
    (
        lambda t: t.prover.prove(**{"evidence\ud800": 1}),
        f"Prover.prove() {UNEXPECTED} 'evidence\ud800'",
    ),
    # names: collecting, no parameters; binding comes before the count of values
    (lambda t: m.names(values=1), f"names() {UNEXPECTED} 'values'"),
    (lambda t: m.names(1, 2, values=(3,)), f"names() {UNEXPECTED} 'values'"),
    (lambda t: m.names(*range(MAX_SUBJECTS + 1), x=1), f"names() {UNEXPECTED} 'x'"),
    # define_proof: tag is keyword-only; binding comes before the type of kind
    (lambda t: m.define_proof(), f"define_proof() missing 1 {MISSING}: 'kind'"),
    (
        lambda t: m.define_proof(5, 6, 7, tag=1),
        "define_proof() takes 1 positional arguments but 3 were given",
    ),
    (lambda t: m.define_proof("A", kind="B"), f"define_proof() {MULTIPLE} 'kind'"),
    (lambda t: m.define_proof(kind="A", **{"kind\0": 1}), f"define_proof() {UNEXPECTED} 'kind\0'"),
    (lambda t: m.define_proof(5, tag=1, x=2), f"define_proof() {UNEXPECTED} 'x'"),
    (lambda t: m.define_proof(tag=1, x=2), f"define_proof() {UNEXPECTED} 'x'"),
    (lambda t: m.define_proof(tags=1, kind="A"), f"define_proof() {UNEXPECTED} 'tags'"),
    # Prover.prove: collecting, evidence keyword-only; binding comes before the subjects
    (lambda t: t.prover.prove(about=1), f"Prover.prove() {UNEXPECTED} 'about'"),
    (lambda t: t.prover.prove(1, evidence=None, x=1), f"Prover.prove() {UNEXPECTED} 'x'"),
    (lambda t: t.prover.prove(*range(MAX_SUBJECTS + 1), x=1), f"Prover.prove() {UNEXPECTED} 'x'"),
    # ProofKind.require: collecting after proof; binding comes before the proof's type
    (lambda t: t.kind.require(), f"ProofKind.require() missing 1 {MISSING}: 'proof'"),
    (lambda t: t.kind.require(t.proof, proof=t.proof), f"ProofKind.require() {MULTIPLE} 'proof'"),
    (
        lambda t: t.kind.require(t.proof, *t.named, proof=1),
        f"ProofKind.require() {MULTIPLE} 'proof'",
    ),
    (lambda t: t.kind.require(about=1), f"ProofKind.require() {UNEXPECTED} 'about'"),
    (lambda t: t.kind.require(1, 2, evidence=1), f"ProofKind.require() {UNEXPECTED} 'evidence'"),
    (
        lambda t: t.kind.require(t.proof, *range(MAX_SUBJECTS + 1), x=1),
        f"ProofKind.require() {UNEXPECTED} 'x'",
    ),
    # Names.__exit__: the missing ones are listed in parameter order
    (
        lambda t: t.scope.__exit__(1),
        f"Names.__exit__() missing 2 {MISSING}s: '_exc_value' and '_traceback'",
    ),
    (lambda t: t.scope.__exit__(1, 2), f"Names.__exit__() missing 1 {MISSING}: '_traceback'"),
    (
        lambda t: t.scope.__exit__(1, _traceback=3),
        f"Names.__exit__() missing 1 {MISSING}: '_exc_value'",
    ),
    (
        lambda t: t.scope.__exit__(_exc_value=2),
        f"Names.__exit__() missing 2 {MISSING}s: '_exc_type' and '_traceback'",
    ),
    (
        lambda t: t.scope.__exit__(1, 2, 3, 4),
        "Names.__exit__() takes 3 positional arguments but 4 were given",
    ),
    (lambda t: t.scope.__exit__(1, 2, 3, _exc_type=1), f"Names.__exit__() {MULTIPLE} '_exc_type'"),
    (lambda t: t.scope.__exit__(1, 2, _exc_value=3), f"Names.__exit__() {MULTIPLE} '_exc_value'"),
    (lambda t: t.scope.__exit__(1, 2, exc_tb=3), f"Names.__exit__() {UNEXPECTED} 'exc_tb'"),
    (
        lambda t: m.Names.__exit__(t.scope, 1, **{"_\udc80": 3}),
        f"Names.__exit__() {UNEXPECTED} '_\udc80'",
    ),
    # each class's own __class_getitem__
    *_class_getitem_refusals(),
]


@pytest.mark.parametrize(("call", "message"), REFUSED)
def test_refused_binding(t, call, message):
    with pytest.raises(TypeError) as info:
        call(t)
    assert type(info.value) is TypeError
    assert info.value.args == (message,)
    assert not hasattr(info.value, "__notes__")
    # Nothing ran: in particular a refused __exit__ leaves the scope open.
    assert [n.value for n in t.named] == list(t.values)


def _closes(t, result):
    if result is not False:
        return False
    try:
        _ = t.named[0].value
    except m.AuthorizationError:
        return True
    return False


BOUND = [
    # (call, check of the result)
    (lambda t: m.name(value=t.obj), lambda t, r: r.value is t.obj),
    (lambda t: m.name(**{Shown("value"): t.obj}), lambda t, r: r.value is t.obj),
    (lambda t: m.define_proof(kind="Ab"), lambda t, r: r.kind.kind == "Ab"),
    (lambda t: m.define_proof("Ab", tag=None), lambda t, r: r.kind.kind == "Ab"),
    (lambda t: m.define_proof("Ab", tag=t.obj), lambda t, r: r.kind.kind == "Ab"),
    (lambda t: m.define_proof(tag=t.obj, kind="Ab"), lambda t, r: r.kind.kind == "Ab"),
    (lambda t: m.names(), lambda t, r: r.__enter__() == ()),
    (
        lambda t: m.names(t.obj, None),
        lambda t, r: [n.value for n in r.__enter__()] == [t.obj, None],
    ),
    (lambda t: t.prover.prove(), lambda t, r: t.kind.require(r) is None and r.evidence is None),
    (
        lambda t: t.prover.prove(evidence=t.obj),
        lambda t, r: r.evidence is t.obj and t.kind.require(r) is None,
    ),
    (
        lambda t: t.prover.prove(*t.named, evidence=None),
        lambda t, r: r.evidence is None and t.kind.require(r, *t.named) is None,
    ),
    (lambda t: t.kind.require(proof=t.proof), lambda t, r: r is None),
    (lambda t: t.kind.require(t.proof), lambda t, r: r is None),
    (lambda t: t.kind.require(t.prover.prove(*t.named), *t.named), lambda t, r: r is None),
    (lambda t: t.scope.__exit__(None, None, None), _closes),
    (lambda t: t.scope.__exit__(_exc_type=1, _exc_value=2, _traceback=3), _closes),
    (lambda t: t.scope.__exit__(1, _traceback=3, _exc_value=2), _closes),
    *[
        (
            lambda t, c=cls: c.__class_getitem__(item=int),
            lambda t, r, c=cls: r == GenericAlias(c, int),
        )
        for cls in CLASSES
    ],
]


@pytest.mark.parametrize(("call", "check"), BOUND)
def test_bound_call(t, call, check):
    assert check(t, call(t))


LEAKS = [
    # (failing call taking the watched object)
    lambda t, o: m.name(o, value=o),
    lambda t, o: m.name(o, o, o),
    lambda t, o: m.names(o, o, values=o),
    lambda t, o: m.define_proof(o, o),
    lambda t, o: m.define_proof(o, tag=o, x=o),
    lambda t, o: t.prover.prove(o, o, evidence=o, x=o),
    lambda t, o: t.kind.require(o, o, about=o),
    lambda t, o: t.scope.__exit__(o, o),
    lambda t, o: m.Named.__class_getitem__(o, o),
    lambda t, o: m.Proof.__class_getitem__(o, item=o),
]


@pytest.mark.parametrize("call", LEAKS)
def test_refused_binding_keeps_no_reference(t, call):
    o = object()
    before = sys.getrefcount(o)
    for _ in range(5):
        try:
            call(t, o)
        except TypeError:
            pass
        else:
            pytest.fail("the call bound")
    assert sys.getrefcount(o) == before


@pytest.mark.parametrize(
    "call",
    [
        lambda s: s.__enter__(1),
        lambda s: s.__enter__(x=1),
        lambda s: m.Names.__enter__(s, None),
        lambda s: m.Names.__enter__(),
    ],
)
def test_enter_takes_no_arguments(call):
    v = object()
    scope = m.names(v)
    with pytest.raises(TypeError):
        call(scope)
    # The interpreter refused the call before the module saw it: the scope is still fresh.
    assert [n.value for n in scope.__enter__()] == [v]
