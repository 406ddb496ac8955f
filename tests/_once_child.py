"""Child process for the tests of what the module makes once: the first execution of the module.

Usage: python _once_child.py sweep | sweep-collecting | fork-inside[#RUN]

The process never imports tarv: every execution of the module happens in a child forked from it,
which loads the extension afresh, so each one is the first in its process and makes the exception
types, the classes and the fixed texts itself.

sweep: for k = 0, 1, 2, ... a forked child fails the k-th allocation of the module's execution,
then executes it again on a new module object and uses it. It ends at the first k that the
execution does not reach. sweep-collecting does the same with the collector running at nearly
every allocation, so that some failing allocations are the collector's, which the interpreter
absorbs: the execution then succeeds, and the module it made must be whole.

fork-inside: a thread executes the module and is held inside the creation of AuthorizationError,
holding the right to make it, while the main thread forks; the forked child then executes the
module itself and uses it.

The last line of output is a JSON summary.
"""

from __future__ import annotations

import functools
import gc
import glob
import importlib.machinery
import importlib.util
import json
import os
import sys
import threading
import time
import types
import warnings

from allocations import with_failing_allocation
from model import ENTERED_TWICE, INVALID_KIND, OUT_OF_SCOPE, SUBJECT_MISMATCH, WRONG_AUTHORITY

ONCE_MADE = ["AuthorizationError", "Named", "Names", "Proof", "ProofKind", "Prover"]
K_LIMIT = 5000
TIMEOUT = 30.0


def extension_spec() -> importlib.machinery.ModuleSpec:
    """The spec of the extension, found without importing the package (which would load it)."""
    package = importlib.util.find_spec("tarv")
    assert package is not None and package.submodule_search_locations
    directory = list(package.submodule_search_locations)[0]
    for suffix in importlib.machinery.EXTENSION_SUFFIXES:
        found = glob.glob(os.path.join(directory, "_tarv" + suffix))
        if found:
            spec = importlib.util.spec_from_file_location("tarv._tarv", found[0])
            assert spec is not None
            return spec
    raise AssertionError(f"no _tarv extension in {directory}")


def executed(spec: importlib.machinery.ModuleSpec) -> types.ModuleType:
    module = importlib.util.module_from_spec(spec)
    assert spec.loader is not None
    spec.loader.exec_module(module)
    return module


def misuse(module: types.ModuleType) -> list[object]:
    """What each refusal of the module raises: each one raises a text made once."""

    def raised(call) -> list[object]:
        try:
            call()
        except BaseException as e:  # noqa: BLE001 - the caller compares whatever was raised
            return [type(e).__name__, list(e.args)]
        return ["returned"]

    prover = module.define_proof("Sorted")
    kind = prover.kind
    a, b = module.name(1), module.name(2)
    scope = module.names(3)
    (inside,) = scope.__enter__()
    proof = prover.prove(a)
    closed = prover.prove(inside)
    scope.__exit__(None, None, None)
    return [
        kind.require(proof, a),
        raised(lambda: kind.require(proof, b)),
        raised(lambda: module.define_proof("Other").kind.require(proof, a)),
        raised(lambda: kind.require(closed, inside)),
        raised(scope.__enter__),
        raised(lambda: module.define_proof("")),
    ]


EXPECTED_USE = [
    None,
    ["AuthorizationError", [SUBJECT_MISMATCH]],
    ["AuthorizationError", [WRONG_AUTHORITY]],
    ["AuthorizationError", [OUT_OF_SCOPE]],
    ["ValueError", [ENTERED_TWICE]],
    ["ValueError", [INVALID_KIND]],
]


def check_use(module: types.ModuleType) -> str | None:
    used = misuse(module)
    if used != EXPECTED_USE:
        return f"the module executed afterwards behaves otherwise: {used}"
    refused = module.names()
    refused.__exit__(None, None, None)
    try:
        refused.__enter__()
    except module.AuthorizationError:
        return None
    return "its refusals are not its own AuthorizationError"


def in_child(work, pipe: tuple[int, int] | None = None) -> dict[str, object]:
    """Runs `work()` (which returns a JSON-able dict) in a forked child and returns its result.

    The child writes its result to `pipe`, made here if not given (making one lets the
    interpreter lock go).
    """
    read, write = pipe or os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read)
        try:
            result = work()
        except BaseException as e:  # noqa: BLE001 - reported to the parent
            result = {"violation": f"{type(e).__name__}: {e}"}
        with os.fdopen(write, "w") as out:
            json.dump(result, out)
        os._exit(0)
    os.close(write)
    deadline = time.monotonic() + TIMEOUT
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        if time.monotonic() > deadline:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            os.close(read)
            return {"violation": "the child did not finish"}
        time.sleep(0.01)
    with os.fdopen(read) as got:
        text = got.read()
    if status != 0 or not text:
        return {"violation": f"the child ended with status {status:#x}"}
    return json.loads(text)


def sweep(collecting: bool) -> dict[str, object]:
    spec = extension_spec()
    if collecting:
        # A collection at nearly every allocation, so that some of the allocations that fail are
        # the collector's own, which the interpreter reports as unraisable and goes on.
        gc.set_threshold(1)

    def attempt(k: int) -> dict[str, object]:
        first = importlib.util.module_from_spec(spec)
        assert spec.loader is not None
        run = with_failing_allocation(k, spec.loader.exec_module, first)
        if not run.failed:
            return {"reached": False}
        second = executed(spec)
        violation = check_use(second)
        if run.error is None:
            # The failed allocation was not one the module saw: the interpreter absorbed it. The
            # module must then be whole, and work.
            outcome = "executed"
            published = vars(first).get("__all__")
            missing = [attr for attr in second.__all__ if attr not in vars(first)]
            if published != second.__all__ or missing:
                violation = violation or f"executed with __all__ {published}, without {missing}"
            violation = violation or check_use(first)
        else:
            outcome = type(run.error).__name__
        for attr in ONCE_MADE:
            if attr in vars(first) and getattr(first, attr) is not getattr(second, attr):
                violation = violation or f"{attr} was made twice"
        return {"reached": True, "outcome": outcome, "violation": violation}

    outcomes: dict[str, int] = {}
    violations: list[str] = []
    k = 0
    finished = False
    while k < K_LIMIT:
        result = in_child(functools.partial(attempt, k))
        if result.get("violation"):
            violations.append(f"k={k}: {result['violation']}")
        if not result.get("reached", True):
            finished = True
            break
        outcome = str(result.get("outcome"))
        outcomes[outcome] = outcomes.get(outcome, 0) + 1
        k += 1
    return {"finished": finished, "k": k, "outcomes": outcomes, "violations": violations[:20]}


def seconds(work) -> float:
    start = time.perf_counter()
    work()
    return time.perf_counter() - start


def fork_inside() -> dict[str, object]:
    spec = extension_spec()
    module = importlib.util.module_from_spec(spec)
    stage = [0]
    big = 7**400_000
    # Timed here, so that the steps below keep their proportions on a slow machine or under an
    # emulator: the multiplication holds the interpreter lock for four switch intervals, and the
    # pause before the fork lasts a quarter of one.
    held = seconds(lambda: big * big)
    interval = held / 4
    loop = 100_000
    pause = range(max(1, int(loop * interval / 4 / seconds(lambda: sum(range(loop))))))

    class Held(types.ModuleType):
        def __setattr__(self, name, value):
            super().__setattr__(name, value)
            if name == "INTERFACE_VERSION":
                # AuthorizationError is made next. The multiplication keeps the interpreter lock
                # long enough for the waiting main thread to ask for it, and nothing between it
                # and that creation looks at the request; so when the creating thread lets the
                # lock go to wait for the right to make the type, the lock goes to the main
                # thread, and the creating thread then waits for it holding that right.
                stage[0] = 1
                _ = big * big
                stage[0] = 2

    module.__class__ = Held
    assert spec.loader is not None
    # Nothing that lets the interpreter lock go runs between the end of the wait and the fork.
    warnings.simplefilter("ignore", DeprecationWarning)  # forking with a thread running

    def child() -> dict[str, object]:
        inside = "INTERFACE_VERSION" in vars(module) and "AuthorizationError" not in vars(module)
        return {"inside": inside, "violation": check_use(executed(spec))}

    pipe = os.pipe()
    maker = threading.Thread(target=spec.loader.exec_module, args=(module,))
    default_interval = sys.getswitchinterval()
    sys.setswitchinterval(interval)
    maker.start()
    while stage[0] != 2:
        pass
    # The maker is now waiting for the lock with the right in hand, or about to take the right;
    # it asks for the lock back only after a whole interval. A loop in C, which never lets the
    # lock go, gives it the moment it needs to take the right. A fork that comes too late all
    # the same finds the maker gone on, and the child reports that it was not inside.
    sum(pause)
    result = in_child(child, pipe)
    sys.setswitchinterval(default_interval)
    maker.join()
    result["maker finished"] = "AuthorizationError" in vars(module)
    return result


if __name__ == "__main__":
    assert "tarv._tarv" not in sys.modules
    mode = sys.argv[1].partition("#")[0]
    if mode == "fork-inside":
        print(json.dumps(fork_inside()), flush=True)
    else:
        print(json.dumps(sweep(collecting=mode == "sweep-collecting")), flush=True)
