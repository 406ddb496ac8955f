"""The type stubs: strict mypy accepts the examples, rejects misuse, and matches the module."""

import importlib.util
import os
import re
import subprocess
from pathlib import Path

import pytest
from _child import python_command

import tarv
import tarv._tarv

ROOT = Path(__file__).resolve().parent.parent

needs_mypy = pytest.mark.skipif(
    importlib.util.find_spec("mypy") is None, reason="mypy is not installed"
)
# Type checking does not exercise the module; under the sanitizers it would only be slow.
not_sanitized = pytest.mark.skipif(
    "TARV_SANITIZED" in os.environ, reason="no type checks in sanitized runs"
)


@pytest.fixture(scope="module")
def mypy(tmp_path_factory):
    """Run `mypy --strict` with the checkout's stubs first on the search path."""
    cache = tmp_path_factory.mktemp("mypy-cache")

    command = [*python_command(), "-m", "mypy", "--strict", "--cache-dir", str(cache)]

    def run(*targets):
        return subprocess.run(
            [*command, *map(str, targets)],
            cwd=ROOT,
            env=dict(os.environ, MYPYPATH=str(ROOT / "src")),
            capture_output=True,
            text=True,
            timeout=600,
        )

    return run


def test_package_exports_match_module():
    # tarv/__init__.py spells its __all__ out so that type checkers see the re-exports.
    assert tarv.__all__ == tarv._tarv.__all__
    assert all(getattr(tarv, n) is getattr(tarv._tarv, n) for n in tarv.__all__)


@needs_mypy
@not_sanitized
def test_examples_pass_strict(mypy):
    result = mypy(ROOT / "examples")
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.startswith("Success: no issues found in 3 source files")


PRELUDE = """\
from tarv import *

class Sorted: ...
class Other: ...

prover = define_proof("Sorted", tag=Sorted)
sorted_kind = prover.kind
other = define_proof("Other", tag=Other)
n = name(3)
p = prover.prove(n)
"""

# One misuse per row, as the line that follows PRELUDE: the exact error mypy must report on it.
MISUSES = [
    (
        "sorted_kind.require(n, n)",
        'Argument 1 to "require" of "ProofKind" has incompatible type "Named[int]"; '
        'expected "Proof[Sorted]"  [arg-type]',
    ),
    (
        "sorted_kind.require(other.prove(n), n)",
        'Argument 1 to "require" of "ProofKind" has incompatible type "Proof[Other]"; '
        'expected "Proof[Sorted]"  [arg-type]',
    ),
    (
        "prover.prove(n, 3)",
        'Argument 2 to "prove" of "Prover" has incompatible type "int"; '
        'expected "Named[object]"  [arg-type]',
    ),
    (
        "sorted_kind.prove(n)",
        '"ProofKind[Sorted]" has no attribute "prove"  [attr-defined]',
    ),
    (
        "n.value = 4",
        'Property "value" defined in "Named" is read-only  [misc]',
    ),
    (
        "text: str = n.value",
        'Incompatible types in assignment (expression has type "int", variable has type "str")'
        "  [assignment]",
    ),
    (
        "class Forged(Proof[Sorted]): ...",
        'Cannot inherit from final class "Proof"  [misc]',
    ),
    (
        'define_proof(b"Sorted")',
        'No overload variant of "define_proof" matches argument type "bytes"  [call-overload]',
    ),
]


@needs_mypy
@not_sanitized
@pytest.mark.parametrize(("line", "error"), MISUSES, ids=[m[0] for m in MISUSES])
def test_misuse_is_rejected(mypy, tmp_path, line, error):
    snippet = tmp_path / "snippet.py"
    snippet.write_text(PRELUDE + line + "\n")
    result = mypy(snippet)
    lineno = PRELUDE.count("\n") + 1
    errors = [e for e in result.stdout.splitlines() if ": error: " in e]
    assert result.returncode == 1, result.stdout + result.stderr
    assert errors == [f"{snippet}:{lineno}: error: {error}"], result.stdout


@needs_mypy
@not_sanitized
def test_inferred_types(mypy, tmp_path):
    snippet = tmp_path / "snippet.py"
    checks = {
        "prover": "tarv._tarv.Prover[snippet.Sorted]",
        "sorted_kind": "tarv._tarv.ProofKind[snippet.Sorted]",
        "p": "tarv._tarv.Proof[snippet.Sorted]",
        "define_proof('Plain')": "tarv._tarv.Prover[Any]",
        "name([1])": "tarv._tarv.Named[list[int]]",
        "name([1]).value": "list[int]",
        "names(1, 2).__enter__()": "tuple[tarv._tarv.Named[int], ...]",
        "names(1, 2).__exit__(None, None, None)": "Literal[False]",
        "p.evidence": "object",
        "p.kind": "str",
        "sorted_kind.require(p, n)": "None",
        "INTERFACE_VERSION": "Literal[1]?",
    }
    snippet.write_text(PRELUDE + "".join(f"reveal_type({expr})\n" for expr in checks))
    result = mypy(snippet)
    # Older mypy releases spell builtin types with their module.
    revealed = re.findall(r'note: Revealed type is "(.*)"', result.stdout.replace("builtins.", ""))
    assert revealed == list(checks.values()), result.stdout
    assert "error" not in result.stdout


@needs_mypy
@not_sanitized
def test_stubtest(tmp_path):
    allowlist = ROOT / "tests" / "stubtest_allowlist.txt"
    # From an empty directory, so the runtime module is the installed one; MYPYPATH points mypy
    # at the checkout's stubs, which are the ones under test.
    result = subprocess.run(
        [*python_command(), "-m", "mypy.stubtest", "tarv._tarv", "--allowlist", str(allowlist)],
        cwd=tmp_path,
        env=dict(os.environ, MYPYPATH=str(ROOT / "src"), PYTHONSAFEPATH="1"),
        capture_output=True,
        text=True,
        timeout=600,
    )
    assert result.returncode == 0, result.stdout + result.stderr
    assert "Success: no issues found in 1 module" in result.stdout
