"""No path of any operation leaks: memory and reference counts stay flat over 100,000 repetitions.

Each path runs in its own child process (see _leak_child.py), so the test run's own allocations
stay out of the measurement. The bounds are totals over all repetitions, far below what even one
leaked byte per repetition would add up to.
"""

from __future__ import annotations

import os
import subprocess

import _leak_child
import pytest
from support import TESTS, describe, last_json, run_each

CHILD = os.path.join(TESTS, "_leak_child.py")
ITERATIONS = 100_000
# Totals over ITERATIONS: one leaked 16-byte record per repetition would be 1.6 MB.
TRACED_BOUND = 64 * 1024
RSS_BOUND = 1024 * 1024
# AddressSanitizer keeps freed memory in quarantine: resident size tells nothing there.
SANITIZED = "TARV_SANITIZED" in os.environ

PATHS = list(_leak_child.paths()[0])


@pytest.fixture(scope="module")
def measurements() -> dict[str, subprocess.CompletedProcess[str]]:
    return run_each(CHILD, PATHS, str(ITERATIONS), timeout=600)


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
