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

import _testcapi
import gc
import json
import sys
from collections import Counter
from collections.abc import Callable
from dataclasses import dataclass, field
from typing import Any

from model import (
    ENTERED_TWICE,
    INTERNAL_FAULT,
    INVALID_KIND,
    NAMED_REPR,
    OUT_OF_SCOPE,
    SUBJECT_MISMATCH,
    TOO_MANY_SUBJECTS,
    WRONG_AUTHORITY,
)
from support import KIND_NOTE, MORE_THAN_KEPT, PROOF_NOTE, Raised, raised

import tarv._tarv as t

AE = t.AuthorizationError
K_LIMIT = 5000


class Value:
    """A fresh object per attempt, so its reference count is exact (never immortal)."""


@dataclass
class Op:
    call: Callable[[], Any]
    args: list[Any]
    # Either check(result) -> error text or None, for an operation that succeeds ...
    check: Callable[[Any], str | None] | None = None
    # ... or the refusal it raises (its notes are those when nothing failed).
    refusal: Raised | None = None
    # Messages the refusal may carry instead when one of its own allocations failed.
    degraded: tuple[str, ...] = ()
    # The interpreter failure of a text/alias that cannot be built goes through InternalFailure.
    internal_ok: bool = False
    # A result tuple that cannot be built becomes the internal-fault RuntimeError.
    runtime_ok: bool = False
    keep: list[Any] = field(default_factory=list)


def is_internal_failure(exc: BaseException) -> bool:
    cls = type(exc)
    return (
        cls.__name__ == "InternalFailure"
        and cls.__module__ == "_tarv"
        and cls.__bases__ == (BaseException,)
    )


def raises(call: Callable[[], Any], cls: type[BaseException], message: str) -> str | None:
    try:
        call()
    except cls as exc:
        if str(exc) != message:
            return f"expected {cls.__name__}({message!r}), got message {str(exc)!r}"
        return None
    except BaseException as exc:  # noqa: BLE001 - any other outcome is the finding
        return f"expected {cls.__name__}, got {type(exc).__name__}: {exc}"
    return f"expected {cls.__name__}, got no exception"


# --- the operations ---------------------------------------------------------------------------


def prepared_world() -> dict[str, Any]:
    """Everything most operations need, made before the hook is armed."""
    w: dict[str, Any] = {}
    w["prover"] = t.define_proof("Sorted")
    w["kind"] = w["prover"].kind
    w["other"] = t.define_proof("Sorted")
    w["a"] = t.name(Value())
    w["b"] = t.name(Value())
    w["evidence"] = Value()
    w["proof"] = w["prover"].prove(w["a"], w["b"], evidence=w["evidence"])
    w["bare_proof"] = w["prover"].prove(w["a"])
    w["foreign_proof"] = w["other"].prove(w["a"], w["b"])
    scope = t.names(Value())
    (closed,) = scope.__enter__()
    w["closed_proof"] = w["prover"].prove(closed)
    scope.__exit__(None, None, None)
    w["closed"] = closed
    return w


def op_name() -> Op:
    v = Value()

    def check(r: Any) -> str | None:
        if type(r) is not t.Named:
            return f"name() returned {r!r}"
        return None if r.value is v else "name() result holds another value"

    return Op(lambda: t.name(v), [v], check)


def op_value() -> Op:
    v = Value()
    n = t.name(v)
    return Op(lambda: n.value, [v, n], lambda r: None if r is v else f"value gave {r!r}")


def op_named_repr() -> Op:
    n = t.name(Value())
    return Op(
        lambda: repr(n),
        [n],
        lambda r: None if r == NAMED_REPR else f"repr gave {r!r}",
        internal_ok=True,
    )


def op_names() -> Op:
    vals = [Value(), Value(), Value()]

    def check(r: Any) -> str | None:
        if type(r) is not t.Names:
            return f"names() returned {r!r}"
        got = r.__enter__()
        if len(got) != 3 or any(g.value is not v for g, v in zip(got, vals, strict=True)):
            return "entering the new scope gave the wrong named values"
        return None

    return Op(lambda: t.names(*vals), vals, check)


def op_enter() -> Op:
    vals = [Value(), Value(), Value()]
    scope = t.names(*vals)

    def check(r: Any) -> str | None:
        if type(r) is not tuple or len(r) != 3:
            return f"__enter__ returned {r!r}"
        if any(type(g) is not t.Named or g.value is not v for g, v in zip(r, vals, strict=True)):
            return "__enter__ gave the wrong named values"
        return None

    return Op(scope.__enter__, [*vals, scope], check, runtime_ok=True)


def op_exit() -> Op:
    scope = t.names(Value())
    (n,) = scope.__enter__()
    args = [object(), object(), object()]

    def check(r: Any) -> str | None:
        if r is not False:
            return f"__exit__ returned {r!r}"
        return raises(lambda: n.value, AE, OUT_OF_SCOPE)

    return Op(lambda: scope.__exit__(*args), [scope, n, *args], check)


def op_exit_keywords() -> Op:
    scope = t.names(Value())
    (n,) = scope.__enter__()
    a, b, c = object(), object(), object()

    def check(r: Any) -> str | None:
        if r is not False:
            return f"__exit__ returned {r!r}"
        return raises(lambda: n.value, AE, OUT_OF_SCOPE)

    return Op(
        lambda: scope.__exit__(_exc_type=a, _exc_value=b, _traceback=c), [scope, n, a, b, c], check
    )


def op_define_proof() -> Op:
    text = "".join(["Sor", "ted"])  # a fresh, non-interned string
    tag = Value()

    def check(r: Any) -> str | None:
        if type(r) is not t.Prover:
            return f"define_proof returned {r!r}"
        return None if r.kind.kind == "Sorted" else "the new prover reads another kind"

    return Op(lambda: t.define_proof(text, tag=tag), [text, tag], check)


def op_prover_kind() -> Op:
    w = prepared_world()
    prover, proof, a, b = w["prover"], w["proof"], w["a"], w["b"]

    def check(r: Any) -> str | None:
        if type(r) is not t.ProofKind:
            return f"Prover.kind gave {r!r}"
        return raises(
            lambda: (r.require(proof, a, b), r.require(proof, b, a)), AE, SUBJECT_MISMATCH
        )

    return Op(lambda: prover.kind, [prover, proof, a, b], check, keep=[w])


def op_proof_kind_kind() -> Op:
    kind = t.define_proof("Sorted").kind
    return Op(
        lambda: kind.kind,
        [kind],
        lambda r: None if type(r) is str and r == "Sorted" else f"kind text {r!r}",
        internal_ok=True,
    )


def op_proof_kind() -> Op:
    w = prepared_world()
    proof = w["proof"]
    return Op(
        lambda: proof.kind,
        [proof],
        lambda r: None if type(r) is str and r == "Sorted" else f"kind text {r!r}",
        internal_ok=True,
        keep=[w],
    )


def op_proof_evidence() -> Op:
    w = prepared_world()
    proof, evidence = w["proof"], w["evidence"]
    return Op(
        lambda: proof.evidence,
        [proof, evidence],
        lambda r: None if r is evidence else f"evidence {r!r}",
        keep=[w],
    )


def op_proof_no_evidence() -> Op:
    w = prepared_world()
    proof = w["bare_proof"]
    return Op(
        lambda: proof.evidence,
        [proof],
        lambda r: None if r is None else f"evidence {r!r}",
        keep=[w],
    )


def op_proof_repr() -> Op:
    w = prepared_world()
    proof = w["proof"]
    return Op(
        lambda: repr(proof),
        [proof],
        lambda r: None if r == "Proof(Sorted)" else f"repr {r!r}",
        internal_ok=True,
        keep=[w],
    )


def op_prove() -> Op:
    w = prepared_world()
    prover, kind, a, b = w["prover"], w["kind"], w["a"], w["b"]

    def check(r: Any) -> str | None:
        if type(r) is not t.Proof or r.evidence is not None:
            return f"prove returned {r!r}"
        if kind.require(r, a, b) is not None:
            return "require of the new proof returned something"
        return raises(lambda: kind.require(r, b, a), AE, SUBJECT_MISMATCH)

    return Op(lambda: prover.prove(a, b), [prover, a, b], check, keep=[w])


def op_prove_evidence() -> Op:
    w = prepared_world()
    prover, kind, a = w["prover"], w["kind"], w["a"]
    evidence = Value()

    def check(r: Any) -> str | None:
        if type(r) is not t.Proof or r.evidence is not evidence:
            return f"prove returned {r!r} without its evidence"
        return None if kind.require(r, a) is None else "require returned something"

    return Op(lambda: prover.prove(a, evidence=evidence), [prover, a, evidence], check, keep=[w])


def op_prove_no_subjects() -> Op:
    w = prepared_world()
    prover, kind = w["prover"], w["kind"]

    def check(r: Any) -> str | None:
        if type(r) is not t.Proof:
            return f"prove returned {r!r}"
        return None if kind.require(r) is None else "require returned something"

    return Op(lambda: prover.prove(), [prover], check, keep=[w])


def op_require() -> Op:
    w = prepared_world()
    kind, proof, a, b = w["kind"], w["proof"], w["a"], w["b"]
    return Op(
        lambda: kind.require(proof, a, b),
        [kind, proof, a, b],
        lambda r: None if r is None else f"require returned {r!r}",
        keep=[w],
    )


def op_require_keyword() -> Op:
    w = prepared_world()
    kind = w["kind"]
    proof = w["prover"].prove()
    return Op(
        lambda: kind.require(proof=proof),
        [kind, proof],
        lambda r: None if r is None else f"require returned {r!r}",
        keep=[w],
    )


def op_class_getitem() -> Op:
    item = Value
    return Op(
        lambda: t.Proof[item],
        [item],
        lambda r: None if r.__origin__ is t.Proof and r.__args__ == (item,) else f"alias {r!r}",
        internal_ok=True,
    )


# refusals


def refusal(call, args, cls, message, notes=None, keep=(), degraded=()) -> Op:
    return Op(
        call, list(args), refusal=raised(cls, message, notes), keep=list(keep), degraded=degraded
    )


UNNAMED = "<failed to extract type name>"


def mismatch_degraded(object_type: str, expected: str) -> tuple[str, ...]:
    """A type's qualified name that cannot be made is written as a fixed placeholder."""
    return tuple(
        f"'{o}' object is not an instance of '{e}'"
        for o, e in [(UNNAMED, expected), (object_type, UNNAMED), (UNNAMED, UNNAMED)]
    )


def op_names_65() -> Op:
    vals = [Value() for _ in range(65)]
    return refusal(lambda: t.names(*vals), vals, ValueError, TOO_MANY_SUBJECTS)


def op_enter_twice() -> Op:
    scope = t.names(Value())
    first = scope.__enter__()
    return refusal(scope.__enter__, [scope, *first], ValueError, ENTERED_TWICE)


def op_enter_closed() -> Op:
    scope = t.names(Value())
    scope.__exit__(None, None, None)
    return refusal(scope.__enter__, [scope], AE, OUT_OF_SCOPE)


def op_value_closed() -> Op:
    w = prepared_world()
    n = w["closed"]
    return refusal(lambda: n.value, [n], AE, OUT_OF_SCOPE, keep=[w])


def op_define_empty() -> Op:
    text = "".join([])
    tag = Value()
    return refusal(lambda: t.define_proof(text, tag=tag), [tag], ValueError, INVALID_KIND)


def op_define_bytes() -> Op:
    data = b"Sorted"
    return refusal(
        lambda: t.define_proof(data),
        [data],
        TypeError,
        "'bytes' object is not an instance of 'str'",
        KIND_NOTE,
        degraded=mismatch_degraded("bytes", "str"),
    )


def op_define_bad_text() -> Op:
    text = "".join(["a", "-b"])
    return refusal(lambda: t.define_proof(text), [text], ValueError, INVALID_KIND)


def op_prove_closed() -> Op:
    w = prepared_world()
    prover, a, closed = w["prover"], w["a"], w["closed"]
    evidence = Value()
    return refusal(
        lambda: prover.prove(a, closed, evidence=evidence),
        [prover, a, closed, evidence],
        AE,
        OUT_OF_SCOPE,
        keep=[w],
    )


def op_prove_not_named() -> Op:
    w = prepared_world()
    prover, a = w["prover"], w["a"]
    stranger, evidence = Value(), Value()
    return refusal(
        lambda: prover.prove(a, stranger, evidence=evidence),
        [prover, a, stranger, evidence],
        TypeError,
        "'Value' object is not an instance of 'Named'",
        keep=[w],
        degraded=mismatch_degraded("Value", "Named"),
    )


def op_prove_65() -> Op:
    w = prepared_world()
    prover, a = w["prover"], w["a"]
    about = [a] * 65
    return refusal(lambda: prover.prove(*about), [prover, a], AE, TOO_MANY_SUBJECTS, keep=[w])


def op_require_wrong_authority() -> Op:
    w = prepared_world()
    kind, proof, a, b = w["kind"], w["foreign_proof"], w["a"], w["b"]
    return refusal(
        lambda: kind.require(proof, a, b), [kind, proof, a, b], AE, WRONG_AUTHORITY, keep=[w]
    )


def op_require_mismatch() -> Op:
    w = prepared_world()
    kind, proof, a, b = w["kind"], w["proof"], w["a"], w["b"]
    return refusal(
        lambda: kind.require(proof, b, a), [kind, proof, a, b], AE, SUBJECT_MISMATCH, keep=[w]
    )


def op_require_closed() -> Op:
    w = prepared_world()
    kind, proof, closed = w["kind"], w["closed_proof"], w["closed"]
    return refusal(
        lambda: kind.require(proof, closed), [kind, proof, closed], AE, OUT_OF_SCOPE, keep=[w]
    )


def op_require_not_proof() -> Op:
    w = prepared_world()
    kind, a = w["kind"], w["a"]
    return refusal(
        lambda: kind.require(a, a),
        [kind, a],
        TypeError,
        "'Named' object is not an instance of 'Proof'",
        PROOF_NOTE,
        keep=[w],
        degraded=mismatch_degraded("Named", "Proof"),
    )


def op_binding_unexpected_keyword() -> Op:
    v = Value()
    return refusal(
        lambda: t.name(v, extra=v),
        [v],
        TypeError,
        "name() got an unexpected keyword argument 'extra'",
    )


OPERATIONS: dict[str, Callable[[], Op]] = {
    fn.__name__.removeprefix("op_"): fn
    for fn in [
        op_name,
        op_value,
        op_named_repr,
        op_names,
        op_enter,
        op_exit,
        op_exit_keywords,
        op_define_proof,
        op_prover_kind,
        op_proof_kind_kind,
        op_proof_kind,
        op_proof_evidence,
        op_proof_no_evidence,
        op_proof_repr,
        op_prove,
        op_prove_evidence,
        op_prove_no_subjects,
        op_require,
        op_require_keyword,
        op_class_getitem,
        op_names_65,
        op_enter_twice,
        op_enter_closed,
        op_value_closed,
        op_define_empty,
        op_define_bytes,
        op_define_bad_text,
        op_prove_closed,
        op_prove_not_named,
        op_prove_65,
        op_require_wrong_authority,
        op_require_mismatch,
        op_require_closed,
        op_require_not_proof,
        op_binding_unexpected_keyword,
    ]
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


def attempt(make: Callable[[], Op], k: int) -> tuple[bool, str, str | None]:
    """Run one attempt with the k-th allocation failing; returns (clean, outcome, violation)."""
    op = make()
    before = [sys.getrefcount(a) for a in op.args]
    call = op.call
    result: Any = None
    caught: BaseException | None = None
    pending = False
    gc.collect()
    # Give this frame its frame object now: otherwise the interpreter makes it while unwinding
    # the call, and a failure there drops the pending exception (its own SystemError, which
    # any failing builtin shows as well) instead of anything the module did.
    sys._getframe()
    held = hold_every_spare()
    _testcapi.set_nomemory(k, k + 1)
    try:
        try:
            result = call()
        except BaseException as exc:  # noqa: BLE001
            caught = exc
        try:
            bytearray(64)
        except MemoryError:
            pending = True
    finally:
        _testcapi.remove_mem_hooks()
        del held

    violation = None
    if caught is None:
        outcome = "result"
        if op.check is not None:
            violation = op.check(result)
        else:
            violation = f"expected {op.refusal.type.__name__}, got the result {result!r}"
    else:
        cls = type(caught)
        text = str(caught)
        notes = getattr(caught, "__notes__", None)
        if isinstance(caught, MemoryError) and not pending:
            outcome = "MemoryError"
        elif op.refusal is not None and cls is op.refusal.type:
            outcome = "refusal"
            if caught.args != op.refusal.args and (pending or text not in op.degraded):
                violation = f"refusal message {text!r}"
            elif pending and notes != op.refusal.notes:
                violation = f"refusal notes {notes!r}, expected {op.refusal.notes!r}"
            elif not pending and notes not in (op.refusal.notes, None, []):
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
    after = [sys.getrefcount(a) for a in op.args]
    if before != after and violation is None:
        changed = [
            (i, type(a).__name__, b, c)
            for i, (a, b, c) in enumerate(zip(op.args, before, after, strict=True))
            if b != c
        ]
        violation = f"reference counts changed (index, type, before, after): {changed}"
    return pending, outcome, violation


def main() -> None:
    name = sys.argv[1]
    make = OPERATIONS[name]
    counts: Counter[str] = Counter()
    violations: list[str] = []
    k = 0
    while True:
        print(f"k={k}", flush=True)
        clean, outcome, violation = attempt(make, k)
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
