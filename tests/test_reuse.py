"""Objects made after others were released are new in every respect.

The module may keep the memory of released objects and identities for reuse. Each case releases
more objects of a kind than any such store holds, so later objects are built over released
ones, and checks that nothing of the released objects shows through.
"""

from __future__ import annotations

import gc
import sys

import pytest

import tarv._tarv as m
from tarv._tarv import AuthorizationError

MANY = 300  # more than the module keeps of anything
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
