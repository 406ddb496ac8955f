#!/usr/bin/env python3
"""Time tarv's operations against a C floor and plain Python; measure bytes per object.

    python bench/bench.py [--quick] [--rounds N] [--stat min|median] [--json PATH]

Every operation is timed three ways in this one process:

- tarv: the operation on the installed ``tarv._tarv``;
- floor: a C builtin call of the same argument shape that does no work, the least any
  native call of that shape can cost from Python;
- pure: the same statement on ``pure.py``, the plain-Python implementation a user would
  write instead.

Each statement is compiled unrolled (UNROLL copies per loop pass) into a ``timeit.Timer``
whose setup binds every object it uses to a local, so all three pay the same, small loop
and lookup overhead.  Nothing is subtracted.  The rounds are interleaved: each round
times every operation of every variant once, starting at a different place each round,
so drift in clock speed or cache state hits all of them alike.  A sample is the mean
over a calibrated number of loop passes; the table reports the min (or the median) of
the samples.

Memory is measured in a fresh child process per figure, over 100,000 live objects:
traced bytes with ``tracemalloc`` in one child, growth of the resident set read from
``/proc/self/statm`` in another (tracemalloc's own tables would inflate the latter).
"""

from __future__ import annotations

import argparse
import gc
import json
import math
import operator
import os
import platform
import re
import statistics
import subprocess
import sys
import threading
import time
import timeit
from dataclasses import dataclass

import pure

try:
    from tarv import _tarv as tarv
except ImportError as error:  # pragma: no cover - only without an installed module
    sys.exit(f"bench: cannot import tarv._tarv ({error}); install the package first")

UNROLL = 50
MEMORY_COUNT = 100_000
SCOPE_WIDTH = 64


@dataclass(frozen=True)
class Op:
    key: str
    label: str
    stmt: str  # run on tarv and on pure alike
    floor: str
    floor_label: str


def _call(function, args):
    return f"{function}({', '.join(args)})"


def _subjects(count):
    return [f"s{i}" for i in range(count)]


def _require_op(count):
    """require with `count` subjects from one entered scope; the floor of the same shape."""
    if count == 1:
        return Op("require_1", "require(p, n)", "require(p, n)", "is_(p, n)", "operator.is_(p, n)")
    args = [f"p{count}", *_subjects(count)]
    if count == 0:
        floor, floor_label = "callable(p0)", "callable(p)"
    else:
        floor, floor_label = _call("audit", args), f"sys.audit({count + 1} args)"
    label = "require(p)" if count == 0 else f"require(p, {count} subjects)"
    return Op(f"require_{count}", label, _call("require", args), floor, floor_label)


OPS = [
    Op("name", "name(v)", "name(v)", "callable(v)", "callable(v)"),
    Op("value", "n.value", "n.value", "mv.obj", "memoryview.obj"),
    Op(
        "names_cycle",
        "with names(a, b): enter/exit",
        "with names(a, b) as t:\n    pass",
        "is_(a, b)\nwith lock:\n    pass",
        "is_(a, b); with C lock",
    ),
    Op(
        "define_proof",
        'define_proof("Sorted")',
        'define_proof("Sorted")',
        'callable("Sorted")',
        'callable("Sorted")',
    ),
    Op("prover_kind", "Prover.kind", "pr.kind", "mv.obj", "memoryview.obj"),
    Op("prove", "prove(n)", "prove(n)", "callable(n)", "callable(n)"),
    Op(
        "prove_evidence",
        "prove(n, evidence=e)",
        "prove(n, evidence=e)",
        "from_bytes(b0, byteorder=big)",
        'int.from_bytes(b"", byteorder="big")',
    ),
    _require_op(1),
    _require_op(0),
    _require_op(64),
    Op(
        "require_refused",
        "require(p, m) refused",
        "try:\n    require(p, m)\nexcept AuthorizationError:\n    pass",
        "try:\n    divmod(one, zero)\nexcept ZeroDivisionError:\n    pass",
        "divmod(1, 0) raising",
    ),
]
SCALING_COUNTS = (0, 1, 8, 32, 64)
EXTRA_OPS = [
    _require_op(count)
    for count in SCALING_COUNTS
    if f"require_{count}" not in {op.key for op in OPS}
]
# The same check as a caller holding its subjects in a tuple would write it.
STAR_OP = Op(
    "require_64_star",
    "require(p, *subjects), 64",
    "require(p64, *subjects)",
    "audit(p64, *subjects)",
    "sys.audit(p, *subjects)",
)
EXTRA_OPS.append(STAR_OP)
ALL_OPS = OPS + EXTRA_OPS
REQUIRE_KEYS = {op.key for op in ALL_OPS if op.key.startswith("require")}
VARIANTS = ("tarv", "floor", "pure")


def implementation_environment(mod):
    """The objects the statements use, all made through `mod`'s own functions."""
    v = object()
    pair = mod.names(v, v)
    n, m = pair.__enter__()
    wide = mod.names(*[object() for _ in range(SCOPE_WIDTH)])
    subjects = wide.__enter__()
    pr = mod.define_proof("Sorted")
    pk = pr.kind
    env = {
        "name": mod.name,
        "names": mod.names,
        "define_proof": mod.define_proof,
        "AuthorizationError": mod.AuthorizationError,
        "v": v,
        "a": object(),
        "b": object(),
        "n": n,
        "m": m,
        "e": object(),
        "pr": pr,
        "prove": pr.prove,
        "require": pk.require,
        "p": pr.prove(n),
        # The scopes stay open (never exited) for the whole run.
        "_open_scopes": (pair, wide),
    }
    env.update(zip(_subjects(SCOPE_WIDTH), subjects, strict=True))
    env["subjects"] = subjects
    for count in SCALING_COUNTS:
        if count != 1:
            env[f"p{count}"] = pr.prove(*subjects[:count])
    return env


def floor_environment():
    env = {
        "callable": callable,
        "is_": operator.is_,
        # With no audit hook installed, sys.audit returns None before it looks at its arguments:
        # a native call taking any number of positional arguments and doing nothing.
        "audit": sys.audit,
        "from_bytes": int.from_bytes,
        "b0": b"",
        "big": "big",
        "divmod": divmod,
        "mv": memoryview(b"x"),
        "lock": threading.Lock(),
        "one": 1,
        "zero": 0,
    }
    proofs = [f"p{count}" for count in SCALING_COUNTS if count != 1]
    for key in ("v", "a", "b", "n", "e", "p"):
        env[key] = object()
    # sys.audit's first argument must be an event name once a hook is installed.
    env.update((key, "bench.floor") for key in proofs)
    env.update((key, object()) for key in _subjects(SCOPE_WIDTH))
    env["subjects"] = tuple(env[key] for key in _subjects(SCOPE_WIDTH))
    return env


def check_environment(mod, env):
    """Make sure every timed statement does what its label says before timing it."""
    require, p, n, m = env["require"], env["p"], env["n"], env["m"]
    assert require(p, n) is None and require(env["p0"]) is None
    assert require(env["p64"], *(env[s] for s in _subjects(64))) is None
    assert env["n"].value is env["v"]
    try:
        require(p, m)
    except mod.AuthorizationError as error:
        assert str(error) == "Proof does not match the exact ordered named arguments", error
    else:
        raise AssertionError(f"{mod.__name__}: require(p, m) was accepted")
    with env["names"](env["a"], env["b"]) as pair:
        assert pair[0].value is env["a"] and pair[1].value is env["b"]
    assert env["pr"].prove(n, evidence=env["e"]).evidence is env["e"]
    assert repr(env["define_proof"]("Sorted").prove()) == "Proof(Sorted)"


def make_timer(stmt, env):
    # Bind exactly the names the statement uses, as locals of timeit's inner function.
    used = sorted(key for key in env if re.search(rf"(?<![\w.]){re.escape(key)}\b", stmt))
    setup = "\n".join(f"{key} = _env[{key!r}]" for key in used) or "pass"
    return timeit.Timer("\n".join([stmt] * UNROLL), setup, globals={"_env": env})


def calibrate(timer, sample_seconds):
    number = 1
    while True:
        elapsed = timer.timeit(number)
        if elapsed >= sample_seconds / 5:
            return max(1, round(number * sample_seconds / elapsed))
        number *= 10 if elapsed < sample_seconds / 100 else 2


def run_timings(rounds, sample_seconds, progress):
    envs = {
        "tarv": implementation_environment(tarv),
        "pure": implementation_environment(pure),
        "floor": floor_environment(),
    }
    check_environment(tarv, envs["tarv"])
    check_environment(pure, envs["pure"])
    jobs = []
    for op in ALL_OPS:
        for variant in VARIANTS:
            stmt = op.floor if variant == "floor" else op.stmt
            timer = make_timer(stmt, envs[variant])
            jobs.append((op.key, variant, timer, calibrate(timer, sample_seconds)))
    samples = {(key, variant): [] for key, variant, _, _ in jobs}
    for round_index in range(rounds):
        # Rotate the starting job so no operation always runs first or last in a round.
        start = (round_index * 7) % len(jobs)
        for key, variant, timer, number in jobs[start:] + jobs[:start]:
            elapsed = timer.timeit(number)
            samples[key, variant].append(elapsed * 1e9 / (number * UNROLL))
        if progress:
            print(f"\r  round {round_index + 1}/{rounds}", end="", file=sys.stderr, flush=True)
    if progress:
        print(file=sys.stderr)
    return samples


# ---------------------------------------------------------------------------- memory

MEMORY_SUBJECTS = {
    "named": "Named from name(v)",
    "scope_named": f"Named of an entered {SCOPE_WIDTH}-value scope",
    "proof": "Proof about one subject",
}


def _resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def memory_child(subject, method, implementation):
    """Run in a fresh process: bytes per object over MEMORY_COUNT live objects."""
    import tracemalloc

    mod = tarv if implementation == "tarv" else pure
    v = object()
    values = (v,) * SCOPE_WIDTH
    n = mod.name(v)
    prove = mod.define_proof("Sorted").prove
    name, names = mod.name, mod.names
    per_unit = SCOPE_WIDTH if subject == "scope_named" else 1
    units = math.ceil(MEMORY_COUNT / per_unit)

    def fill(count, first, second):
        # Preallocated lists: the containers are not part of the measurement.
        if subject == "named":
            for i in range(count):
                first[i] = name(v)
        elif subject == "scope_named":
            # Each Named carries its share of the Names object and of the entry's tuple.
            for i in range(count):
                scope = names(*values)
                first[i] = scope
                second[i] = scope.__enter__()
        else:
            for i in range(count):
                first[i] = prove(n)

    fill(8, [None] * 8, [None] * 8)  # first-use work (type objects, freelists) happens here
    first, second = [None] * units, [None] * units
    gc.collect()
    gc.disable()
    if method == "traced":
        tracemalloc.start()
        before = tracemalloc.get_traced_memory()[0]
        fill(units, first, second)
        grown = tracemalloc.get_traced_memory()[0] - before
        tracemalloc.stop()
    else:
        before = _resident_bytes()
        fill(units, first, second)
        grown = _resident_bytes() - before
    objects = units * per_unit
    return {"objects": objects, "bytes": grown, "per_object": grown / objects}


def run_memory():
    results = {}
    for subject in MEMORY_SUBJECTS:
        for implementation in ("tarv", "pure"):
            for method in ("traced", "resident"):
                argv = [
                    sys.executable,
                    os.path.abspath(__file__),
                    "--memory-child",
                    f"{subject}:{method}:{implementation}",
                ]
                done = subprocess.run(argv, capture_output=True, text=True, check=False)
                if done.returncode != 0:
                    sys.exit(f"bench: memory child {argv[-1]} failed:\n{done.stderr}")
                results[subject, implementation, method] = json.loads(done.stdout)
    return results


# --------------------------------------------------------------------------- reports


def _table(headers, rows):
    widths = [max(len(str(cell)) for cell in column) for column in zip(headers, *rows, strict=True)]
    align = ["<"] + [">"] * (len(headers) - 1)
    lines = ["  ".join(f"{h:{a}{w}}" for h, a, w in zip(headers, align, widths, strict=True))]
    lines.append("  ".join("-" * w for w in widths))
    for row in rows:
        lines.append("  ".join(f"{c:{a}{w}}" for c, a, w in zip(row, align, widths, strict=True)))
    return "\n".join(lines)


def summarise(samples, stat):
    pick = min if stat == "min" else statistics.median
    return {key: pick(values) for key, values in samples.items()}


def evaluate_targets(ns, memory):
    """Each target: (text, measured, limit, holds)."""

    def at_most(text, measured, limit):
        return (text, measured, f"<= {limit:g}", measured <= limit)

    def at_least(text, measured, limit):
        return (text, measured, f">= {limit:g}", measured >= limit)

    ratio = {op.key: ns[op.key, "tarv"] / ns[op.key, "floor"] for op in ALL_OPS}
    speedup = {op.key: ns[op.key, "pure"] / ns[op.key, "tarv"] for op in ALL_OPS}
    targets = [
        at_most("require(p, n) / floor", ratio["require_1"], 2.0),
        at_most("prove(n) / floor", ratio["prove"], 3.0),
        at_most("n.value / C getset", ratio["value"], 1.5),
    ]
    for op in OPS:
        needed = 12.0 if op.key in REQUIRE_KEYS else 8.0
        targets.append(at_least(f"pure / tarv: {op.label}", speedup[op.key], needed))
    targets.append(
        at_most(
            "require 64 subjects / require 1",
            ns["require_64", "tarv"] / ns["require_1", "tarv"],
            10.0,
        )
    )
    limits = {
        ("named", "traced"): 80,
        ("named", "resident"): 100,
        ("scope_named", "traced"): 88,
        ("scope_named", "resident"): 100,
    }
    for (subject, method), limit in limits.items():
        measured = memory[subject, "tarv", method]["per_object"]
        targets.append(at_most(f"{method} bytes per {MEMORY_SUBJECTS[subject]}", measured, limit))
    return targets


def report(samples, memory, stat, meta):
    ns = summarise(samples, stat)
    print(
        f"tarv benchmark: Python {meta['python']}, {meta['rounds']} interleaved rounds, "
        f"{UNROLL} statements per loop pass, {stat} of rounds, ns per operation"
    )
    print(f"module: {meta['module']}")
    print()

    def row(op):
        t, f, p = ns[op.key, "tarv"], ns[op.key, "floor"], ns[op.key, "pure"]
        return [
            op.label,
            f"{t:.1f}",
            f"{f:.1f}",
            f"{t / f:.2f}x",
            f"{p:.1f}",
            f"{p / t:.1f}x",
            f"{p / f:.1f}x",
            op.floor_label,
        ]

    # pure/floor bounds pure/tarv: no native call of that shape can beat its floor.
    print(
        _table(
            [
                "operation",
                "tarv ns",
                "floor ns",
                "tarv/floor",
                "pure ns",
                "pure/tarv",
                "pure/floor",
                "floor",
            ],
            [row(op) for op in OPS],
        )
    )
    print()
    by_key = {op.key: op for op in ALL_OPS}
    one = ns["require_1", "tarv"]
    rows = []
    for op in [by_key[f"require_{count}"] for count in SCALING_COUNTS] + [STAR_OP]:
        t, f = ns[op.key, "tarv"], ns[op.key, "floor"]
        rows.append([op.label] + row(op)[1:6] + [f"{t - f:.1f}", f"{t / one:.2f}x"])
    print("require by number of subjects")
    print(
        _table(
            [
                "operation",
                "tarv ns",
                "floor ns",
                "tarv/floor",
                "pure ns",
                "pure/tarv",
                "tarv-floor ns",
                "vs 1 subject",
            ],
            rows,
        )
    )
    print()
    print(
        f"memory per object over {MEMORY_COUNT:,} live objects (bytes; traced = tracemalloc, "
        "resident = /proc/self/statm growth; one fresh process per figure)"
    )
    rows = []
    for subject, label in MEMORY_SUBJECTS.items():
        rows.append(
            [label]
            + [
                f"{memory[subject, impl, method]['per_object']:.1f}"
                for impl in ("tarv", "pure")
                for method in ("traced", "resident")
            ]
        )
    print(_table(["object", "tarv traced", "tarv resident", "pure traced", "pure resident"], rows))
    print()
    targets = evaluate_targets(ns, memory)
    print(
        _table(
            ["target", "measured", "limit", "result"],
            [
                [text, f"{measured:.2f}", limit, "PASS" if holds else "MISS"]
                for text, measured, limit, holds in targets
            ],
        )
    )
    missed = sum(1 for *_, holds in targets if not holds)
    print(f"\n{len(targets) - missed} of {len(targets)} targets met")
    return ns, targets


def to_json(samples, memory, ns, targets, stat, meta):
    ops = {}
    for op in ALL_OPS:
        entry = {
            "label": op.label,
            "statement": op.stmt,
            "floor_statement": op.floor,
            "floor_label": op.floor_label,
        }
        for variant in VARIANTS:
            values = samples[op.key, variant]
            entry[variant] = {
                "ns": ns[op.key, variant],
                "min": min(values),
                "median": statistics.median(values),
                "max": max(values),
                "samples": values,
            }
        entry["tarv_over_floor"] = ns[op.key, "tarv"] / ns[op.key, "floor"]
        entry["pure_over_tarv"] = ns[op.key, "pure"] / ns[op.key, "tarv"]
        ops[op.key] = entry
    mem = {
        f"{subject}/{impl}/{method}": figures for (subject, impl, method), figures in memory.items()
    }
    return {
        "meta": {**meta, "stat": stat, "unroll": UNROLL, "memory_objects": MEMORY_COUNT},
        "operations": ops,
        "memory": mem,
        "targets": [
            {"target": text, "measured": measured, "limit": limit, "pass": holds}
            for text, measured, limit, holds in targets
        ],
    }


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quick", action="store_true", help="few short rounds (a smoke run)")
    parser.add_argument("--rounds", type=int, help="interleaved rounds (default 25, quick 5)")
    parser.add_argument(
        "--stat",
        choices=("min", "median"),
        default="min",
        help="statistic of the rounds to report (default min)",
    )
    parser.add_argument("--json", metavar="PATH", help="also write the results to PATH")
    parser.add_argument("--memory-child", help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.memory_child:
        print(json.dumps(memory_child(*args.memory_child.split(":"))))
        return 0
    rounds = args.rounds or (5 if args.quick else 25)
    sample_seconds = 0.002 if args.quick else 0.01
    meta = {
        "python": platform.python_version(),
        "implementation": platform.python_implementation(),
        "machine": platform.machine(),
        "module": getattr(tarv, "__file__", "?"),
        "rounds": rounds,
        "sample_seconds": sample_seconds,
        "started": time.strftime("%Y-%m-%dT%H:%M:%S%z"),
    }
    samples = run_timings(rounds, sample_seconds, progress=sys.stderr.isatty())
    memory = run_memory()
    ns, targets = report(samples, memory, args.stat, meta)
    if args.json:
        with open(args.json, "w") as out:
            json.dump(to_json(samples, memory, ns, targets, args.stat, meta), out, indent=1)
            out.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
