"""The module object: what it publishes, in which order, and what a re-import shares."""

import ast
import importlib.machinery
import importlib.metadata
import importlib.util
import inspect
import json
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest
from support import TESTS, describe, last_json, output, run_code, run_each, run_python

import tarv
import tarv._tarv as m

# The stub installed beside the package: what type checkers are told the module publishes.
STUB = Path(tarv.__file__).with_name("_tarv.pyi")
SHARED = [k for k in m.__all__ if isinstance(getattr(m, k), type)]
FUNCTIONS = [k for k in m.__all__ if type(getattr(m, k)).__name__ == "builtin_function_or_method"]
# What the import system puts into a module dictionary before the execution step runs.
IMPORT_ATTRS = {
    "__name__",
    "__doc__",
    "__package__",
    "__loader__",
    "__spec__",
    "__file__",
    "__cached__",
    "__path__",
    "__builtins__",
}


def stub_all() -> list[str]:
    """The stub's own `__all__`: a stub is Python too, run here as a module of its own."""
    loader = importlib.machinery.SourceFileLoader("tarv_stub", str(STUB))
    stub = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(stub)
    return stub.__all__


def test_all_lists_the_public_names_as_the_stub_does():
    assert type(m.__all__) is list
    assert m.__all__ == stub_all()
    # The constant, then the exception and the five classes, then the three functions.
    assert m.__all__ == ["INTERFACE_VERSION", *SHARED, *FUNCTIONS]
    assert (len(SHARED), len(FUNCTIONS)) == (6, 3)


def test_publication_order():
    # Everything the execution step adds is public and in the order of __all__. The first
    # publication finds no __all__ and creates it, so __all__ comes first in the dictionary; its
    # final replacement keeps that place.
    assert [k for k in vars(m) if k not in IMPORT_ATTRS] == ["__all__", *m.__all__]


def test_star_import_binds_exactly_all():
    namespace = {}
    exec("from tarv._tarv import *", namespace)
    del namespace["__builtins__"]
    assert list(namespace) == m.__all__
    assert all(namespace[k] is getattr(m, k) for k in m.__all__)


def test_module_constants():
    assert type(m.INTERFACE_VERSION) is int and m.INTERFACE_VERSION == 1
    assert m.__doc__ == ""
    assert m.__name__ == "tarv._tarv"
    assert m.__file__.endswith(".abi3.so")


@pytest.mark.parametrize(
    ("fname", "signature"),
    [("name", "(value)"), ("names", "(*values)"), ("define_proof", "(kind, *, tag=None)")],
)
def test_function_metadata(fname, signature):
    f = getattr(m, fname)
    assert type(f).__name__ == "builtin_function_or_method"
    assert (f.__name__, f.__qualname__) == (fname, fname)
    assert f.__module__ == m.__name__
    assert f.__self__ is m
    assert f.__text_signature__ == signature
    assert f.__doc__ is None
    assert str(inspect.signature(f)) == signature


def test_only_the_init_function_is_exported():
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is not available")
    listing = subprocess.run(
        [nm, "-D", "--defined-only", m.__file__], capture_output=True, text=True, check=True
    ).stdout
    assert [line.split()[-1] for line in listing.splitlines()] == ["PyInit__tarv"]


REIMPORT = """
    import importlib.util, json, sys
    import tarv._tarv as first

    old = {k: getattr(first, k) for k in first.__all__}
    how = HOW
    if how == "sys.modules":
        del sys.modules["tarv._tarv"]
        second = importlib.import_module("tarv._tarv")
    else:
        spec = importlib.util.find_spec("tarv._tarv")
        second = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(second)

    def refusal(module):
        s = module.names(1)
        s.__exit__(None, None, None)
        try:
            s.__enter__()
        except BaseException as e:
            return type(e)

    shared = SHARED
    functions = FUNCTIONS
    print(json.dumps({
        "new module": second is not first,
        "shared": [getattr(second, k) is old[k] for k in shared],
        "renewed": [getattr(second, k) is not old[k] for k in functions],
        "bound": [getattr(second, k).__self__ is second for k in functions],
        "old still bound": [old[k].__self__ is first for k in functions],
        "module names": [getattr(second, k).__module__ for k in functions],
        "all": [second.__all__ == first.__all__, second.__all__ is not first.__all__],
        "order": [k for k in vars(second) if k not in IMPORT_ATTRS],
        "instances": [type(second.name(1)) is old["Named"], type(first.name(1)) is old["Named"]],
        "refusal": [refusal(second) is old["AuthorizationError"],
                    refusal(first) is old["AuthorizationError"]],
        "version": second.INTERFACE_VERSION,
    }))
"""


@pytest.mark.parametrize("how", ["sys.modules", "module_from_spec"])
def test_reimport_shares_types_and_renews_functions(how):
    source = (
        REIMPORT.replace("HOW", repr(how))
        .replace("SHARED", repr(SHARED))
        .replace("FUNCTIONS", repr(FUNCTIONS))
        .replace("IMPORT_ATTRS", repr(IMPORT_ATTRS))
    )
    assert json.loads(output(run_code(source))) == {
        "new module": True,
        "shared": [True] * len(SHARED),
        "renewed": [True] * len(FUNCTIONS),
        "bound": [True] * len(FUNCTIONS),
        "old still bound": [True] * len(FUNCTIONS),
        "module names": ["tarv._tarv"] * len(FUNCTIONS),
        "all": [True, True],
        "order": ["__all__", *m.__all__],
        "instances": [True, True],
        "refusal": [True, True],
        "version": 1,
    }


def test_installed_version_is_the_package_version():
    # The distribution's version is read from the package's source at build time; an installed
    # wheel whose metadata disagreed with tarv.__version__ would mean two sources of the version.
    import tarv

    assert importlib.metadata.version("tarv") == tarv.__version__
    assert re.fullmatch(r"\d+\.\d+\.\d+", tarv.__version__)


def test_package_import_loads_nothing_for_annotations():
    # The package's annotations are read by type checkers only: importing it loads the
    # extension and copyreg (whose table holds the pickling rules), and no typing machinery.
    # The interpreter may load a codec of its own (encodings.*) as it imports any extension
    # module: a debug build of 3.11 loads encodings.ascii for the first one, whichever it is.
    source = """
        import sys
        before = set(sys.modules)
        import tarv
        print(sorted(set(sys.modules) - before))
    """
    loaded = set(ast.literal_eval(output(run_code(source))))
    assert {"tarv", "tarv._tarv"} <= loaded
    others = loaded - {"tarv", "tarv._tarv", "copyreg"}
    assert {module for module in others if not module.startswith("encodings.")} == set()


ONCE_CHILD = os.path.join(TESTS, "_once_child.py")


def once_child(mode: str) -> dict:
    proc = run_python(ONCE_CHILD, mode)
    result = last_json(proc)
    assert proc.returncode == 0 and result is not None, describe(proc)
    return result


@pytest.mark.parametrize("mode", ["sweep", "sweep-collecting"])
def test_a_failed_first_execution_leaves_what_it_makes_once_unmade(mode):
    """Each allocation of a first execution fails in turn; the next execution makes it all.

    What the child judges of every attempt: the execution after it works and shares what was
    made once, nothing was made twice, and the child neither crashed nor waited. An execution
    that succeeded although an allocation failed (one the interpreter absorbed, such as the
    collector's while it ran inside the execution) must have made a whole module that works.
    """
    pytest.importorskip("_testcapi")
    result = once_child(mode)
    assert result["violations"] == []
    assert result["finished"] and result["k"] > 0
    # The interpreter's error, a class that could not be built, or an internal failure (a text
    # or the exception type that could not be made); or a whole module made all the same.
    failures = {"MemoryError", "RuntimeError", "InternalFailure"}
    assert failures & set(result["outcomes"]), result["outcomes"]
    assert set(result["outcomes"]) <= failures | {"executed"}


FORK_RUNS = 6


def test_a_fork_while_another_thread_makes_a_once_made_object():
    """The forked child is not left waiting for a thread it does not have; it makes the object.

    A run whose fork came after the other thread had gone on says so ("inside" false); the
    forks of most runs land inside, and the child of every run must finish and work.
    """
    runs = run_each(ONCE_CHILD, [f"fork-inside#{run}" for run in range(FORK_RUNS)])
    results = []
    for proc in runs.values():
        result = last_json(proc)
        assert proc.returncode == 0 and result is not None, describe(proc)
        results.append(result)
    assert all(r["violation"] is None and r["maker finished"] for r in results), results
    assert any(r["inside"] for r in results), results


# Executes the module again, in either of the two ways that run its execution step: a new import
# once the module is gone from sys.modules, or a new module object made from its spec.
# (importlib.reload keeps the module object as it is: an extension module object is executed
# once.)
EXECUTE_AGAIN = """
    import gc, importlib, importlib.util, json, sys
    import tarv._tarv as first

    spec = first.__spec__
    WAYS = ["re-import", "new module object"]

    def execute_again(way):
        if way == "re-import":
            del sys.modules["tarv._tarv"]
            return importlib.import_module("tarv._tarv")
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        return module

    def raised_texts(module):
        # The texts of a refusal, a second entry and a bad kind, as the module raised them.
        texts = []
        scope = module.names(1)
        scope.__exit__(None, None, None)
        for call in (scope.__enter__, scope.__enter__, lambda: module.define_proof("")):
            try:
                call()
            except (module.AuthorizationError, ValueError) as e:
                texts.append(e.args[0])
        return texts
"""


def test_every_execution_in_one_life_of_the_interpreter_works():
    # The interpreter has room for 32 functions to call once it is finalised; the module asks for
    # one in each life, however often it is executed, so forty executions all work.
    body = """
    first_texts = raised_texts(first)
    outcomes, same_texts = [], []
    for i in range(40):
        try:
            module = execute_again(WAYS[i % 2])
        except BaseException as e:
            outcomes.append(f"{type(e).__name__}: {e}")
            continue
        outcomes.append("executed")
        texts = raised_texts(module)
        same_texts.append(len(texts) == 3 and all(a is b for a, b in zip(texts, first_texts)))
    print(json.dumps({"outcomes": outcomes, "same texts": same_texts}))
    """
    result = json.loads(output(run_code(EXECUTE_AGAIN + body)))
    assert result["outcomes"] == ["executed"] * 40
    # What a refusal raises is the text the first execution made, never one made again.
    assert result["same texts"] == [True] * 40


def test_executing_the_module_again_keeps_memory_flat():
    # Each execution runs on a module object made before the memory is traced: the import system
    # keeps a little of every module object it makes. An execution that made its texts again, or
    # anything else the first one made, would grow the memory with each one.
    body = """
    import tracemalloc

    def executions(count):
        modules = [importlib.util.module_from_spec(spec) for _ in range(count)]
        tracemalloc.start()
        before = tracemalloc.get_traced_memory()[0]
        while modules:
            module = modules.pop()
            spec.loader.exec_module(module)
            raised_texts(module)
            del module
        gc.collect()
        grown = tracemalloc.get_traced_memory()[0] - before
        tracemalloc.stop()
        return grown

    executions(20)
    print(executions(100))
    """
    grown = int(output(run_code(EXECUTE_AGAIN + body)))
    assert grown < 4096, f"{grown} bytes more after a hundred executions"


def test_an_interpreter_with_no_room_for_the_end_of_life_function_refuses_the_import():
    # Every place for a function to call after finalisation is taken (with a C function that does
    # nothing harmful when it is called at the end), so the module cannot ask for its own.
    source = """
    import ctypes, json, sys

    harmless = ctypes.cast(ctypes.CDLL(None).getpid, ctypes.c_void_p)
    ctypes.pythonapi.Py_AtExit.argtypes = [ctypes.c_void_p]
    taken = 0
    while taken < 1000 and ctypes.pythonapi.Py_AtExit(harmless) == 0:
        taken += 1
    outcomes = []
    for _ in range(2):
        try:
            import tarv._tarv
        except BaseException as e:
            outcomes.append(type(e).__name__)
        else:
            outcomes.append("imported")
    print(json.dumps({"taken": taken, "outcomes": outcomes, "loaded": "tarv._tarv" in sys.modules}))
    """
    result = json.loads(output(run_code(source)))
    assert 0 < result["taken"] < 1000, result
    assert result == {"taken": result["taken"], "outcomes": ["ImportError"] * 2, "loaded": False}


def test_a_class_that_cannot_be_built_raises_its_runtime_error():
    """Each of the first allocations of a class's building fails in turn; the next execution
    makes the class and shares every one made before."""
    pytest.importorskip("_testcapi")
    for cls, attempts in once_child("class-build").items():
        message = f"An error occurred while initializing class {cls}"
        for attempt in attempts:
            assert attempt["violation"] is None, (cls, attempt)
            assert attempt["outcome"] in ("executed", ["RuntimeError", [message]]), (cls, attempt)
            if attempt["outcome"] != "executed":
                assert attempt["shared"] == [True] * len(attempt["published"]), (cls, attempt)
        # The interpreter's error is the RuntimeError's cause. (The interpreter may also report
        # a failure without an error, which the module meets as an internal failure of its own.)
        causes = [a["cause"] for a in attempts if a["outcome"] != "executed"]
        assert "MemoryError" in causes, (cls, attempts)
        assert set(causes) <= {"MemoryError", "InternalFailure"}, (cls, attempts)


# Only 3.11 runs the collector inside an allocation, which is where these children hold a thread
# inside a creation; from 3.12 the collector runs between bytecodes, and a creation runs none.
collector_in_allocations = pytest.mark.skipif(
    sys.version_info >= (3, 12), reason="no Python code runs inside a creation after 3.11"
)


@collector_in_allocations
@pytest.mark.parametrize("creation", ["InternalFailure", "AuthorizationError"])
def test_a_creation_that_needs_itself_on_its_own_thread_fails_at_once(creation):
    # The creation of an exception type runs the collector, which executes the module again on
    # the same thread: that execution needs the type being made. Waiting for it would never end;
    # the inner execution fails instead, before it asks the interpreter for anything, and the
    # outer one goes on to make the type.
    raised = ["RuntimeError", ["re-entrant initialisation of a module object"]]
    result = once_child(f"re-entrant {creation}")
    assert result["held"] and result["inside"], result
    assert result["nested"] == [raised]
    assert result["outer"] == "executed"
    assert result["violation"] is None and result["again"] is None


@collector_in_allocations
def test_a_thread_that_waited_for_a_first_creation_takes_what_the_other_made():
    result = once_child("two-executions")
    assert result["held"] and result["inside"], result
    # While the first thread is held inside the creation, the second has reached it and waits:
    # it neither finishes nor has the type.
    assert result["second while held"] == [True, False], result
    assert (result["first"], result["second"]) == ("executed", "executed"), result
    assert result["same type"] and result["violation"] is None, result


@collector_in_allocations
def test_a_fork_while_another_thread_holds_the_right_to_make_an_object():
    # The fork lands, in every run, while the other thread is inside the creation: the child,
    # which does not have that thread, makes the object itself instead of waiting for it.
    result = once_child("fork-held")
    assert result["held"] and result["inside"], result
    assert result["child"] == {"violation": None}, result
    assert result["violation"] is None, result


@collector_in_allocations
def test_two_threads_building_one_class_end_with_the_same_type():
    # The second thread builds every class while the first is inside its building of Named; the
    # first then finds Named built and uses that type, so every instance, made through either
    # module object, has the class both publish.
    result = once_child("two-builds")
    assert result["held"] and result["inside"], result
    assert (result["first"], result["second"]) == ("executed", "executed"), result
    assert result["same classes"] == [True] * 5, result
    assert result["instances"] == [True, True], result
    assert result["violation"] is None, result
