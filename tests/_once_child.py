"""Child process for the tests of what the module makes once: the first execution of the module.

Usage: python _once_child.py MODE[#RUN]  (RUN only tells repeated runs of one mode apart)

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

The modes below hold an execution inside a creation for as long as they need, from the collector
(see `held_inside`), which only 3.11 runs there:

re-entrant CLASS: the creation of the exception type CLASS executes the module again on the same
thread.

two-executions: while one thread is held inside the creation of AuthorizationError, another one
executes the module and reaches the same creation.

fork-held: while a thread is held inside the creation of AuthorizationError, the main thread forks;
the forked child executes the module itself and uses it.

two-builds: while the main thread is held inside the building of the Named class, another thread
executes the module, which builds that class and the others itself.

And one that every version reaches:

class-build: for each class, a forked child fails the allocations at the start of its building
one at a time, then executes the module again and uses it.

The last line of output is a JSON summary.
"""

from __future__ import annotations

import faulthandler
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

from allocations import allocations_succeed, fail_allocation, with_failing_allocation
from model import ENTERED_TWICE, INVALID_KIND, OUT_OF_SCOPE, SUBJECT_MISMATCH, WRONG_AUTHORITY

ONCE_MADE = ["AuthorizationError", "Named", "Names", "Proof", "ProofKind", "Prover"]
CLASSES = ONCE_MADE[1:]
# What the execution publishes, in its order.
EXPORTED = ["__all__", "INTERFACE_VERSION", *ONCE_MADE, "name", "names", "define_proof"]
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


def execute(module: types.ModuleType) -> None:
    """Executes a module object made from the extension's spec, as the import system does."""
    spec = module.__spec__
    assert spec is not None and spec.loader is not None
    spec.loader.exec_module(module)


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


def held_inside(after: str | None, during) -> tuple[types.ModuleType, dict[str, object], object]:
    """A module object, not yet executed, whose execution calls `during()` once from inside a
    creation; a record whose "held" says whether it did; and the call that executes the module.

    The creation is that of what the execution publishes right after the attribute `after`, or,
    with no `after`, its first one (the internal-failure type, which it makes before it publishes
    anything). From then on the collector's threshold is low, so the creation's first allocations
    run the collector, which calls `during` before it collects: the thread that executes the
    module is held there, with whatever right it holds to make the object, for as long as
    `during` runs. Only 3.11 runs the collector within an allocation; later versions run it
    between bytecodes, and a creation runs none.
    """
    import _imp

    # A creation that waited for ever would leave the test nothing to report; this ends it.
    faulthandler.dump_traceback_later(TIMEOUT * 3, exit=True)
    module = importlib.util.module_from_spec(extension_spec())
    record: dict[str, object] = {"held": False}
    armed: list[int] = []
    thresholds = gc.get_threshold()

    def arm() -> None:
        armed.append(threading.get_ident())
        gc.set_threshold(1)

    class Held(types.ModuleType):
        def __setattr__(self, name, value):
            super().__setattr__(name, value)
            if name == after:
                arm()

    def collecting(phase: str, _info: dict[str, int]) -> None:
        if phase != "start" or not armed or record["held"] or armed[0] != threading.get_ident():
            return
        # A collection that the rest of Held.__setattr__ starts comes before the creation.
        if sys._getframe(1).f_code is Held.__setattr__.__code__:
            return
        record["held"] = True
        gc.set_threshold(*thresholds)
        published = [name for name in vars(module) if name in EXPORTED]
        record["inside"] = published[-1:] == ([after] if after else [])
        during()

    def run() -> None:
        if after is None:
            arm()
        # Called directly, as the loader would, so that nothing allocates between the arming and
        # the execution.
        _imp.exec_dynamic(module)

    gc.callbacks.append(collecting)
    module.__class__ = Held
    return module, record, run


def announcing(after: str, reached: threading.Event) -> types.ModuleType:
    """A module object, not yet executed, whose execution sets `reached` once it has published
    the attribute `after`."""
    module = importlib.util.module_from_spec(extension_spec())

    class Announcing(types.ModuleType):
        def __setattr__(self, name, value):
            super().__setattr__(name, value)
            if name == after:
                reached.set()

    module.__class__ = Announcing
    return module


def in_frames(thread: threading.Thread, code: types.CodeType) -> bool:
    """Whether `thread` is running `code`, or something that `code` called."""
    frame = sys._current_frames().get(thread.ident or 0)
    while frame is not None:
        if frame.f_code is code:
            return True
        frame = frame.f_back
    return False


def outcome_of(call) -> object:
    try:
        call()
    except BaseException as e:  # noqa: BLE001 - reported to the parent
        return [type(e).__name__, list(map(str, e.args))]
    return "executed"


def re_entrant(after: str | None) -> dict[str, object]:
    spec = extension_spec()
    nested: list[object] = []
    module, record, run = held_inside(
        after, lambda: nested.append(outcome_of(lambda: executed(spec)))
    )
    outer = outcome_of(run)
    record.update(nested=nested, outer=outer)
    record["violation"] = check_use(module) if outer == "executed" else None
    record["again"] = check_use(executed(spec))
    return record


def two_executions() -> dict[str, object]:
    go, reached = threading.Event(), threading.Event()
    second = announcing("INTERFACE_VERSION", reached)
    outcomes: dict[str, object] = {}

    def execute_second() -> None:
        go.wait(TIMEOUT)
        outcomes["second"] = outcome_of(lambda: execute(second))

    waiter = threading.Thread(target=execute_second)
    hook = type(second).__setattr__.__code__

    def during() -> None:
        go.set()
        reached.wait(TIMEOUT)
        # From its publication of INTERFACE_VERSION to the creation, the other thread lets the
        # interpreter lock go only to wait for the right to make AuthorizationError: once it has
        # left that publication while this thread holds the lock, it waits for that right.
        deadline = time.monotonic() + TIMEOUT
        while in_frames(waiter, hook) and time.monotonic() < deadline:
            time.sleep(0.001)
        waiter.join(0.5)
        outcomes["second while held"] = [waiter.is_alive(), "AuthorizationError" in vars(second)]

    first, record, run = held_inside("INTERFACE_VERSION", during)
    waiter.start()
    outcomes["first"] = outcome_of(run)
    go.set()
    waiter.join(TIMEOUT)
    record.update(outcomes)
    if outcomes.get("first") == outcomes.get("second") == "executed":
        record["same type"] = first.AuthorizationError is second.AuthorizationError
        if record["same type"]:
            record["violation"] = check_use(first) or check_use(second)
    return record


def fork_held() -> dict[str, object]:
    spec = extension_spec()
    inside, forked = threading.Event(), threading.Event()
    child: dict[str, object] = {}

    def during() -> None:
        inside.set()
        forked.wait(TIMEOUT)

    module, record, run = held_inside("INTERFACE_VERSION", during)
    maker = threading.Thread(target=run)
    warnings.simplefilter("ignore", DeprecationWarning)  # forking with a thread running
    maker.start()
    if inside.wait(TIMEOUT):
        child = in_child(lambda: {"violation": check_use(executed(spec))})
    forked.set()
    maker.join(TIMEOUT)
    record.update(child=child, violation=check_use(module))
    return record


def two_builds() -> dict[str, object]:
    spec = extension_spec()
    other: dict[str, object] = {}

    def execute_other() -> None:
        module = importlib.util.module_from_spec(spec)
        other["outcome"] = outcome_of(lambda: execute(module))
        other["module"] = module
        other["instance"] = module.name(1)

    def during() -> None:
        thread = threading.Thread(target=execute_other)
        thread.start()
        thread.join(TIMEOUT)

    module, record, run = held_inside("AuthorizationError", during)
    record["first"] = outcome_of(run)
    record["second"] = other.get("outcome")
    if record["first"] == record["second"] == "executed":
        second = other["module"]
        assert isinstance(second, types.ModuleType)
        record["same classes"] = [getattr(module, c) is getattr(second, c) for c in CLASSES]
        record["instances"] = [
            type(other["instance"]) is module.Named,
            type(module.name(1)) is second.Named,
        ]
        record["violation"] = check_use(module) or check_use(second)
    return record


# The allocations at the start of the building of a class that are failed in turn.
BUILD_ALLOCATIONS = 4


def class_build() -> dict[str, object]:
    spec = extension_spec()
    before = dict(zip(CLASSES, ["AuthorizationError", *CLASSES[:-1]], strict=True))

    def attempt(cls: str, k: int) -> dict[str, object]:
        module = importlib.util.module_from_spec(spec)

        class Failing(types.ModuleType):
            def __setattr__(self, name, value):
                super().__setattr__(name, value)
                if name == before[cls]:
                    fail_allocation(k)

        module.__class__ = Failing
        error: BaseException | None = None
        try:
            execute(module)
        except BaseException as e:  # noqa: BLE001 - judged by the parent
            error = e
        finally:
            allocations_succeed()
        again = executed(spec)
        result: dict[str, object] = {"violation": check_use(again)}
        if error is None:
            result["outcome"] = "executed"
            return result
        cause = error.__cause__
        result["outcome"] = [type(error).__name__, list(map(str, error.args))]
        result["cause"] = None if cause is None else type(cause).__name__
        result["published"] = [c for c in CLASSES if c in vars(module)]
        result["shared"] = [getattr(module, c) is getattr(again, c) for c in result["published"]]
        return result

    return {
        cls: [in_child(functools.partial(attempt, cls, k)) for k in range(BUILD_ALLOCATIONS)]
        for cls in CLASSES
    }


MODES = {
    "sweep": functools.partial(sweep, collecting=False),
    "sweep-collecting": functools.partial(sweep, collecting=True),
    "fork-inside": fork_inside,
    "re-entrant InternalFailure": functools.partial(re_entrant, None),
    "re-entrant AuthorizationError": functools.partial(re_entrant, "INTERFACE_VERSION"),
    "two-executions": two_executions,
    "fork-held": fork_held,
    "two-builds": two_builds,
    "class-build": class_build,
}


if __name__ == "__main__":
    assert "tarv._tarv" not in sys.modules
    mode = sys.argv[1].partition("#")[0]
    print(json.dumps(MODES[mode]()), flush=True)
