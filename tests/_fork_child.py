"""Child process for the fork tests: one first-time event of a fresh interpreter, raced by forks.

Usage: python _fork_child.py EVENT[#RUN]  (RUN only tells repeated runs of one event apart)

A thread forks in a tight loop while the main thread causes EVENT for the first time in this
process; every forked child causes the same event under an alarm and exits with status 0 if it
ended as it must, 3 if it ended otherwise. A child still waiting when the alarm fires is killed by
it. Prints one JSON line: how many children were forked and how each one that did not exit with
status 0 ended.
"""

from __future__ import annotations

import json
import os
import signal
import sys
import threading
import time
import warnings
from collections.abc import Callable

from model import (
    ENTERED_TWICE,
    INVALID_KIND,
    MAX_SUBJECTS,
    OUT_OF_SCOPE,
    SUBJECT_MISMATCH,
    TOO_MANY_SUBJECTS,
    WRONG_AUTHORITY,
)
from support import raises

import tarv._tarv as t

MAX_CHILDREN = 400
CHILD_ALARM = 10  # seconds


Event = Callable[[], bool]
# Each event's setup, which makes what the event needs and returns the event itself. The setup runs
# before the forking starts; the event is the first of its kind in the process.
SETUPS: dict[str, Callable[[], Event]] = {}


def setup(name: str) -> Callable[[Callable[[], Event]], Callable[[], Event]]:
    def register(make: Callable[[], Event]) -> Callable[[], Event]:
        SETUPS[name] = make
        return make

    return register


def refusal(cls: type[BaseException], message: str, call: Callable[[], object]) -> Event:
    return lambda: raises(call, cls, message) is None


def returns(cls: type, call: Callable[[], object]) -> Event:
    return lambda: type(call()) is cls


@setup("wrong authority")
def _() -> Event:
    p, q, n = t.define_proof("A"), t.define_proof("B"), t.name(1)
    proof = p.prove(n)
    return refusal(t.AuthorizationError, WRONG_AUTHORITY, lambda: q.kind.require(proof, n))


@setup("subject mismatch")
def _() -> Event:
    p, a, b = t.define_proof("A"), t.name(1), t.name(2)
    proof = p.prove(a)
    return refusal(t.AuthorizationError, SUBJECT_MISMATCH, lambda: p.kind.require(proof, b))


@setup("out of scope")
def _() -> Event:
    p, scope = t.define_proof("A"), t.names(object())
    (n,) = scope.__enter__()
    scope.__exit__(None, None, None)
    return refusal(t.AuthorizationError, OUT_OF_SCOPE, lambda: p.prove(n))


@setup("too many subjects")
def _() -> Event:
    p, many = t.define_proof("A"), [t.name(i) for i in range(MAX_SUBJECTS + 1)]
    return refusal(t.AuthorizationError, TOO_MANY_SUBJECTS, lambda: p.prove(*many))


@setup("too many values")
def _() -> Event:
    return refusal(ValueError, TOO_MANY_SUBJECTS, lambda: t.names(*range(MAX_SUBJECTS + 1)))


@setup("entered twice")
def _() -> Event:
    scope = t.names(object())
    scope.__enter__()
    return refusal(ValueError, ENTERED_TWICE, scope.__enter__)


@setup("invalid kind")
def _() -> Event:
    return refusal(ValueError, INVALID_KIND, lambda: t.define_proof("1st"))


@setup("first Named")
def _() -> Event:
    return returns(t.Named, lambda: t.name(1))


@setup("first Names")
def _() -> Event:
    return returns(t.Names, lambda: t.names(1))


@setup("first Prover")
def _() -> Event:
    return returns(t.Prover, lambda: t.define_proof("A"))


@setup("first ProofKind")
def _() -> Event:
    p = t.define_proof("A")
    return returns(t.ProofKind, lambda: p.kind)


@setup("first Proof")
def _() -> Event:
    return returns(t.Proof, t.define_proof("A").prove)


def main(name: str) -> None:
    # From 3.12 on, forking a process with threads warns; the race is the point here.
    warnings.simplefilter("ignore", DeprecationWarning)
    event = SETUPS[name]()
    pids: list[int] = []
    stop = threading.Event()

    def forker() -> None:
        while not stop.is_set() and len(pids) < MAX_CHILDREN:
            pid = os.fork()
            if pid == 0:
                signal.alarm(CHILD_ALARM)
                os._exit(0 if event() else 3)
            pids.append(pid)

    sys.setswitchinterval(1e-6)
    thread = threading.Thread(target=forker)
    thread.start()
    while not pids and thread.is_alive():
        time.sleep(0)
    ended_right = event()
    stop.set()
    thread.join()
    failed = []
    for pid in pids:
        status = os.waitpid(pid, 0)[1]
        if not (os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0):
            failed.append(
                f"killed by signal {os.WTERMSIG(status)}"
                if os.WIFSIGNALED(status)
                else f"exit status {os.WEXITSTATUS(status)}"
            )
    print(json.dumps({"parent ended right": ended_right, "forked": len(pids), "failed": failed}))


if __name__ == "__main__":
    main(sys.argv[1].partition("#")[0])
