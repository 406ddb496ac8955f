"""Objects made after others were released are new in every respect.

The module may keep the memory of released objects and identities for reuse. Each case releases
more objects of a kind than any such store holds, so later objects are built over released
ones, and checks that nothing of the released objects shows through.
"""

from __future__ import annotations

import gc
import sys

import pytest
from support import MORE_THAN_KEPT as MANY

import tarv._tarv as m
from tarv._tarv import AuthorizationError

MISMATCH = "Proof does not match the exact ordered named arguments"
OUT_OF_SCOPE = "Named values are outside their active scope"


class Value:
    pass


def refused(call) -> str | None:
    try:
        call()
    except AuthorizationError as e:
        return str(e)
    return None


def test_an_identity_outlives_its_named_and_is_never_given_again():
    """A proof keeps the identities it is about; names made later never satisfy it."""
    prover = m.define_proof("Kept")
    kind = prover.kind
    old = [m.name(Value()) for _ in range(MANY)]
    proofs = [prover.prove(n) for n in old]
    del old
    gc.collect()
    new = [m.name(Value()) for _ in range(MANY)]
    for proof, named in zip(proofs, new, strict=True):
        assert refused(lambda p=proof, n=named: kind.require(p, n)) == MISMATCH
    for named in new:
        assert kind.require(prover.prove(named), named) is None


def test_names_made_after_closed_ones_are_live_and_hold_only_their_value():
    values = [Value() for _ in range(64)]
    for _ in range(MANY // 64 + 1):
        with m.names(*values) as named:
            pass
        assert all(refused(lambda n=n: n.value) == OUT_OF_SCOPE for n in named)
        del named
    gc.collect()
    for _ in range(MANY):
        v = Value()
        n = m.name(v)
        assert n.value is v
        assert gc.is_tracked(n) and gc.get_referents(n) == [v]
        assert sys.getrefcount(n) == 2  # the local and the argument
        assert repr(n) == "Named(<opaque>)"


def test_proofs_made_after_others_carry_only_their_own_evidence_and_subjects():
    prover = m.define_proof("Kept")
    kind = prover.kind
    a, b = m.name(Value()), m.name(Value())
    released = [prover.prove(a, b, evidence=Value()) for _ in range(MANY)]
    del released
    gc.collect()
    for _ in range(MANY):
        proof = prover.prove(b)
        assert proof.evidence is None and gc.get_referents(proof) == []
        assert kind.require(proof, b) is None
        assert refused(lambda p=proof: kind.require(p, a, b)) == MISMATCH


@pytest.mark.parametrize(
    "make",
    [
        lambda: m.define_proof("Kept"),
        lambda: m.define_proof("Kept").kind,
        lambda: m.names(Value()),
        lambda: m.define_proof("Kept").prove(),
        lambda: m.name(Value()),
    ],
    ids=["Prover", "ProofKind", "Names", "Proof", "Named"],
)
def test_reused_objects_have_their_class_and_collector_state(make):
    first = [make() for _ in range(MANY)]
    cls = type(first[0])
    tracked = gc.is_tracked(first[0])
    del first
    gc.collect()
    settled = sys.getrefcount(cls)
    for _ in range(3):
        again = [make() for _ in range(MANY)]
        assert all(type(o) is cls and gc.is_tracked(o) is tracked for o in again)
        # The list, the loop's name and the argument: nothing else holds a reused object.
        assert {sys.getrefcount(o) for o in again} == {3}
        del again
        gc.collect()
        # Kept or freed, a released object leaves its class's count where it was.
        assert sys.getrefcount(cls) == settled


def test_a_reused_scope_entry_starts_unentered():
    for _ in range(MANY):
        scope = m.names(Value())
        scope.__enter__()
        scope.__exit__(None, None, None)
    v = Value()
    scope = m.names(v)
    (n,) = scope.__enter__()
    assert n.value is v


@pytest.fixture(
    params=[
        (m.Named, m.name),
        (m.Names, m.names),
        (m.Proof, lambda v: m.define_proof("Kept").prove(evidence=v)),
    ],
    ids=["Named", "Names", "Proof"],
)
def finalised(request):
    """A collector class with a finaliser of its own for one test, and how to make one over a value.

    Yields (make, calls): `calls` gets the id of every instance whose finaliser ran.
    """
    cls, make = request.param
    calls: list[int] = []
    cls.__del__ = lambda self: calls.append(id(self))
    try:
        yield make, calls
    finally:
        del cls.__del__


def test_a_reused_instance_is_unfinalised_and_its_finaliser_runs_once(finalised):
    make, calls = finalised
    for round in range(50):
        # Released without the collector: kept for reuse, and the next instance is one of them.
        spare = [make(Value()) for _ in range(8)]
        del spare
        box: list[object] = []
        obj = make(box)
        box.append(obj)
        assert not gc.is_finalized(obj)
        ident = id(obj)
        del obj, box
        gc.collect()
        assert calls == [ident], f"round {round}"
        calls.clear()
