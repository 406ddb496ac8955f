"""A fork from another thread never leaves a child waiting on a thread the child does not have.

Whatever the module makes once is made in a window that a fork from another thread can hit. Each
first-time event of a fresh interpreter (every refusal text, a second entry, a bad kind text, the
first instance of every class) runs in its own child interpreter (see _fork_child.py) while a
thread there forks in a tight loop, and every forked child causes the same event. A child that
waited for something half made in its parent would be killed by its alarm. Each event runs in
several fresh interpreters, since one run lands a fork in a given window only now and then.
"""

from __future__ import annotations

import os
import subprocess

import _fork_child
import pytest
from support import TESTS, describe, last_json, run_each

CHILD = os.path.join(TESTS, "_fork_child.py")
EVENTS = list(_fork_child.SETUPS)
RUNS = 5


@pytest.fixture(scope="module")
def runs() -> dict[str, subprocess.CompletedProcess[str]]:
    return run_each(CHILD, [f"{event}#{run}" for event in EVENTS for run in range(RUNS)])


@pytest.mark.parametrize("event", EVENTS)
def test_every_forked_child_exits(event: str, runs) -> None:
    for run in range(RUNS):
        proc = runs[f"{event}#{run}"]
        result = last_json(proc)
        assert proc.returncode == 0 and result is not None, f"{event}: {describe(proc)}"
        assert result["parent ended right"], f"{event}: the event itself ended otherwise"
        assert result["forked"] > 0
        assert result["failed"] == [], f"{event}: children of run {run} did not exit: {result}"
