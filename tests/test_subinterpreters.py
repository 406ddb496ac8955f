"""Importing the module in a subinterpreter is refused with ImportError, never a crash.

Each case runs in a child process: it creates a subinterpreter with one of the helpers the
running Python version offers (shared or own GIL), imports tarv._tarv there twice, and records
the outcome in a file; then it checks that the main interpreter still imports and uses the
module, including over objects it released before the subinterpreter ran. Cases whose helper
this version lacks are skipped.
"""

from __future__ import annotations

import pytest
from support import describe, last_json, run_code

CHILD = r"""
import json, os, sys, tempfile

VARIANT, ORDER = sys.argv[1], sys.argv[2]
ROOT = os.getcwd()
fd, RESULT = tempfile.mkstemp(suffix=".json")
os.close(fd)

SUB = '''
import json, sys
sys.path.insert(0, %(root)r)
result = {}
for attempt in ("first", "again"):
    try:
        import tarv._tarv
    except ImportError as e:
        result[attempt] = ["ImportError", str(e)]
    except BaseException as e:
        result[attempt] = [type(e).__qualname__, str(e)]
    else:
        result[attempt] = ["imported", ""]
with open(%(path)r, "w") as f:
    json.dump(result, f)
''' % {"root": ROOT, "path": RESULT}


def runner():
    v = sys.version_info[:2]
    if VARIANT == "legacy":
        import _testcapi
        return lambda code: _testcapi.run_in_subinterp(code)
    if VARIANT == "xxsubinterpreters":
        try:
            import _xxsubinterpreters as xx
        except ImportError:
            return None
        def run(code):
            interp = xx.create()
            try:
                xx.run_string(interp, code)
            finally:
                xx.destroy(interp)
        return run
    if VARIANT == "xxsubinterpreters_shared_gil":
        if v != (3, 12):
            return None
        import _xxsubinterpreters as xx
        def run(code):
            interp = xx.create(isolated=False)
            try:
                xx.run_string(interp, code)
            finally:
                xx.destroy(interp)
        return run
    if VARIANT in ("config_own_gil", "config_shared_gil"):
        own = VARIANT == "config_own_gil"
        if v == (3, 12):
            import _testcapi
            return lambda code: _testcapi.run_in_subinterp_with_config(
                code, use_main_obmalloc=False, allow_fork=False, allow_exec=False,
                allow_threads=True, allow_daemon_threads=False,
                check_multi_interp_extensions=True, gil=2 if own else 1)
        if v >= (3, 13):
            import _interpreters, _testinternalcapi
            config = _interpreters.new_config("isolated", gil="own" if own else "shared")
            return lambda code: _testinternalcapi.run_in_subinterp_with_config(code, config)
        return None
    if VARIANT in ("interpreters_isolated", "interpreters_legacy"):
        try:
            import _interpreters
        except ImportError:
            return None
        def run(code):
            interp = _interpreters.create(VARIANT.split("_")[1])
            try:
                _interpreters.exec(interp, code)
            finally:
                _interpreters.destroy(interp)
        return run
    raise SystemExit(f"unknown variant {VARIANT}")


def use_main():
    import tarv._tarv as t
    s = t.names(1)
    (n,) = s.__enter__()
    p = t.define_proof("Sorted")
    proof = p.prove(n)
    p.kind.require(proof, n)
    s.__exit__(None, None, None)
    try:
        n.value
    except t.AuthorizationError:
        return True
    return False


def release_many():
    # Leaves the main interpreter's released objects and identities kept for reuse while the
    # subinterpreter runs; whatever reuses them afterwards is checked by use_main.
    import tarv._tarv as t
    p = t.define_proof("Sorted")
    made = [(t.name(i), t.names(i), p.prove(), p.kind, t.define_proof("S")) for i in range(100)]
    del made


run = runner()
if run is None:
    print(json.dumps({"available": False}))
    raise SystemExit(0)
main_before = use_main() if ORDER == "main_first" else None
if ORDER == "main_first":
    release_many()
run(SUB)
with open(RESULT) as f:
    text = f.read()
os.unlink(RESULT)
result = json.loads(text) if text else {}
print(json.dumps({"available": True, "sub": result, "main_before": main_before,
                  "main_after": use_main()}))
"""

VARIANTS = [
    "legacy",
    "xxsubinterpreters",
    "xxsubinterpreters_shared_gil",
    "config_own_gil",
    "config_shared_gil",
    "interpreters_isolated",
    "interpreters_legacy",
]


@pytest.mark.parametrize("order", ["main_first", "sub_first"])
@pytest.mark.parametrize("variant", VARIANTS)
def test_subinterpreter_import_is_refused(variant: str, order: str) -> None:
    pytest.importorskip("_testcapi")
    proc = run_code(CHILD, variant, order, timeout=120)
    assert proc.returncode == 0, describe(proc)
    outcome = last_json(proc)
    if not outcome["available"]:
        pytest.skip(f"{variant} is not offered by this Python version")
    sub = outcome["sub"]
    assert set(sub) == {"first", "again"}, describe(proc)
    for attempt in ("first", "again"):
        cls, message = sub[attempt]
        assert cls == "ImportError", f"{attempt} import in the subinterpreter: {cls}: {message}"
        assert "interpreter" in message.lower(), message
    print(f"{variant}/{order}: ImportError: {sub['first'][1]}")
    # The main interpreter is unaffected, whether it imported the module before or after.
    assert outcome["main_before"] in (True, None) and outcome["main_after"] is True
    assert "Traceback" not in proc.stderr, describe(proc)
