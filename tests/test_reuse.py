"""Objects made after others were released are new in every respect.

The module may keep the memory of released objects and identities for reuse. Each case releases
more objects of a kind than any such store holds, so later objects are built over released
ones, and checks that nothing of the released objects shows through.
"""

from __future__ import annotations

import gc
import sys

import pytest
from model import SUBJECT_MISMATCH
from support import MORE_THAN_KEPT, Value, outcome, readable, refcounts, refused

import tarv._tarv as m


def test_an_identity_outlives_its_named_and_is_never_given_again():
    """A proof keeps the identities it is about; names made later never satisfy it."""
    prover = m.define_proof("Kept")
    kind = prover.kind
    old = [m.name(Value()) for _ in range(MORE_THAN_KEPT)]
    proofs = [prover.prove(n) for n in old]
    del old
    gc.collect()
    new = [m.name(Value()) for _ in range(MORE_THAN_KEPT)]
    for proof, named in zip(proofs, new, strict=True):
        assert outcome(kind.require, proof, named) == refused(SUBJECT_MISMATCH)
    for named in new:
        assert kind.require(prover.prove(named), named) is None


def test_names_made_after_closed_ones_are_live_and_hold_only_their_value():
    values = [Value() for _ in range(64)]
    for _ in range(MORE_THAN_KEPT // 64 + 1):
        with m.names(*values) as named:
            pass
        assert not any(readable(n) for n in named)
        del named
    gc.collect()
    for _ in range(MORE_THAN_KEPT):
        v = Value()
        n = m.name(v)
        plain = Value()
        assert n.value is v
        assert gc.is_tracked(n) and gc.get_referents(n) == [v]
        # Held by this frame alone, exactly as a plain object is (the interpreter decides whether
        # reading a local for a call adds a reference).
        assert sys.getrefcount(n) == sys.getrefcount(plain)
        assert repr(n) == "Named(<opaque>)"


def test_proofs_made_after_others_carry_only_their_own_evidence_and_subjects():
    prover = m.define_proof("Kept")
    kind = prover.kind
    a, b = m.name(Value()), m.name(Value())
    released = [prover.prove(a, b, evidence=Value()) for _ in range(MORE_THAN_KEPT)]
    del released
    gc.collect()
    for _ in range(MORE_THAN_KEPT):
        proof = prover.prove(b)
        assert proof.evidence is None and gc.get_referents(proof) == []
        assert kind.require(proof, b) is None
        assert outcome(kind.require, proof, a, b) == refused(SUBJECT_MISMATCH)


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
    first = [make() for _ in range(MORE_THAN_KEPT)]
    cls = type(first[0])
    tracked = gc.is_tracked(first[0])
    del first
    gc.collect()
    settled = sys.getrefcount(cls)
    # Objects held by a list and nothing else, read the same way as the module's objects below.
    plain = refcounts([Value() for _ in range(MORE_THAN_KEPT)])
    for _ in range(3):
        again = [make() for _ in range(MORE_THAN_KEPT)]
        assert all(type(o) is cls and gc.is_tracked(o) is tracked for o in again)
        # Nothing but the list holds a reused object.
        assert refcounts(again) == plain
        del again
        gc.collect()
        # Kept or freed, a released object leaves its class's count where it was.
        assert sys.getrefcount(cls) == settled


def test_a_reused_scope_entry_starts_unentered():
    for _ in range(MORE_THAN_KEPT):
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
    # Cycles that earlier tests left for the collector would otherwise meet the finaliser too.
    gc.collect()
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
