"""Child process for the leak tests: repeats one path of one operation many times.

Usage: python _leak_child.py PATH ITERATIONS

After a warm-up, prints one JSON line with the growth, over ITERATIONS repetitions, of the memory
traced by tracemalloc and of the resident set, the drift of the reference counts of the
long-lived objects the steps use, and the number of outcomes that differed from the expected one.
"""

from __future__ import annotations

import gc
import json
import os
import sys
import tracemalloc
from collections.abc import Callable
from typing import Any

from model import MAX_SUBJECTS, NAMED_REPR
from support import Value

import tarv._tarv as t

AE = t.AuthorizationError
WARMUP = 10_000


def expect(cls: type[BaseException], call: Callable[[], Any]) -> Callable[[], int]:
    """A step that must raise cls; returns 1 for an unexpected outcome."""

    def step() -> int:
        try:
            call()
        except cls:
            return 0
        except BaseException:  # noqa: BLE001
            return 1
        return 1

    return step


def ok(call: Callable[[], Any], check: Callable[[Any], bool] = lambda r: True) -> Callable[[], int]:
    def step() -> int:
        return 0 if check(call()) else 1

    return step


def paths() -> tuple[dict[str, Callable[[], int]], list[Any]]:
    """The steps, and the long-lived objects whose reference counts must not drift.

    Most steps make their named values, scopes and authorities afresh, so that a reference the
    module forgets to give back on one of them keeps a record alive per iteration and shows up
    as memory growth; the long-lived objects show it in their reference counts.
    """
    prover = t.define_proof("Sorted")
    kind = prover.kind
    v = Value()
    evidence = Value()
    many_values = [Value() for _ in range(MAX_SUBJECTS + 1)]
    surrogate = "A\udc80"
    name = t.name

    def closed_named() -> Any:
        s = t.names(v)
        (c,) = s.__enter__()
        s.__exit__(None, None, None)
        return c

    def scope_cycle() -> bool:
        s = t.names(v, evidence, v)
        got = s.__enter__()
        r = prover.prove(*got)
        kind.require(r, *got)
        s.__exit__(None, None, None)
        try:
            _ = got[0].value
        except AE:
            return True
        return False

    def enter_twice() -> Any:
        s = t.names(v)
        s.__enter__()
        return s.__enter__()

    def enter_closed() -> Any:
        s = t.names(v)
        s.__exit__(None, None, None)
        return s.__enter__()

    def exit_twice() -> bool:
        s = t.names(v)
        return s.__exit__(None, None, None) is False and s.__exit__(1, 2, 3) is False

    def evidence_cycle() -> bool:
        bag: list[Any] = []
        bag.append(prover.prove(name(v), evidence=bag))
        return bag[0].evidence is bag

    def require_ok() -> Any:
        a, b = name(v), name(evidence)
        return kind.require(prover.prove(a, b, evidence=evidence), a, b)

    def require_mismatch() -> Any:
        a, b = name(v), name(v)
        return kind.require(prover.prove(a, b), b, a)

    def require_wrong_authority() -> Any:
        a = name(v)
        return kind.require(t.define_proof("Sorted").prove(a, evidence=evidence), a)

    def require_closed() -> Any:
        s = t.names(v, v)
        c, d = s.__enter__()
        p = prover.prove(c, d)
        s.__exit__(None, None, None)
        return kind.require(p, c, d)

    def require_not_named() -> Any:
        a = name(v)
        return kind.require(prover.prove(a), a, v)

    def require_65() -> Any:
        a = name(v)
        return kind.require(prover.prove(a), *[a] * (MAX_SUBJECTS + 1))

    def require_twice_proof() -> Any:
        p = prover.prove(name(v))
        return kind.require(p, proof=p)

    steps = {
        "name": ok(lambda: name(v)),
        "name_keyword": ok(lambda: name(value=v)),
        "value": ok(lambda: name(v).value, lambda r: r is v),
        "value_closed": expect(AE, lambda: closed_named().value),
        "named_repr": ok(lambda: repr(name(v)), lambda r: r == NAMED_REPR),
        "names_scope_cycle": ok(scope_cycle, bool),
        "names_empty": ok(lambda: t.names().__enter__(), lambda r: r == ()),
        "names_65": expect(ValueError, lambda: t.names(*many_values)),
        "names_keyword": expect(TypeError, lambda: t.names(v, values=v)),
        "enter_twice": expect(ValueError, enter_twice),
        "enter_closed": expect(AE, enter_closed),
        "exit_twice": ok(exit_twice, bool),
        "exit_missing_arguments": expect(TypeError, lambda: t.names(v).__exit__(None)),
        "define_proof": ok(lambda: t.define_proof("Sorted", tag=v)),
        "define_proof_empty": expect(ValueError, lambda: t.define_proof("", tag=v)),
        "define_proof_invalid": expect(ValueError, lambda: t.define_proof("a-b", tag=v)),
        "define_proof_bytes": expect(TypeError, lambda: t.define_proof(b"Sorted", tag=v)),
        "define_proof_surrogate": expect(UnicodeEncodeError, lambda: t.define_proof(surrogate)),
        "define_proof_positional_tag": expect(TypeError, lambda: t.define_proof("Sorted", v)),
        "prover_kind": ok(lambda: t.define_proof("Sorted").kind),
        "proof_kind_kind": ok(lambda: t.define_proof("Sorted").kind.kind, lambda r: r == "Sorted"),
        "proof_kind": ok(lambda: prover.prove(name(v)).kind, lambda r: r == "Sorted"),
        "proof_evidence": ok(
            lambda: prover.prove(evidence=evidence).evidence, lambda r: r is evidence
        ),
        "proof_repr": ok(lambda: repr(prover.prove(name(v))), lambda r: r == "Proof(Sorted)"),
        "prove": ok(lambda: prover.prove(name(v), name(v), evidence=evidence)),
        "prove_no_subjects": ok(lambda: prover.prove()),
        "prove_64": ok(lambda: prover.prove(*[name(v)] * MAX_SUBJECTS)),
        "prove_closed": expect(
            AE, lambda: prover.prove(name(v), closed_named(), evidence=evidence)
        ),
        "prove_not_named": expect(TypeError, lambda: prover.prove(name(v), v, evidence=evidence)),
        "prove_65": expect(
            AE, lambda: prover.prove(*[name(v)] * (MAX_SUBJECTS + 1), evidence=evidence)
        ),
        "prove_unexpected_keyword": expect(TypeError, lambda: prover.prove(name(v), about=v)),
        "prove_evidence_cycle": ok(evidence_cycle, bool),
        "require": ok(require_ok, lambda r: r is None),
        "require_wrong_authority": expect(AE, require_wrong_authority),
        "require_mismatch": expect(AE, require_mismatch),
        "require_closed": expect(AE, require_closed),
        "require_not_proof": expect(TypeError, lambda: kind.require(name(v), name(v))),
        "require_not_named": expect(TypeError, require_not_named),
        "require_65": expect(AE, require_65),
        "require_twice_proof": expect(TypeError, require_twice_proof),
        "name_missing": expect(TypeError, lambda: name()),
        "name_too_many": expect(TypeError, lambda: name(v, v)),
        "class_getitem": ok(lambda: t.Named[Value]),
    }
    return steps, [prover, kind, v, evidence, surrogate, Value, *many_values]


def rss() -> int | None:
    try:
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGESIZE")
    except OSError:
        return None


def run(step: Callable[[], int], n: int) -> int:
    bad = 0
    for _ in range(n):
        bad += step()
    return bad


def main() -> None:
    path, n = sys.argv[1], int(sys.argv[2])
    steps, watched = paths()
    step = steps[path]
    tracemalloc.start()
    bad = run(step, WARMUP)
    gc.collect()
    refs0 = [sys.getrefcount(w) for w in watched]
    rss0 = rss()
    traced0 = tracemalloc.get_traced_memory()[0]
    bad += run(step, n)
    gc.collect()
    traced1 = tracemalloc.get_traced_memory()[0]
    rss1 = rss()
    refs1 = [sys.getrefcount(w) for w in watched]
    tracemalloc.stop()
    drift = [
        (type(w).__name__, a, b) for w, a, b in zip(watched, refs0, refs1, strict=True) if a != b
    ]
    print(
        json.dumps(
            {
                "path": path,
                "iterations": n,
                "rss_growth": None if rss0 is None else rss1 - rss0,
                "traced_growth": traced1 - traced0,
                "refcount_drift": drift,
                "unexpected": bad,
            }
        )
    )


if __name__ == "__main__":
    main()
