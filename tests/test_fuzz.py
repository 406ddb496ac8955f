"""Random inputs to every callable: outcomes are exactly the modelled ones, never anything else.

Kind texts are drawn from every code point (lone surrogates included), long texts, subclasses
of str and non-str objects; calls get random positional counts, known, unknown and repeated
keywords, both through ordinary `f(*args, **kw)` calls and through raw vectorcalls whose keyword
names may repeat. Each outcome is predicted by model.py, down to the exception message.
"""

from __future__ import annotations

import types
from dataclasses import dataclass
from typing import Any

import hypothesis.strategies as st
import model
import pytest
from hypothesis import HealthCheck, given, settings
from support import CLASSES, Raised, Text, outcome, predicted

import tarv._tarv as t

try:
    from _testcapi import pyobject_vectorcall
except ImportError:  # pragma: no cover - only on builds without the test module
    pyobject_vectorcall = None

FUZZ = settings(
    max_examples=4 * settings.default.max_examples,
    deadline=None,
    suppress_health_check=[HealthCheck.too_slow],
)


class Token:
    def __repr__(self) -> str:
        return "Token()"


# --- kind texts ---------------------------------------------------------------------------------

IDENT = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_"
any_char = st.characters(exclude_categories=())
texts = st.one_of(
    st.text(any_char, max_size=40),
    st.text(st.sampled_from(IDENT), max_size=140),
    st.text(st.sampled_from(IDENT + "-é \n\x00\x7f\x80\udc80\ud800\U0001f600"), max_size=140),
    st.text(any_char, min_size=100, max_size=400),
    st.sampled_from(["", "_", "A", "1abc", "a-b", "é", "A\n", "A\x00", "x" * 128, "x" * 129]),
)
kind_arguments = st.one_of(
    texts,
    texts.map(Text),
    st.binary(max_size=20),
    st.sampled_from([None, 1, 1.5, ["Sorted"], Token()]),
)


@FUZZ
@given(
    kind=kind_arguments, tag=st.sampled_from([None, 0, "tag", Token()]), by_keyword=st.booleans()
)
def test_define_proof_texts(kind: Any, tag: Any, by_keyword: bool) -> None:
    if by_keyword:
        real = outcome(lambda: t.define_proof(kind=kind, tag=tag))
    else:
        real = outcome(lambda: t.define_proof(kind, tag=tag))
    expected = predicted(model.define_proof, kind, tag)
    if isinstance(expected, Raised):
        assert real == expected
    else:
        assert not isinstance(real, Raised), f"{kind!r} refused: {real}"
        text = real.kind.kind
        assert type(text) is str and text == str.__str__(kind)


# --- call shapes --------------------------------------------------------------------------------


@dataclass
class World:
    """Real objects and their model counterparts, made afresh for each example."""

    reals: list[Any]
    models: list[Any]
    prover: tuple[Any, Any]
    kind: tuple[Any, Any]
    scope: tuple[Any, Any]


def make_world() -> World:
    reals: list[Any] = []
    models: list[Any] = []

    def add(real: Any, mod: Any) -> None:
        reals.append(real)
        models.append(mod)

    prover_r, prover_m = t.define_proof("Sorted"), model.define_proof("Sorted")
    other_r, other_m = t.define_proof("Sorted"), model.define_proof("Sorted")
    kind_r, kind_m = prover_r.kind, model.prover_kind(prover_m)
    token = Token()
    for obj in (None, 7, "Sorted", "a-b", b"Sorted", token):
        add(obj, obj)
    named_r, named_m = t.name(token), model.name(token)
    add(named_r, named_m)
    s_r, s_m = t.names(token, 7), model.names(token, 7)
    (a_r, b_r), (a_m, b_m) = s_r.__enter__(), model.enter(s_m)
    add(a_r, a_m)
    add(b_r, b_m)
    c_r, c_m = t.names(token), model.names(token)
    ((closed_r,), (closed_m,)) = c_r.__enter__(), model.enter(c_m)
    add(closed_r, closed_m)
    add(prover_r.prove(named_r, a_r), model.prove(prover_m, [named_m, a_m]))
    add(prover_r.prove(closed_r), model.prove(prover_m, [closed_m]))
    add(other_r.prove(closed_r), model.prove(other_m, [closed_m]))
    c_r.__exit__(None, None, None)
    model.exit_(c_m)
    add(other_r.prove(named_r, a_r), model.prove(other_m, [named_m, a_m]))
    add(prover_r.prove(), model.prove(prover_m, []))
    fresh_r, fresh_m = t.names(token), model.names(token)
    return World(reals, models, (prover_r, prover_m), (kind_r, kind_m), (fresh_r, fresh_m))


POOL_SIZE = len(make_world().reals)
NAMED_SLOTS = [i for i, obj in enumerate(make_world().reals) if type(obj) is t.Named]
PROOF_SLOTS = [i for i, obj in enumerate(make_world().reals) if type(obj) is t.Proof]
OTHER_SLOTS = [i for i in range(len(make_world().reals)) if i not in NAMED_SLOTS + PROOF_SLOTS]
KEYWORDS = [
    "value", "values", "kind", "tag", "evidence", "about", "proof", "item",
    "_exc_type", "_exc_value", "_traceback", "x", "", "\udc80", "é", "proof ",
]  # fmt: skip

index = st.integers(0, POOL_SIZE - 1)
positional = st.one_of(
    st.lists(index, max_size=5),
    # Long lists repeat a short random pattern, which is far cheaper to draw than 66 indices.
    st.tuples(st.lists(index, min_size=1, max_size=4), st.integers(63, 66)).map(
        lambda p: (p[0] * 66)[: p[1]]
    ),
    st.tuples(st.sampled_from(NAMED_SLOTS), st.integers(63, 66)).map(lambda p: [p[0]] * p[1]),
)
keywords = st.lists(st.tuples(st.sampled_from(KEYWORDS), index), max_size=4)

OWNERS = [cls.__name__ for cls in CLASSES]
CALLABLES = ["name", "names", "define_proof", "prove", "require", "__exit__", "__class_getitem__"]


def target(world: World, which: str, owner: str) -> tuple[Any, model.CallDescription, Any]:
    """The real callable, its description, and a function of the bound model arguments."""
    if which == "name":
        return t.name, model.NAME, lambda b: model.name(b.slots["value"])
    if which == "names":
        return t.names, model.NAMES, lambda b: model.names(*b.extra)
    if which == "define_proof":
        return (
            t.define_proof,
            model.DEFINE_PROOF,
            lambda b: model.define_proof(b.slots["kind"], b.slots.get("tag")),
        )
    if which == "prove":
        prover_m = world.prover[1]
        return (
            world.prover[0].prove,
            model.PROVE,
            lambda b: model.prove(prover_m, b.extra, b.slots.get("evidence")),
        )
    if which == "require":
        kind_m = world.kind[1]
        return (
            world.kind[0].require,
            model.REQUIRE,
            lambda b: model.require(kind_m, b.slots["proof"], b.extra),
        )
    if which == "__exit__":
        scope_m = world.scope[1]
        return world.scope[0].__exit__, model.EXIT, lambda b: model.exit_(scope_m)
    return getattr(t, owner).__class_getitem__, model.class_getitem(owner), lambda b: None


def check_success(
    which: str, owner: str, result: Any, bound_real: model.Bound, world: World
) -> None:
    slots = bound_real.slots
    if which == "name":
        assert type(result) is t.Named and result.value is slots["value"]
    elif which == "names":
        assert type(result) is t.Names
        got = result.__enter__()
        assert len(got) == len(bound_real.extra)
        assert all(g.value is v for g, v in zip(got, bound_real.extra, strict=True))
    elif which == "define_proof":
        assert type(result) is t.Prover and result.kind.kind == slots["kind"]
    elif which == "prove":
        assert type(result) is t.Proof
        assert result.evidence is slots.get("evidence")
        assert world.kind[0].require(result, *bound_real.extra) is None
    elif which in ("require",):
        assert result is None
    elif which == "__exit__":
        assert result is False
    else:
        assert result == types.GenericAlias(getattr(t, owner), slots["item"])


def run_shape(
    which: str, owner: str, args: list[int], kws: list[tuple[str, int]], raw: bool
) -> None:
    world = make_world()
    call, desc, semantics = target(world, which, owner)
    real_args = [world.reals[i] for i in args]
    model_args = [world.models[i] for i in args]
    if raw:
        real_kws = [(k, world.reals[i]) for k, i in kws]
        model_kws = [(k, world.models[i]) for k, i in kws]
        values = tuple(real_args) + tuple(v for _, v in real_kws)
        names = tuple(k for k, _ in real_kws) or None
        real = outcome(lambda: pyobject_vectorcall(call, values, names))
    else:
        # A dict keeps each name once (the last value, at the first name's position).
        real_kw = {k: world.reals[i] for k, i in kws}
        model_kw = {k: world.models[i] for k, i in kws}
        real_kws, model_kws = list(real_kw.items()), list(model_kw.items())
        real = outcome(lambda: call(*real_args, **real_kw))

    def predict() -> Any:
        return semantics(model.bind(desc, model_args, model_kws))

    expected = predicted(predict)
    if isinstance(expected, Raised):
        assert real == expected, which
        return
    assert not isinstance(real, Raised), f"{which}: expected success, got {real}"
    check_success(which, owner, real, model.bind(desc, real_args, real_kws), world)


SHAPES = settings(FUZZ, max_examples=2 * settings.default.max_examples)


@pytest.mark.parametrize("which", CALLABLES)
@SHAPES
@given(owner=st.sampled_from(OWNERS), args=positional, kws=keywords)
def test_call_shapes(which: str, owner: str, args: list[int], kws: list[tuple[str, int]]) -> None:
    run_shape(which, owner, args, kws, raw=False)


@pytest.mark.skipif(pyobject_vectorcall is None, reason="needs _testcapi.pyobject_vectorcall")
@pytest.mark.parametrize("which", CALLABLES)
@SHAPES
@given(owner=st.sampled_from(OWNERS), args=positional, kws=keywords)
def test_raw_vectorcalls_with_repeated_keywords(
    which: str, owner: str, args: list[int], kws: list[tuple[str, int]]
) -> None:
    run_shape(which, owner, args, kws, raw=True)


subject_lists = st.lists(
    st.one_of(*[st.sampled_from(NAMED_SLOTS)] * 6, st.sampled_from(OTHER_SLOTS + PROOF_SLOTS)),
    max_size=4,
)


@FUZZ
@given(
    proof=st.one_of(st.sampled_from(PROOF_SLOTS), index),
    about=subject_lists,
    foreign_kind=st.booleans(),
)
def test_require_decisions(proof: int, about: list[int], foreign_kind: bool) -> None:
    """Bound calls of require with every mix of proofs, authorities, scopes and subject lists."""
    world = make_world()
    kind_r, kind_m = world.kind
    if foreign_kind:
        kind_r, kind_m = (
            t.define_proof("Sorted").kind,
            model.prover_kind(model.define_proof("Sorted")),
        )
    real = outcome(lambda: kind_r.require(world.reals[proof], *[world.reals[i] for i in about]))
    expected = predicted(
        lambda: model.require(kind_m, world.models[proof], [world.models[i] for i in about])
    )
    # Both are None where the proof is accepted.
    assert real == expected


@FUZZ
@given(about=subject_lists, evidence=index)
def test_prove_decisions(about: list[int], evidence: int) -> None:
    world = make_world()
    prover_r, prover_m = world.prover
    subjects = [world.reals[i] for i in about]
    real = outcome(lambda: prover_r.prove(*subjects, evidence=world.reals[evidence]))
    expected = predicted(
        lambda: model.prove(prover_m, [world.models[i] for i in about], world.models[evidence])
    )
    if isinstance(expected, Raised):
        assert real == expected
    else:
        assert type(real) is t.Proof and real.evidence is world.reals[evidence]
        assert world.kind[0].require(real, *subjects) is None
