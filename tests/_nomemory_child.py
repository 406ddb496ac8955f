"""Child process for the allocation-failure sweeps: fails one allocation at a time in one operation.

Usage: python _nomemory_child.py OPERATION

For k = 0, 1, 2, ... the k-th allocation made after the hook is armed fails (and only that one);
the operation runs, the hook is removed, and the outcome is checked. The sweep ends at the first
k for which the operation makes fewer than k + 1 allocations, which a probe allocation detects:
the failure is still pending when the operation has returned. Before each attempt the child holds
enough live objects to take every spare instance and token record the module keeps for reuse, so
the operation's objects all come from the interpreter's allocator. The last line of output is a JSON
summary; a line "k=N" is printed (and flushed) before each attempt, so a crash shows where it
happened.
"""

from __future__ import annotations

import gc
import json
import sys
from collections import Counter
from collections.abc import Callable
from dataclasses import dataclass
from typing import Any

from allocations import with_failing_allocation
from model import (
    ENTERED_TWICE,
    INTERNAL_FAULT,
    INVALID_KIND,
    MAX_SUBJECTS,
    NAMED_REPR,
    OUT_OF_SCOPE,
    SUBJECT_MISMATCH,
    TOO_MANY_SUBJECTS,
    WRONG_AUTHORITY,
)
from support import KIND_NOTE, MORE_THAN_KEPT, PROOF_NOTE, Raised, Value, raised, raises

import tarv._tarv as t

AE = t.AuthorizationError
K_LIMIT = 5000


class World:
    """Everything the operations act on, made afresh for every attempt before the hook is armed."""

    def __init__(self) -> None:
        self.v = Value()  # named by `named`
        self.loose = Value()  # held by nothing but the world
        self.stranger = Value()
        self.tag = Value()
        self.evidence = Value()
        self.values = [Value(), Value(), Value()]
        self.too_many = [Value() for _ in range(MAX_SUBJECTS + 1)]
        self.exit_args = [Value(), Value(), Value()]
        self.item = Value  # a class, to subscript with
        self.text = "".join(["Sor", "ted"])  # a fresh, non-interned string
        self.bad_text = "".join(["a", "-b"])
        self.empty_text = ""
        self.data = b"Sorted"

        self.named = t.name(self.v)
        self.scope = t.names(*self.values)  # not entered
        self.entered = t.names(Value())
        (self.inside,) = self.entered.__enter__()
        self.left = t.names(Value())  # exited without being entered
        self.left.__exit__(None, None, None)

        self.prover = t.define_proof("Sorted")
        self.kind = self.prover.kind
        self.other = t.define_proof("Sorted")
        self.a, self.b = t.name(Value()), t.name(Value())
        self.a_too_often = [self.a] * (MAX_SUBJECTS + 1)
        self.proof = self.prover.prove(self.a, self.b, evidence=self.evidence)
        self.bare_proof = self.prover.prove(self.a)
        self.empty_proof = self.prover.prove()
        self.foreign_proof = self.other.prove(self.a, self.b)
        closing = t.names(Value())
        (self.closed,) = closing.__enter__()
        self.closed_proof = self.prover.prove(self.closed)
        closing.__exit__(None, None, None)

    def objects(self, names: str) -> list[Any]:
        """The objects named (a list stands for its elements), whose counts an attempt keeps."""
        found: list[Any] = []
        for name in names.split():
            obj = getattr(self, name)
            found += obj if type(obj) is list else [obj]
        return found


Check = Callable[[World, Any], "str | None"]


@dataclass(frozen=True)
class Op:
    """One operation: its call on the world and the objects whose counts it must leave as found."""

    call: Callable[[World], Any]
    watched: str
    # What it gives when nothing fails: check(world, result) -> error text or None, for an
    # operation that succeeds, or the refusal it raises (with the notes it then carries).
    expected: Check | Raised
    # Messages the refusal may carry instead when one of its own allocations failed.
    degraded: tuple[str, ...] = ()
    # The interpreter failure of a text/alias that cannot be built goes through InternalFailure.
    internal_ok: bool = False
    # A result tuple that cannot be built becomes the internal-fault RuntimeError.
    runtime_ok: bool = False


def is_internal_failure(exc: BaseException) -> bool:
    cls = type(exc)
    return (
        cls.__name__ == "InternalFailure"
        and cls.__module__ == "_tarv"
        and cls.__bases__ == (BaseException,)
    )


# --- what a successful operation gives ----------------------------------------------------------


def equal(expected: Any) -> Check:
    """The result is `expected` (same type, equal value)."""
    return lambda w, r: None if type(r) is type(expected) and r == expected else f"gave {r!r}"


def same(attribute: str) -> Check:
    """The result is the world's object itself."""
    return lambda w, r: None if r is getattr(w, attribute) else f"gave {r!r}, not {attribute}"


def named_values(w: World, r: Any) -> str | None:
    """The result is the tuple of Named that an entry of a scope over `w.values` gives."""
    if type(r) is not tuple or len(r) != len(w.values):
        return f"gave {r!r}"
    if any(type(n) is not t.Named or n.value is not v for n, v in zip(r, w.values, strict=True)):
        return "gave the wrong named values"
    return None


def a_named_of_v(w: World, r: Any) -> str | None:
    if type(r) is not t.Named:
        return f"gave {r!r}"
    return None if r.value is w.v else "the new Named holds another value"


def a_scope_of_values(w: World, r: Any) -> str | None:
    if type(r) is not t.Names:
        return f"gave {r!r}"
    return named_values(w, r.__enter__())


def closed_inside(w: World, r: Any) -> str | None:
    if r is not False:
        return f"gave {r!r}"
    return raises(lambda: w.inside.value, AE, OUT_OF_SCOPE)


def a_prover_of_sorted(w: World, r: Any) -> str | None:
    if type(r) is not t.Prover:
        return f"gave {r!r}"
    return None if r.kind.kind == "Sorted" else "the new prover reads another kind"


def a_checker_of_the_proof(w: World, r: Any) -> str | None:
    if type(r) is not t.ProofKind:
        return f"gave {r!r}"
    return raises(
        lambda: (r.require(w.proof, w.a, w.b), r.require(w.proof, w.b, w.a)), AE, SUBJECT_MISMATCH
    )


def a_proof_about_a_b(w: World, r: Any) -> str | None:
    if type(r) is not t.Proof or r.evidence is not None:
        return f"gave {r!r}"
    if w.kind.require(r, w.a, w.b) is not None:
        return "require of the new proof returned something"
    return raises(lambda: w.kind.require(r, w.b, w.a), AE, SUBJECT_MISMATCH)


def a_proof_about_a_with_loose(w: World, r: Any) -> str | None:
    if type(r) is not t.Proof or r.evidence is not w.loose:
        return f"gave {r!r} without its evidence"
    return None if w.kind.require(r, w.a) is None else "require returned something"


def a_proof_about_nothing(w: World, r: Any) -> str | None:
    if type(r) is not t.Proof:
        return f"gave {r!r}"
    return None if w.kind.require(r) is None else "require returned something"


def an_alias_of_proof(w: World, r: Any) -> str | None:
    return None if r.__origin__ is t.Proof and r.__args__ == (w.item,) else f"gave {r!r}"


UNNAMED = "<failed to extract type name>"


def mismatch(
    call: Callable[[World], Any],
    watched: str,
    object_type: str,
    expected: str,
    notes: list[str] | None = None,
) -> Op:
    """An operation refused for an argument of the wrong type.

    A qualified name that cannot be made is written as a fixed placeholder, so the message may
    carry it instead of either name when that allocation is the one that fails.
    """
    shown = [(object_type, expected), (UNNAMED, expected), (object_type, UNNAMED), (UNNAMED,) * 2]
    texts = [f"'{o}' object is not an instance of '{e}'" for o, e in shown]
    return Op(call, watched, raised(TypeError, texts[0], notes), degraded=tuple(texts[1:]))


# --- the operations -----------------------------------------------------------------------------

# Each operation: its call, the objects it must leave as it found them, and its outcome.
OPERATIONS: dict[str, Op] = {
    "name": Op(lambda w: t.name(w.v), "v", a_named_of_v),
    "value": Op(lambda w: w.named.value, "v named", same("v")),
    "named_repr": Op(lambda w: repr(w.named), "named", equal(NAMED_REPR), internal_ok=True),
    "names": Op(lambda w: t.names(*w.values), "values", a_scope_of_values),
    "enter": Op(lambda w: w.scope.__enter__(), "values scope", named_values, runtime_ok=True),
    "exit": Op(
        lambda w: w.entered.__exit__(*w.exit_args), "entered inside exit_args", closed_inside
    ),
    "exit_keywords": Op(
        lambda w: w.entered.__exit__(
            _exc_type=w.exit_args[0], _exc_value=w.exit_args[1], _traceback=w.exit_args[2]
        ),
        "entered inside exit_args",
        closed_inside,
    ),
    "define_proof": Op(lambda w: t.define_proof(w.text, tag=w.tag), "text tag", a_prover_of_sorted),
    "prover_kind": Op(lambda w: w.prover.kind, "prover proof a b", a_checker_of_the_proof),
    "proof_kind_kind": Op(lambda w: w.kind.kind, "kind", equal("Sorted"), internal_ok=True),
    "proof_kind": Op(lambda w: w.proof.kind, "proof", equal("Sorted"), internal_ok=True),
    "proof_evidence": Op(lambda w: w.proof.evidence, "proof evidence", same("evidence")),
    "proof_no_evidence": Op(lambda w: w.bare_proof.evidence, "bare_proof", equal(None)),
    "proof_repr": Op(lambda w: repr(w.proof), "proof", equal("Proof(Sorted)"), internal_ok=True),
    "prove": Op(lambda w: w.prover.prove(w.a, w.b), "prover a b", a_proof_about_a_b),
    "prove_evidence": Op(
        lambda w: w.prover.prove(w.a, evidence=w.loose),
        "prover a loose",
        a_proof_about_a_with_loose,
    ),
    "prove_no_subjects": Op(lambda w: w.prover.prove(), "prover", a_proof_about_nothing),
    "require": Op(lambda w: w.kind.require(w.proof, w.a, w.b), "kind proof a b", equal(None)),
    "require_keyword": Op(
        lambda w: w.kind.require(proof=w.empty_proof), "kind empty_proof", equal(None)
    ),
    "class_getitem": Op(lambda w: t.Proof[w.item], "item", an_alias_of_proof, internal_ok=True),
    # refusals
    "names_65": Op(
        lambda w: t.names(*w.too_many), "too_many", raised(ValueError, TOO_MANY_SUBJECTS)
    ),
    "enter_twice": Op(
        lambda w: w.entered.__enter__(), "entered inside", raised(ValueError, ENTERED_TWICE)
    ),
    "enter_closed": Op(lambda w: w.left.__enter__(), "left", raised(AE, OUT_OF_SCOPE)),
    "value_closed": Op(lambda w: w.closed.value, "closed", raised(AE, OUT_OF_SCOPE)),
    "define_empty": Op(
        lambda w: t.define_proof(w.empty_text, tag=w.tag),
        "tag",
        raised(ValueError, INVALID_KIND),
    ),
    "define_bytes": mismatch(lambda w: t.define_proof(w.data), "data", "bytes", "str", KIND_NOTE),
    "define_bad_text": Op(
        lambda w: t.define_proof(w.bad_text), "bad_text", raised(ValueError, INVALID_KIND)
    ),
    "prove_closed": Op(
        lambda w: w.prover.prove(w.a, w.closed, evidence=w.loose),
        "prover a closed loose",
        raised(AE, OUT_OF_SCOPE),
    ),
    "prove_not_named": mismatch(
        lambda w: w.prover.prove(w.a, w.stranger, evidence=w.loose),
        "prover a stranger loose",
        "Value",
        "Named",
    ),
    "prove_65": Op(
        lambda w: w.prover.prove(*w.a_too_often),
        "prover a",
        raised(AE, TOO_MANY_SUBJECTS),
    ),
    "require_wrong_authority": Op(
        lambda w: w.kind.require(w.foreign_proof, w.a, w.b),
        "kind foreign_proof a b",
        raised(AE, WRONG_AUTHORITY),
    ),
    "require_mismatch": Op(
        lambda w: w.kind.require(w.proof, w.b, w.a),
        "kind proof a b",
        raised(AE, SUBJECT_MISMATCH),
    ),
    "require_closed": Op(
        lambda w: w.kind.require(w.closed_proof, w.closed),
        "kind closed_proof closed",
        raised(AE, OUT_OF_SCOPE),
    ),
    "require_not_proof": mismatch(
        lambda w: w.kind.require(w.a, w.a), "kind a", "Named", "Proof", PROOF_NOTE
    ),
    "binding_unexpected_keyword": Op(
        lambda w: t.name(w.v, extra=w.v),
        "v",
        raised(TypeError, "name() got an unexpected keyword argument 'extra'"),
    ),
}


# --- the sweep ----------------------------------------------------------------------------------


def hold_every_spare() -> list[Any]:
    """Live objects enough to take every instance and token record the module keeps for reuse.

    With none left, each object an attempt makes comes from the interpreter's allocator, so the
    failing allocation reaches the same paths as in a module that keeps nothing.
    """
    held: list[Any] = []
    for _ in range(MORE_THAN_KEPT):
        prover = t.define_proof("Held")
        held += [prover, prover.kind, prover.prove(), t.name(None), t.names()]
    return held


def attempt(op: Op, k: int) -> tuple[bool, str, str | None]:
    """Run one attempt with the k-th allocation failing; returns (clean, outcome, violation)."""
    world = World()
    watched = world.objects(op.watched)
    before = [sys.getrefcount(a) for a in watched]
    call = op.call
    gc.collect()
    held = hold_every_spare()
    run = with_failing_allocation(k, call, world)
    del held
    result, caught, pending = run.result, run.error, not run.failed
    del run

    refusal = op.expected if isinstance(op.expected, Raised) else None
    violation = None
    if caught is None:
        outcome = "result"
        if refusal is None:
            violation = op.expected(world, result)
        else:
            violation = f"expected {refusal.type.__name__}, got the result {result!r}"
    else:
        cls = type(caught)
        text = str(caught)
        notes = getattr(caught, "__notes__", None)
        if isinstance(caught, MemoryError) and not pending:
            outcome = "MemoryError"
        elif refusal is not None and cls is refusal.type:
            outcome = "refusal"
            if caught.args != refusal.args and (pending or text not in op.degraded):
                violation = f"refusal message {text!r}"
            elif pending and notes != refusal.notes:
                violation = f"refusal notes {notes!r}, expected {refusal.notes!r}"
            elif not pending and notes not in (refusal.notes, None, []):
                violation = f"refusal notes {notes!r}"
        elif op.internal_ok and is_internal_failure(caught) and not pending:
            outcome = "InternalFailure"
            if text != "PyObject pointer is null":
                violation = f"InternalFailure message {text!r}"
        elif op.runtime_ok and cls is RuntimeError and text == INTERNAL_FAULT and not pending:
            outcome = "RuntimeError"
        else:
            outcome = "other"
            violation = f"raised {cls.__module__}.{cls.__qualname__}: {text!r}"
            if pending:
                violation += " with no allocation failing"
        caught.__traceback__ = None
    if pending and outcome not in ("result", "refusal"):
        violation = violation or f"outcome {outcome} although no allocation failed"
    del caught, result, call
    gc.collect()
    after = [sys.getrefcount(a) for a in watched]
    if before != after and violation is None:
        changed = [
            (i, type(a).__name__, b, c)
            for i, (a, b, c) in enumerate(zip(watched, before, after, strict=True))
            if b != c
        ]
        violation = f"reference counts changed (index, type, before, after): {changed}"
    return pending, outcome, violation


def main() -> None:
    name = sys.argv[1]
    op = OPERATIONS[name]
    counts: Counter[str] = Counter()
    violations: list[str] = []
    k = 0
    while True:
        print(f"k={k}", flush=True)
        clean, outcome, violation = attempt(op, k)
        if not clean:
            counts[outcome] += 1
        if violation is not None:
            violations.append(f"k={k}: {violation}")
        if clean or k >= K_LIMIT:
            break
        k += 1
    print(
        json.dumps(
            {
                "op": name,
                "k": k,
                "finished": clean,
                "outcomes": dict(counts),
                "violations": violations[:20],
            }
        ),
        flush=True,
    )


if __name__ == "__main__":
    if sys.argv[1:] == ["--list"]:
        print("\n".join(OPERATIONS))
    else:
        main()
