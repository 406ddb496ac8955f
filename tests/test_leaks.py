"""No path of any operation leaks: memory and reference counts stay flat over 100,000 repetitions.

Each path runs in its own child process (see _leak_child.py), so the test run's own allocations
stay out of the measurement. The bounds are totals over all repetitions, far below what even one
leaked byte per repetition would add up to (a few bytes on a debug interpreter, which repeats each
path 20,000 times). On a debug interpreter the total of all references must also grow over
repetitions of a path exactly as it grows over repetitions of a step that does nothing.
"""

from __future__ import annotations

import gc
import os
import subprocess
import sys
from itertools import pairwise

import _leak_child
import pytest
from support import TESTS, describe, last_json, run_each

CHILD = os.path.join(TESTS, "_leak_child.py")
# A debug interpreter runs several times slower, and the reference-total test below is the sharper
# check there; a fifth of the repetitions still takes a 4-byte leak per repetition over the bound.
ITERATIONS = 20_000 if hasattr(sys, "gettotalrefcount") else 100_000
# Totals over ITERATIONS: one leaked 16-byte record per repetition would be 1.6 MB (0.3 MB).
TRACED_BOUND = 64 * 1024
RSS_BOUND = 1024 * 1024
# AddressSanitizer keeps freed memory in quarantine: resident size tells nothing there.
SANITIZED = "TARV_SANITIZED" in os.environ

PATHS = list(_leak_child.paths()[0])


@pytest.fixture(scope="module")
def measurements() -> dict[str, subprocess.CompletedProcess[str]]:
    return run_each(CHILD, PATHS, str(ITERATIONS), timeout=600)


@pytest.mark.leak_sweep
@pytest.mark.parametrize("path", PATHS)
def test_repeated_path_does_not_leak(path: str, measurements) -> None:
    proc = measurements[path]
    result = last_json(proc)
    assert proc.returncode == 0 and result is not None, f"{path}: {describe(proc)}"
    print(
        f"{path}: {result['iterations']} iterations, traced growth {result['traced_growth']} B, "
        f"RSS growth {result['rss_growth']} B"
    )
    assert result["unexpected"] == 0, f"{path}: the step had an unexpected outcome"
    assert result["refcount_drift"] == [], f"{path}: reference counts drifted"
    assert result["traced_growth"] < TRACED_BOUND, result
    if result["rss_growth"] is not None and not SANITIZED:
        assert result["rss_growth"] < RSS_BOUND, result


# The interpreter's own caches (of attribute lookups, of specialised code and more) take and drop
# references as they fill and empty, by amounts that change from run to run; emptied before each
# reading, they hold the same every time.
clear_internal_caches = getattr(sys, "_clear_internal_caches", None) or sys._clear_type_cache


def reference_total_growth(step, *runs: int) -> list[int]:
    """How much the interpreter's reference total grew over each run of repetitions of `step`."""
    totals = []
    for iterations in (0, *runs):
        unexpected = _leak_child.run(step, iterations)
        assert unexpected == 0, "the step had an unexpected outcome"
        gc.collect()
        clear_internal_caches()
        totals.append(sys.gettotalrefcount())
    return [after - before for before, after in pairwise(totals)]


def do_nothing() -> int:
    return 0


@pytest.mark.skipif(
    not hasattr(sys, "gettotalrefcount"),
    reason="only a debug build of the interpreter keeps a total of all references",
)
@pytest.mark.parametrize("path", PATHS)
def test_repeated_path_keeps_the_reference_total(path: str, gc_paused) -> None:
    # Built against the debug headers, the module counts its own references in the total too, so
    # one reference per repetition taken and not given back, or given back twice, moves it. The
    # measurement itself moves the total as well, by what the loop and the readings hold, and by
    # an amount that depends on the interpreter's version; a step that does nothing, measured the
    # same way, shows how much. The first run warms the path up.
    step = _leak_child.paths()[0][path]
    _, *growth = reference_total_growth(step, 100, 100, 1000)
    _, *expected = reference_total_growth(do_nothing, 100, 100, 1000)
    assert growth == expected, (
        f"{path}: over 100 and 1000 repetitions the total grew by {growth}, "
        f"where a step that does nothing grows it by {expected}"
    )
