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

This file is the command line; the work is in operations.py, probes.py, memory.py,
instructions.py and report.py, one concern each (see README.md).
"""

from __future__ import annotations

import argparse
import json
import os
import sys
import time

from instructions import instruction_child, report_instructions, run_instructions
from memory import memory_child, run_memory
from operations import load_rival, run_timings, tarv
from probes import LIVE_COUNT, run_probes
from report import machine_meta, report, to_json


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quick", action="store_true", help="few short rounds (a smoke run)")
    parser.add_argument("--rounds", type=int, help="interleaved rounds (default 25, quick 5)")
    parser.add_argument(
        "--runs",
        type=int,
        default=1,
        help="interleaved runs, one after another in this process; figures are the median "
        "over the runs (default 1)",
    )
    parser.add_argument(
        "--stat",
        choices=("min", "median"),
        default="min",
        help="statistic of the rounds of a run (default min)",
    )
    parser.add_argument(
        "--instructions",
        action="store_true",
        help="count instructions per operation under callgrind instead of timing",
    )
    parser.add_argument(
        "--jobs",
        type=int,
        default=os.cpu_count() or 1,
        help="callgrind children at once (default: the number of CPUs)",
    )
    parser.add_argument(
        "--keep-profiles",
        metavar="DIR",
        help="keep the callgrind output files in DIR (for callgrind_annotate)",
    )
    parser.add_argument(
        "--only",
        choices=("operations", "probes"),
        help="time only the single operations (and memory) or only the probes at scale and "
        "of start-up (default both)",
    )
    parser.add_argument(
        "--live-rounds",
        type=int,
        help=f"rounds of the {LIVE_COUNT:,} live names probe (default 5, quick 1)",
    )
    parser.add_argument("--json", metavar="PATH", help="also write the results to PATH")
    parser.add_argument("--memory-child", help=argparse.SUPPRESS)
    parser.add_argument("--instructions-child", help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.memory_child:
        print(json.dumps(memory_child(*args.memory_child.split(":"))))
        return 0
    if args.instructions_child:
        instruction_child(*args.instructions_child.split(":"))
        return 0
    rival = load_rival()
    meta = {
        **machine_meta(),
        "module": getattr(tarv, "__file__", "?"),
        "rival": getattr(rival, "__file__", "?"),
        "started": time.strftime("%Y-%m-%dT%H:%M:%S%z"),
    }
    if args.instructions:
        per_op = run_instructions(max(1, args.jobs), args.keep_profiles)
        report_instructions(per_op, meta)
        if args.json:
            with open(args.json, "w") as out:
                figures = {f"{key}/{variant}": value for (key, variant), value in per_op.items()}
                json.dump({"meta": meta, "instructions_per_op": figures}, out, indent=1)
                out.write("\n")
        return 0
    rounds = args.rounds or (5 if args.quick else 25)
    sample_seconds = 0.002 if args.quick else 0.01
    meta.update(rounds=rounds, runs=args.runs, sample_seconds=sample_seconds)
    progress = sys.stderr.isatty()
    live_rounds = args.live_rounds or (1 if args.quick else 5)
    runs = []
    for index in range(max(1, args.runs)):
        label = f"run {index + 1}/{args.runs}: "
        samples = {}
        if args.only != "probes":
            samples.update(run_timings(rival, rounds, sample_seconds, progress, label))
        if args.only != "operations":
            samples.update(run_probes(rival, rounds, live_rounds, sample_seconds, progress, label))
        runs.append(samples)
    memory = run_memory() if args.only != "probes" else None
    ns, per_run, targets = report(runs, memory, args.stat, meta)
    if args.json:
        with open(args.json, "w") as out:
            json.dump(to_json(runs, memory, ns, per_run, targets, args.stat, meta), out, indent=1)
            out.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
