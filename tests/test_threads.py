"""Many threads sharing provers, kinds, proofs and scopes while scopes open and close.

The work runs in child processes, so that a crash or a hang is a failed test with the child's
output rather than the end of the test run. A thread that does not finish in time makes the
child dump every thread's stack and exit with status 3.
"""

from __future__ import annotations

import signal

import pytest
from support import LAUNCHED, describe, last_json, run_code

STRESS = r"""
import faulthandler, json, os, random, sys, threading, time
import tarv._tarv as t
from model import (ENTERED_TWICE, NAMED_REPR, OUT_OF_SCOPE, SUBJECT_MISMATCH,
                   WRONG_AUTHORITY)

AE = t.AuthorizationError
SECONDS = float(sys.argv[1])
WORKERS = int(sys.argv[2])
sys.setswitchinterval(1e-6)

provers = [t.define_proof("Sorted"), t.define_proof("Sorted"), t.define_proof("Other_1")]
texts = ["Sorted", "Sorted", "Other_1"]
kinds = [p.kind for p in provers]
forever = [t.name(object()) for _ in range(3)]
lasting = [(i, provers[i].prove(*forever)) for i in range(3)]
errors = []        # list.append is atomic; every entry is a finding
entries = []       # (Names object, outcome) for every entry attempt of a raced scope
loose = []         # objects handed between threads, so they are released on other threads
stop = threading.Event()


class Published:
    def __init__(self, scope, values, nameds, proof, pi, raced):
        self.scope, self.values, self.nameds = scope, values, nameds
        self.proof, self.pi, self.raced = proof, pi, raced
        self.exited = False          # set once the scope's __exit__ has returned
        self.issued = []             # proofs that workers issued about the nameds


current = [None]


def refused(what, exc, allowed):
    if type(exc) is not AE or str(exc) not in allowed:
        errors.append(f"{what}: {type(exc).__name__}: {exc}")


def worker(seed, counts):
    rnd = random.Random(seed)
    ops = 0
    closed_seen = {}
    while not stop.is_set():
        pub = current[0]
        if pub is None:
            continue
        exited = pub.exited          # read before the operation: if True, it must refuse
        pick = rnd.randrange(12)
        try:
            if pick == 0:
                i = rnd.randrange(len(pub.nameds))
                try:
                    got = pub.nameds[i].value
                except AE as e:
                    refused("value", e, (OUT_OF_SCOPE,))
                    closed_seen[id(pub)] = pub
                else:
                    if got is not pub.values[i]:
                        errors.append("value read gave another object")
                    if exited or id(pub) in closed_seen:
                        errors.append("value readable after its scope was seen closed")
            elif pick == 1:
                try:
                    r = kinds[pub.pi].require(pub.proof, *pub.nameds)
                except AE as e:
                    refused("require", e, (OUT_OF_SCOPE,))
                    closed_seen[id(pub)] = pub
                else:
                    if r is not None:
                        errors.append(f"require returned {r!r}")
                    if exited or id(pub) in closed_seen:
                        errors.append("require accepted after the scope was seen closed")
            elif pick == 2:
                other = (pub.pi + 1 + rnd.randrange(2)) % 3
                try:
                    kinds[other].require(pub.proof, *pub.nameds)
                except AE as e:
                    refused("foreign require", e, (WRONG_AUTHORITY,))
                else:
                    errors.append("a foreign kind accepted a proof")
            elif pick == 3:
                n = pub.nameds
                subjects = list(reversed(n)) if len(n) > 1 else [*n, *n]
                try:
                    kinds[pub.pi].require(pub.proof, *subjects)
                except AE as e:
                    refused("reversed require", e, (OUT_OF_SCOPE, SUBJECT_MISMATCH))
                else:
                    errors.append("require accepted the subjects in reverse order")
            elif pick == 4:
                pi = rnd.randrange(3)
                try:
                    p = provers[pi].prove(*pub.nameds, evidence=pub)
                except AE as e:
                    refused("prove", e, (OUT_OF_SCOPE,))
                    closed_seen[id(pub)] = pub
                else:
                    if exited:
                        errors.append("prove issued a proof after the scope's exit returned")
                    pub.issued.append((pi, p))
                    try:
                        kinds[pi].require(p, *pub.nameds)
                    except AE as e:
                        refused("require of a fresh proof", e, (OUT_OF_SCOPE,))
                    loose.append(p)
            elif pick == 5 and pub.raced is not None:
                try:
                    got = pub.raced.__enter__()
                except ValueError as e:
                    if str(e) != ENTERED_TWICE:
                        errors.append(f"entry: {e}")
                    entries.append((pub.raced, "twice"))
                except AE as e:
                    refused("entry", e, (OUT_OF_SCOPE,))
                    entries.append((pub.raced, "closed"))
                else:
                    entries.append((pub.raced, "entered"))
                    loose.append(got)
            elif pick == 6:
                i, p = lasting[rnd.randrange(3)]
                if kinds[i].require(p, *forever) is not None:
                    errors.append("require of a lasting proof returned something")
                k = provers[i].kind
                if k.kind != texts[i] or p.kind != texts[i] or repr(p) != f"Proof({texts[i]})":
                    errors.append("a kind text read back wrong")
            elif pick == 7:
                for pi, p in list(pub.issued):
                    try:
                        kinds[pi].require(p, *pub.nameds)
                    except AE as e:
                        refused("require of an issued proof", e, (OUT_OF_SCOPE,))
                    else:
                        if exited:
                            errors.append("an issued proof accepted after exit returned")
            elif pick == 8:
                # A scope of the thread's own, used and retired on this thread.
                s = t.names(seed, ops)
                a, b = s.__enter__()
                p = provers[0].prove(a, b, evidence=[s])
                kinds[0].require(p, a, b)
                s.__exit__(None, None, None)
                try:
                    kinds[0].require(p, a, b)
                except AE as e:
                    refused("own scope after exit", e, (OUT_OF_SCOPE,))
                else:
                    errors.append("own scope: require accepted after exit")
                loose.append((p, a))
            elif pick == 9:
                try:
                    loose.pop()
                except IndexError:
                    pass
            elif pick == 10:
                n = t.name(pub)
                if n.value is not pub or repr(n) != NAMED_REPR:
                    errors.append("name() value read back wrong")
                p = provers[1].prove(n, *forever)
                kinds[1].require(p, n, *forever)
            else:
                try:
                    kinds[0].require(lasting[0][1], *pub.nameds)
                except AE as e:
                    refused("lasting proof with other subjects", e,
                            (OUT_OF_SCOPE, SUBJECT_MISMATCH))
                else:
                    errors.append("a proof accepted for other subjects")
        except BaseException as e:  # noqa: BLE001
            errors.append(f"op {pick}: unexpected {type(e).__name__}: {e}")
        ops += 1
        if len(closed_seen) > 64:
            closed_seen.clear()
    counts.append(ops)


def closer(counts):
    rnd = random.Random(12345)
    cycles = 0
    deadline = time.monotonic() + SECONDS
    while time.monotonic() < deadline:
        values = [object() for _ in range(1 + rnd.randrange(4))]
        s = t.names(*values)
        raced = t.names(*values) if rnd.randrange(2) else None
        nameds = s.__enter__()
        pi = rnd.randrange(3)
        proof = provers[pi].prove(*nameds, evidence=values)
        pub = Published(s, values, nameds, proof, pi, raced)
        current[0] = pub
        for _ in range(rnd.randrange(200)):
            pass
        s.__exit__(None, None, None)
        if raced is not None:
            raced.__exit__(None, None, None)
        pub.exited = True
        # From here on every require naming these values refuses, on this thread and all others.
        for issuer, p in [(pi, proof), *list(pub.issued)]:
            for ki, k in enumerate(kinds):
                try:
                    k.require(p, *nameds)
                except AE as e:
                    allowed = (OUT_OF_SCOPE,) if ki == issuer else (WRONG_AUTHORITY,)
                    refused("after exit", e, allowed)
                else:
                    errors.append("require accepted after __exit__ returned")
        for n in nameds:
            try:
                n.value
            except AE as e:
                refused("value after exit", e, (OUT_OF_SCOPE,))
            else:
                errors.append("value readable after __exit__ returned")
        try:
            provers[pi].prove(*nameds)
        except AE as e:
            refused("prove after exit", e, (OUT_OF_SCOPE,))
        else:
            errors.append("prove issued after __exit__ returned")
        cycles += 1
    stop.set()
    counts.append(cycles)


worker_counts, closer_counts = [], []
threads = [threading.Thread(target=worker, args=(i, worker_counts), daemon=True)
           for i in range(WORKERS)]
threads.append(threading.Thread(target=closer, args=(closer_counts,), daemon=True))
start = time.monotonic()
for th in threads:
    th.start()
for th in threads:
    th.join(timeout=SECONDS + 60)
elapsed = time.monotonic() - start
if any(th.is_alive() for th in threads):
    faulthandler.dump_traceback(all_threads=True)
    os._exit(3)

by_scope = {}
for scope, outcome in entries:
    by_scope.setdefault(id(scope), [scope, []])[1].append(outcome)
for scope, outcomes in by_scope.values():
    if outcomes.count("entered") + outcomes.count("closed") > 1:
        errors.append(f"a raced scope had more than one first entry: {outcomes}")
ops = sum(worker_counts)
print(json.dumps({
    "errors": errors[:20], "error_count": len(errors), "ops": ops,
    "cycles": closer_counts[0] if closer_counts else 0, "raced_scopes": len(by_scope),
    "entered": sum(o.count("entered") for _, o in by_scope.values()),
    "ops_per_second": round(ops / elapsed), "seconds": round(elapsed, 2),
}))
"""


@pytest.mark.parametrize(
    "workers",
    [
        8,
        pytest.param(
            16,
            marks=pytest.mark.skipif(
                LAUNCHED, reason="emulated, 16 threads race too few entries in the run's 3 seconds"
            ),
        ),
    ],
)
def test_threads_share_objects_while_scopes_close(workers: int) -> None:
    proc = run_code(STRESS, "3", str(workers), timeout=180)
    assert proc.returncode == 0, describe(proc)
    assert proc.stderr == "", describe(proc)
    result = last_json(proc)
    print(f"{workers} workers: {result}")
    assert result["error_count"] == 0, result["errors"]
    # The run really interleaved: scopes were opened and closed, and raced entries happened.
    assert result["cycles"] > 20 and result["ops"] > 1_000, result
    assert result["entered"] > 0, result


FIRST_RAISE = r"""
import faulthandler, os, sys, threading
sys.setswitchinterval(1e-6)
import tarv._tarv as t
from model import OUT_OF_SCOPE
THREADS = 16
s = t.names(object(), object())
a, b = s.__enter__()
prover = t.define_proof("Sorted")
kind = prover.kind
proof = prover.prove(a, b)
s.__exit__(None, None, None)
barrier = threading.Barrier(THREADS)
caught = [None] * THREADS

def race(i):
    barrier.wait()
    try:
        if i % 3 == 0:
            a.value
        elif i % 3 == 1:
            prover.prove(a, b)
        else:
            kind.require(proof, a, b)
    except BaseException as e:  # noqa: BLE001
        caught[i] = e

threads = [threading.Thread(target=race, args=(i,), daemon=True) for i in range(THREADS)]
for th in threads:
    th.start()
for th in threads:
    th.join(timeout=30)
if any(th.is_alive() for th in threads):
    faulthandler.dump_traceback(all_threads=True)
    os._exit(3)
types = {type(e) for e in caught}
assert types == {t.AuthorizationError}, caught
assert all(str(e) == OUT_OF_SCOPE and e.args == (OUT_OF_SCOPE,) for e in caught), caught
assert issubclass(t.AuthorizationError, PermissionError)
print("ok", len(caught))
"""


@pytest.mark.parametrize("run", range(5))
def test_first_refusals_of_a_process_race_cleanly(run: int) -> None:
    proc = run_code(FIRST_RAISE, timeout=60)
    assert proc.returncode == 0, describe(proc)
    assert proc.stdout.split() == ["ok", "16"], describe(proc)
    assert proc.stderr == ""


# A traversal run by hand through ctypes: the class's own traverse slot, called as a foreign
# function (which lets go of the interpreter lock), with a visit callback that takes the lock back
# to run `during` and can wait there, so that other threads run while the traversal is marked.
TRAVERSAL = r"""
import ctypes, importlib.util, sys, threading
import tarv._tarv as t

Py_tp_traverse = 71
api = ctypes.pythonapi
api.PyType_GetSlot.restype = ctypes.c_void_p
api.PyType_GetSlot.argtypes = [ctypes.py_object, ctypes.c_int]
VISIT = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
TRAVERSE = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.py_object, VISIT, ctypes.c_void_p)
traverse_slot = TRAVERSE(api.PyType_GetSlot(t.Named, Py_tp_traverse))
WAIT = 30
# Made before any traversal starts: making one is an entry.
traversed = [t.name(object()), t.name(object())]


def traverse(during, named=traversed[0]):
    def visit(obj, arg):
        during()
        return 0

    return traverse_slot(named, VISIT(visit), None)


def in_thread(target):
    thread = threading.Thread(target=target)
    thread.start()
    return thread


def other_thread_enters():
    inside, entered = threading.Event(), threading.Event()
    thread = in_thread(lambda: traverse(lambda: inside.set() or entered.wait(WAIT)))
    inside.wait(WAIT)
    t.name(1)  # this thread is not traversing
    entered.set()
    thread.join()


def traversals_overlap():
    # Marked in the order a, b and unmarked in the order a, b.
    a_in, b_in, a_out = threading.Event(), threading.Event(), threading.Event()

    def first():
        traverse(lambda: a_in.set() or b_in.wait(WAIT))
        a_out.set()

    def second():
        a_in.wait(WAIT)
        traverse(lambda: b_in.set() or a_out.wait(WAIT), traversed[1])

    threads = [in_thread(first), in_thread(second)]
    for thread in threads:
        thread.join()


def nested_then_enter():
    traverse(lambda: traverse(lambda: None, traversed[1]) or t.name(1))


def enter_from_visit():
    traverse(lambda: t.name(1))


CASES = {f.__name__: f for f in (other_thread_enters, traversals_overlap, nested_then_enter,
                                 enter_from_visit)}

# Every kind of entry, each ready to be tried from a visit callback: what it needs is made before
# the traversal starts.
prover = t.define_proof("Sorted")
kind = prover.kind
kept = t.name(object())
proof = prover.prove(kept)
closing = t.names(object())
entering = t.names(object())
released = [t.name(object())]
unexecuted = importlib.util.module_from_spec(t.__spec__)
ENTRIES = {
    "function": lambda: t.define_proof("Sorted"),
    "getter": lambda: kept.value,
    "method": lambda: kind.require(proof, kept),
    "__enter__": entering.__enter__,
    "__exit__": lambda: closing.__exit__(None, None, None),
    "__class_getitem__": lambda: t.Proof[int],
    "repr": lambda: repr(kept),
    "release": released.clear,
    "execution": lambda: t.__spec__.loader.exec_module(unexecuted),
}
for entry, call in ENTRIES.items():
    CASES[f"enter {entry}"] = lambda call=call: traverse(call)
CASES[sys.argv[1]]()
# No mark is left set on any thread.
in_thread(lambda: t.name(2)).join()
t.name(3)
print("entries work")
"""

ENTRY_DURING_TRAVERSAL = "the module was entered during one of its own garbage-collector traversals"


@pytest.mark.parametrize(
    ("case", "refused"),
    [
        ("other_thread_enters", False),
        ("traversals_overlap", False),
        ("nested_then_enter", True),
        ("enter_from_visit", True),
    ],
)
def test_the_traversal_mark_is_per_thread(case: str, refused: bool) -> None:
    # Only the thread that traverses is refused entry, for as long as any of its traversals runs:
    # another thread's entries, and every entry once the traversals have ended, go ahead.
    proc = run_code(TRAVERSAL, case, timeout=120)
    if refused:
        assert proc.returncode == -signal.SIGABRT, describe(proc)
        assert ENTRY_DURING_TRAVERSAL in proc.stderr, describe(proc)
    else:
        assert proc.returncode == 0, describe(proc)
        assert proc.stdout == "entries work\n", describe(proc)


TRAVERSAL_ENTRIES = [
    "function",
    "getter",
    "method",
    "__enter__",
    "__exit__",
    "__class_getitem__",
    "repr",
    "release",
    "execution",
]


@pytest.mark.parametrize("entry", TRAVERSAL_ENTRIES)
def test_every_kind_of_entry_during_a_traversal_is_refused(entry: str) -> None:
    # Whatever the entry returns (an object, nothing, a status), and whoever calls it (a call from
    # Python, a slot, the release of an instance, the import system), the thread that traverses is
    # stopped at it. Each kind in a child of its own: the refusal ends the process.
    proc = run_code(TRAVERSAL, f"enter {entry}", timeout=120)
    assert proc.returncode == -signal.SIGABRT, describe(proc)
    assert ENTRY_DURING_TRAVERSAL in proc.stderr, describe(proc)
    assert proc.stdout == "", describe(proc)
