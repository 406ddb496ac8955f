"""The k-th allocation fails: the one way the tests, the child scripts and the fuzzer make it so.

It imports nothing of tarv, so that a child that must load the extension itself (_once_child.py)
can use it too. The interpreter's test module provides the hook; callers that may run without it
skip first (`pytest.importorskip("_testcapi")`).
"""

from __future__ import annotations

import sys
from typing import Any


class Failing:
    """How a call ran with an allocation failing: what it returned or raised, and whether the
    failing allocation came during the call (for a single one; with `every`, not measured)."""

    # Slots, so that recording the outcome allocates nothing while allocations still fail.
    __slots__ = ("result", "error", "failed")

    def __init__(self) -> None:
        self.result: Any = None
        self.error: BaseException | None = None
        self.failed = False


def fail_allocation(k: int, every: bool = False) -> None:
    """From now on the k-th allocation fails, counted from 0 (with `every`, that one and every
    later one), until `allocations_succeed()`; for a failure that must begin inside the code
    under test rather than at a call."""
    import _testcapi

    _testcapi.set_nomemory(k, 0 if every else k + 1)


def allocations_succeed() -> None:
    import _testcapi

    _testcapi.remove_mem_hooks()


def with_failing_allocation(k: int | None, call: Any, *args: Any, every: bool = False) -> Failing:
    """`call(*args)` with its k-th allocation failing, counted from 0 (with `every`, that one and
    every later one); with k None, nothing fails. Nothing else allocates between arming the hook
    and the call, nor between its end and the probe that tells whether the failure came."""
    run = Failing()
    if k is None:
        try:
            run.result = call(*args)
        except BaseException as e:  # noqa: BLE001 - the caller judges whatever was raised
            run.error = e
        return run
    # This frame's object now: otherwise the interpreter makes it while unwinding the call, and a
    # failure there replaces what the call raised with the interpreter's own error.
    sys._getframe()
    fail_allocation(k, every)
    try:
        run.result = call(*args)
    except BaseException as e:  # noqa: BLE001 - the caller judges whatever was raised
        run.error = e
    if not every:
        try:
            bytearray(64)
            run.failed = True
        except MemoryError:
            pass  # the failing allocation is still to come: the call made fewer than k + 1
    allocations_succeed()
    return run
