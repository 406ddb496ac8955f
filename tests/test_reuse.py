"""Objects made after others were released are new in every respect.

The module may keep the memory of released objects and identities for reuse. Each case releases
more objects of a kind than any such store holds, so later objects are built over released
ones, and checks that nothing of the released objects shows through.
"""

from __future__ import annotations

import gc
import json
import sys
import tracemalloc

import pytest
from model import MAX_SUBJECTS, SUBJECT_MISMATCH
from support import MORE_THAN_KEPT, Value, outcome, output, readable, refcounts, refused, run_code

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
    values = [Value() for _ in range(MAX_SUBJECTS)]
    for _ in range(MORE_THAN_KEPT // MAX_SUBJECTS + 1):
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


def test_freeing_a_module_object_gives_back_every_kept_object():
    # A second module object, made and dropped, frees what the module kept; the classes, and the
    # objects of both module objects, go on working as before.
    source = f"""
        import gc, importlib.util, tracemalloc
        tracemalloc.start()
        import tarv._tarv as m

        prover = m.define_proof("Kept")
        every_class = [
            (m.name(i), m.names(i), prover.prove(), prover.kind, m.define_proof("K"))
            for i in range({MORE_THAN_KEPT})
        ]
        del every_class
        gc.collect()
        kept = tracemalloc.get_traced_memory()[0]
        spec = importlib.util.find_spec("tarv._tarv")
        second = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(second)
        survivor = second.name("survivor")
        del second
        gc.collect()
        given_back = kept - tracemalloc.get_traced_memory()[0]
        assert type(survivor) is m.Named and survivor.value == "survivor"
        assert prover.kind.require(prover.prove(survivor), survivor) is None
        print(given_back // 1024)
        """
    # Full, the pools hold 256 KiB, some of which the objects made since have taken again; without
    # the pools given back, about nothing is.
    assert int(output(run_code(source))) >= 192


PROVER = m.define_proof("Kept")
SUBJECT = m.name(Value())


@pytest.mark.parametrize(
    ("make", "small_records"),
    [
        (lambda: m.name(None), 1),  # its token
        (lambda: m.names(None), 2),  # its scope and its array of one value
        (lambda: PROVER.prove(SUBJECT), 1),  # its array of one subject
        (lambda: m.define_proof("Kept"), 0),
        (lambda: PROVER.kind, 0),
    ],
    ids=["Named", "Names", "Proof", "Prover", "ProofKind"],
)
def test_holding_more_than_kept_leaves_nothing_to_reuse(make, small_records):
    """MORE_THAN_KEPT live objects take every spare, so the objects after them are allocated anew.

    Twice as many released objects as held ones fill any pool larger than MORE_THAN_KEPT beyond
    what the held ones take, so a pool that outgrew the test support would hand its spares to the
    objects made under tracemalloc, which sees only new allocations.
    """
    released = [make() for _ in range(2 * MORE_THAN_KEPT)]
    del released
    gc.collect()
    held = [make() for _ in range(MORE_THAN_KEPT)]
    fresh: list[object] = [None] * 64
    tracemalloc.start()
    try:
        for i in range(len(fresh)):
            fresh[i] = make()
        traces = tracemalloc.take_snapshot().traces
    finally:
        tracemalloc.stop()
    sizes = [trace.size for trace in traces]
    # An instance's block is its size with the collector's header, as sys.getsizeof counts it.
    assert sizes.count(sys.getsizeof(fresh[0])) >= len(fresh)
    # Every record up to the smallest block size gets a block of exactly 16 bytes.
    assert sizes.count(16) >= small_records * len(fresh)
    del held


# Every kind of object whose records are small enough to be kept for reuse, with what it takes:
# a token (8 bytes), a scope (16), an array of values (8 each) or of subjects (16 each).
SMALL_RECORDS = """
    import gc, json
    from support import MORE_THAN_KEPT
    import tarv._tarv as m

    prover = m.define_proof("Kept")
    subject = m.name(None)
    MAKERS = {
        "token": lambda: m.name(None),
        "scope": lambda: m.names(),
        "scope and one value": lambda: m.names(None),
        "scope and two values": lambda: m.names(None, None),
        "scope and three values": lambda: m.names(None, None, None),
        "one subject": lambda: prover.prove(subject),
        "two subjects": lambda: prover.prove(subject, subject),
        "scope, one value and its entry's token": lambda: (s := m.names(None), s.__enter__()),
    }
    gc.disable()
    pairs = 0
    for first, make_first in MAKERS.items():
        for then, make_then in MAKERS.items():
            # The pool fills with the blocks of the first kind ...
            released = [make_first() for _ in range(2 * MORE_THAN_KEPT)]
            del released
            # ... the second kind is built in them, and more of it after them. A list lets its
            # items go last first: the fresh ones fill the pool again, so the reused blocks go
            # back to the allocator, whose debug hooks check that nothing was written past them.
            built = [make_then() for _ in range(2 * MORE_THAN_KEPT)]
            del built
            pairs += 1
    try:
        from _testcapi import pymem_getallocatorsname
    except ImportError:  # moved in 3.13
        from _testinternalcapi import pymem_getallocatorsname
    print(json.dumps({"pairs": pairs, "allocator": pymem_getallocatorsname()}))
"""


def test_a_reused_record_block_is_never_smaller_than_its_new_record():
    """Tokens, scopes and small arrays reuse each other's blocks without writing past them.

    Under the interpreter's debug allocator, a block handed to a record larger than the block
    is caught when the block is freed, as a fatal error of the child.
    """
    pytest.importorskip("_testcapi")
    proc = run_code(SMALL_RECORDS, env={"PYTHONMALLOC": "debug"})
    assert json.loads(output(proc)) == {"pairs": 64, "allocator": "pymalloc_debug"}
    assert proc.stderr == ""
