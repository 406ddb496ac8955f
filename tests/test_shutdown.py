"""A process that ends with the module's objects still alive exits cleanly.

The child leaves named values, scopes (entered and not), provers, kinds and proofs alive at exit,
many of them in reference cycles and holding values whose __del__ runs Python code that uses the
module again; in the threaded modes daemon threads keep making, using and dropping such objects
while the interpreter shuts down. The child must exit with status 0 and print nothing on stderr.
"""

from __future__ import annotations

import pytest
from support import describe, run_code

# A child that has not exited well before the parent gives up on it prints where every thread
# stands, and exits.
CHILD_TIMEOUT = 120

CHILD = rf"""
import atexit, faulthandler, sys, threading, time
import tarv._tarv as t

faulthandler.dump_traceback_later({CHILD_TIMEOUT - 20}, exit=True)
MODE = sys.argv[1]
sys.setswitchinterval(1e-5)
prover = t.define_proof("Sorted")
kind = prover.kind
forever = t.name("forever")


class Noisy:
    # Runs module code whenever it dies, also late in shutdown: everything it needs is bound
    # here, so that the module globals being cleared does not matter.
    def __init__(self, tag):
        self.tag = tag
        self.items = [tag]

    def __del__(self, t=t, prover=prover, kind=kind, forever=forever):
        n = t.name(self.items)
        p = prover.prove(n, forever, evidence=self.items)
        kind.require(p, n, forever)
        s = t.names(self.tag)
        (m,) = s.__enter__()
        s.__exit__(None, None, None)
        try:
            m.value
        except t.AuthorizationError:
            pass


def web(tag):
    # A cycle through each collector class, plus values with finalizers.
    bag = [Noisy(tag)]
    n = t.name(bag)
    bag.append(n)
    scope = t.names(bag, Noisy(tag))
    bag.append(scope)
    entered = t.names(Noisy(tag), bag)
    got = entered.__enter__()
    bag.append(got)
    proof = prover.prove(n, *got, evidence=bag)
    bag.append(proof)
    bag.append(prover.kind)
    bag.append(t.define_proof("Other").kind)
    return bag


keep = [web(i) for i in range(50)]
open_scope = t.names(Noisy("open"), Noisy("open"))
held = open_scope.__enter__()
closed_scope = t.names(Noisy("closed"))
closed_held = closed_scope.__enter__()
closed_scope.__exit__(None, None, None)
never_entered = t.names(Noisy("never"))
lasting_proof = prover.prove(*held, evidence=keep)
atexit.register(lambda: kind.require(lasting_proof, *held))
shared = []


def churn(seed):
    i = 0
    while True:
        i += 1
        bag = web((seed, i))
        shared.append(bag)
        if len(shared) > 20:
            try:
                shared.pop(0)
            except IndexError:
                pass
        s = t.names(Noisy(i), i)
        a, b = s.__enter__()
        p = prover.prove(a, b, evidence=[s, Noisy(i)])
        kind.require(p, a, b)
        if i % 3:
            s.__exit__(None, None, None)
        del bag, s, a, b, p


if MODE != "plain":
    for seed in range(6):
        threading.Thread(target=churn, args=(seed,), daemon=True).start()
    time.sleep(0.3)
if MODE == "exit_inside_scope":
    with t.names(Noisy("with")) as (n,):
        print("ready", flush=True)
        sys.exit(0)
print("ready", flush=True)
"""


@pytest.mark.parametrize("run", range(3))
@pytest.mark.parametrize("mode", ["plain", "threads", "exit_inside_scope"])
def test_exit_with_live_objects(mode: str, run: int) -> None:
    proc = run_code(CHILD, mode, timeout=CHILD_TIMEOUT)
    assert proc.returncode == 0, describe(proc)
    assert proc.stdout == "ready\n", describe(proc)
    assert proc.stderr == "", describe(proc)
