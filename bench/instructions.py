"""Instructions per operation, counted under callgrind."""

from __future__ import annotations

import os
import subprocess
import sys

import pure
from operations import (
    ALL_OPS,
    BENCH_SCRIPT,
    COUNTED_KEYS,
    UNROLL,
    check_same_behaviour,
    environments,
    load_rival,
    make_timer,
    statement,
    tarv,
)
from probes import PROBE_KEYS, probe_environment
from report import heading, table

# ---------------------------------------------------------------------- instructions

# Loop passes (of UNROLL statements each) of the two runs whose difference is measured.
INSTRUCTION_PASSES = (100, 700)
INSTRUCTION_VARIANTS = ("tarv", "rival", "floor", "alloc")


# Probes counted as well, per statement, tarv and rival only.
INSTRUCTION_PROBES = ("scope_64", "prove_64")


def instruction_child(key, variant, passes):
    """Run under callgrind: the same setup whatever `passes`, then `passes` loop passes."""
    rival = load_rival()
    envs = environments(rival)
    if key in PROBE_KEYS:
        mod = tarv if variant == "tarv" else rival
        env = probe_environment(mod, envs[variant])
        make_timer(PROBE_KEYS[key].stmt, env).timeit(int(passes))
        return
    op = next(op for op in ALL_OPS if op.key == key)
    make_timer(statement(op, variant), envs[variant]).timeit(int(passes))


def _callgrind_total(path):
    with open(path) as profile:
        for line in profile:
            if line.startswith(("summary:", "totals:")):
                return int(line.split()[1])
    raise ValueError(f"no instruction total in {path}")


def run_instructions(jobs, keep):
    """Instructions per operation: I(N2) - I(N1) over the extra operations, which cancels
    interpreter startup, imports and setup exactly (both runs do the same until the loop)."""
    import concurrent.futures
    import shutil
    import tempfile

    valgrind = shutil.which("valgrind")
    if valgrind is None:
        sys.exit("bench: --instructions needs valgrind on PATH")
    rival = load_rival()  # built here once, before the children import it
    check_same_behaviour(tarv, rival, pure)
    by_key = {op.key: op for op in ALL_OPS}
    tasks = [
        (key, variant, passes)
        for key in COUNTED_KEYS
        for variant in INSTRUCTION_VARIANTS
        if statement(by_key[key], variant) is not None
        for passes in INSTRUCTION_PASSES
    ]
    tasks += [
        (key, variant, passes)
        for key in INSTRUCTION_PROBES
        for variant in ("tarv", "rival")
        for passes in INSTRUCTION_PASSES
    ]
    out_dir = keep or tempfile.mkdtemp(prefix="tarv-bench-callgrind-")
    os.makedirs(out_dir, exist_ok=True)
    # A fixed hash seed: string hashing, and so dictionary probing, is the same in every child.
    env = {**os.environ, "PYTHONHASHSEED": "0"}

    def measure(task):
        key, variant, passes = task
        out = os.path.join(out_dir, f"callgrind.{key}.{variant}.{passes}")
        argv = [
            valgrind,
            "--tool=callgrind",
            f"--callgrind-out-file={out}",
            "--dump-instr=no",
            sys.executable,
            BENCH_SCRIPT,
            "--instructions-child",
            # The same width for every count: argv and environment are byte-for-byte alike.
            f"{key}:{variant}:{passes:08d}",
        ]
        done = subprocess.run(argv, env=env, capture_output=True, text=True, check=False)
        if done.returncode != 0:
            sys.exit(f"bench: callgrind child {argv[-1]} failed:\n{done.stderr[-4000:]}")
        return task, _callgrind_total(out)

    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        totals = dict(pool.map(measure, tasks))
    if not keep:
        shutil.rmtree(out_dir)
    low, high = INSTRUCTION_PASSES
    per_op = {}
    for key, variant, _ in tasks:
        extra = totals[key, variant, high] - totals[key, variant, low]
        per_op[key, variant] = extra / ((high - low) * UNROLL)
    return per_op


def report_instructions(per_op, meta):
    print(
        f"tarv benchmark, instructions per operation (callgrind): Python {meta['python']}, "
        f"(I({INSTRUCTION_PASSES[1]}) - I({INSTRUCTION_PASSES[0]})) / "
        f"{(INSTRUCTION_PASSES[1] - INSTRUCTION_PASSES[0]) * UNROLL} operations"
    )
    print(f"module: {meta['module']}")
    print()
    by_key = {op.key: op for op in ALL_OPS}
    rows = []
    for key in COUNTED_KEYS:
        op = by_key[key]
        t, r, f = per_op[key, "tarv"], per_op[key, "rival"], per_op[key, "floor"]
        a = per_op.get((key, "alloc"))
        rows.append(
            [
                op.label,
                f"{t:.1f}",
                f"{r:.1f}",
                f"{t / r:.2f}",
                f"{f:.1f}",
                "-" if a is None else f"{a:.1f}",
                "-" if a is None else f"{t / a:.2f}x",
                "-" if a is None else f"{r / a:.2f}x",
            ]
        )
    headers = ["operation", "tarv", "rival", "tarv/rival", "floor", "alloc floor"]
    heading("instructions per operation", meta)
    print(table([*headers, "tarv/alloc", "rival/alloc"], rows))
    print()
    rows = []
    for key in INSTRUCTION_PROBES:
        t, r = per_op[key, "tarv"], per_op[key, "rival"]
        rows.append([PROBE_KEYS[key].label, f"{t:.1f}", f"{r:.1f}", f"{t / r:.2f}"])
    heading("instructions per probe statement", meta)
    print(table(["probe, per statement", "tarv", "rival", "tarv/rival"], rows))
