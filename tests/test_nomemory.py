"""Every operation survives the failure of any single allocation it makes.

Each operation is swept in its own child process (see _nomemory_child.py): the k-th allocation
fails, for k = 0, 1, 2, ... until the operation makes no more allocations. Every attempt must
end in the operation's normal result, its normal refusal, MemoryError, or (where an interpreter
text cannot be built) the module's internal-failure exception; never a crash, a SystemError or a
wrong result, and the reference counts of all arguments are unchanged afterwards.
"""

from __future__ import annotations

import os
import subprocess

import pytest
from support import TESTS, describe, last_json, run_each

pytest.importorskip("_testcapi")

import _nomemory_child  # noqa: E402

CHILD = os.path.join(TESTS, "_nomemory_child.py")


OPERATIONS = list(_nomemory_child.OPERATIONS)


@pytest.fixture(scope="module")
def sweeps() -> dict[str, subprocess.CompletedProcess[str]]:
    return run_each(CHILD, OPERATIONS)


@pytest.mark.parametrize("operation", OPERATIONS)
def test_single_allocation_failure(operation: str, sweeps) -> None:
    proc = sweeps[operation]
    summary = last_json(proc)
    assert proc.returncode == 0 and summary, f"{operation}: {describe(proc)}"
    assert summary["finished"], f"{operation}: still allocating at k={summary['k']}"
    assert summary["violations"] == [], f"{operation}: {summary['violations']}"
    print(f"{operation}: k reached {summary['k']}, outcomes {summary['outcomes']}")
