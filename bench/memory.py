"""Bytes per live object, each figure measured in a fresh child process."""

from __future__ import annotations

import gc
import json
import math
import os
import subprocess
import sys

import pure
from operations import BENCH_SCRIPT, MEMORY_COUNT, SCOPE_WIDTH, load_rival, tarv

# ---------------------------------------------------------------------------- memory

MEMORY_IMPLEMENTATIONS = ("tarv", "rival", "pure")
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

    mod = {"tarv": lambda: tarv, "pure": lambda: pure, "rival": load_rival}[implementation]()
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
        for implementation in MEMORY_IMPLEMENTATIONS:
            for method in ("traced", "resident"):
                argv = [
                    sys.executable,
                    BENCH_SCRIPT,
                    "--memory-child",
                    f"{subject}:{method}:{implementation}",
                ]
                done = subprocess.run(argv, capture_output=True, text=True, check=False)
                if done.returncode != 0:
                    sys.exit(f"bench: memory child {argv[-1]} failed:\n{done.stderr}")
                results[subject, implementation, method] = json.loads(done.stdout)
    return results
