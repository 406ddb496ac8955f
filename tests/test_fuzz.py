"""Random inputs to every callable: outcomes are exactly the modelled ones, never anything else.

Kind texts are drawn from every code point (lone surrogates included), long texts, subclasses
of str and non-str objects; calls get random positional counts, known, unknown and repeated
keywords, both through ordinary `f(*args, **kw)` calls and through raw vectorcalls whose keyword
names may repeat. Each call is an operation of operations.py, whose outcome model.py predicts,
down to the exception message.
"""

from __future__ import annotations

from typing import Any

import hypothesis.strategies as st
import model
import operations as ops
import pytest
from hypothesis import HealthCheck, given, settings
from operations import same
from support import CLASSES, Text

import tarv._tarv as t

FUZZ = settings(
    max_examples=4 * settings.default.max_examples,
    deadline=None,
    suppress_health_check=[HealthCheck.too_slow],
)


# --- kind texts ---------------------------------------------------------------------------------

IDENT = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_"
LONGEST = model.MAX_KIND_LEN
any_char = st.characters(exclude_categories=())
texts = st.one_of(
    st.text(any_char, max_size=40),
    st.text(st.sampled_from(IDENT), max_size=LONGEST + 12),
    st.text(st.sampled_from(IDENT + ops.KIND_ALPHABET + " \n\x7f\x80\udc80\ud800\U0001f600"),
            max_size=LONGEST + 12),
    st.text(any_char, min_size=100, max_size=400),
    st.sampled_from(ops.KIND_TEXTS),
)  # fmt: skip
kind_arguments = st.one_of(
    texts,
    texts.map(Text),
    st.binary(max_size=20),
    st.sampled_from([None, 1, 1.5, ["Sorted"], ops.Token()]),
)


@FUZZ
@given(
    kind=kind_arguments,
    tag=st.sampled_from([None, 0, "tag", ops.Token()]),
    by_keyword=st.booleans(),
)
def test_define_proof_texts(kind: Any, tag: Any, by_keyword: bool) -> None:
    args, keywords = ([], [("kind", same(kind))]) if by_keyword else ([same(kind)], [])
    ops.call("define_proof", None, args, [*keywords, ("tag", same(tag))])


# --- call shapes --------------------------------------------------------------------------------

# Every test starts from the same kinds of objects, made afresh; an argument is an index into them.
SHAPE = ops.starting_objects().everything()
POOL_SIZE = len(SHAPE)
NAMED_SLOTS = [i for i, pair in enumerate(SHAPE) if type(pair.real) is t.Named]
PROOF_SLOTS = [i for i, pair in enumerate(SHAPE) if type(pair.real) is t.Proof]
OTHER_SLOTS = [i for i in range(POOL_SIZE) if i not in NAMED_SLOTS + PROOF_SLOTS]
del SHAPE

index = st.integers(0, POOL_SIZE - 1)
around_the_limit = st.integers(*ops.AROUND_THE_LIMIT)
positional = st.one_of(
    st.lists(index, max_size=5),
    # Long lists repeat a short random pattern, which is far cheaper to draw than 66 indices.
    st.tuples(st.lists(index, min_size=1, max_size=4), around_the_limit).map(
        lambda p: (p[0] * ops.AROUND_THE_LIMIT[1])[: p[1]]
    ),
    st.tuples(st.sampled_from(NAMED_SLOTS), around_the_limit).map(lambda p: [p[0]] * p[1]),
)
keywords = st.lists(st.tuples(st.sampled_from(ops.KEYWORDS), index), max_size=4)
owners = st.sampled_from(range(len(CLASSES)))


def receiver(world: ops.Held, which: str, owner: int) -> ops.Pair | None:
    """What `which` is called on: the first of its category (the scope not yet entered, for
    __exit__), or the class `owner` for __class_getitem__."""
    category = ops.RECEIVERS[which]
    if category is None:
        return None
    if category == "classes":
        return ops.CLASS_PAIRS[owner]
    return world.pairs[category][-1 if category == "scopes" else 0]


def run_shape(which: str, owner: int, args: list[int], kws: list[tuple[str, int]], raw: bool):
    world = ops.starting_objects()
    pool = world.everything()
    on = receiver(world, which, owner)
    ops.call(which, on, [pool[i] for i in args], [(k, pool[i]) for k, i in kws], raw=raw)


SHAPES = settings(FUZZ, max_examples=2 * settings.default.max_examples)


@pytest.mark.parametrize("which", ops.CALLABLES)
@SHAPES
@given(owner=owners, args=positional, kws=keywords)
def test_call_shapes(which: str, owner: int, args: list[int], kws: list[tuple[str, int]]) -> None:
    run_shape(which, owner, args, kws, raw=False)


@pytest.mark.skipif(ops.pyobject_vectorcall is None, reason="needs _testcapi.pyobject_vectorcall")
@pytest.mark.parametrize("which", ops.CALLABLES)
@SHAPES
@given(owner=owners, args=positional, kws=keywords)
def test_raw_vectorcalls_with_repeated_keywords(
    which: str, owner: int, args: list[int], kws: list[tuple[str, int]]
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
    world = ops.starting_objects()
    pool = world.everything()
    kind = world.pairs["kinds"][0]
    if foreign_kind:
        kind = ops.kind_of(ops.call("define_proof", None, [same("Sorted")]))
    ops.require(kind, pool[proof], [pool[i] for i in about])


@FUZZ
@given(about=subject_lists, evidence=index)
def test_prove_decisions(about: list[int], evidence: int) -> None:
    world = ops.starting_objects()
    pool = world.everything()
    prover = world.pairs["provers"][0]
    ops.call("prove", prover, [pool[i] for i in about], [("evidence", pool[evidence])])
