"""The type stubs: strict mypy and strict basedpyright accept the examples and the samples of the
README and the site, reject misuse and infer the documented types; stubtest matches the stubs to
the module.

Each checker runs once, over every snippet of this file, the examples and those samples together,
with the checkout's stubs first on its search path.
"""

import importlib.util
import json
import os
import re
import sys
from dataclasses import dataclass, field
from pathlib import Path

import pytest
import readme_samples
from support import run_python

import tarv
import tarv._tarv

ROOT = Path(__file__).resolve().parent.parent
STUBS = ROOT / "src"

CHECKERS = [
    pytest.param(
        checker,
        marks=pytest.mark.skipif(
            importlib.util.find_spec(checker) is None, reason=f"{checker} is not installed"
        ),
    )
    for checker in ("mypy", "basedpyright")
]
# Type checking does not exercise the module; under the sanitizers it would only be slow.
not_sanitized = pytest.mark.skipif(
    "TARV_SANITIZED" in os.environ, reason="no type checks in sanitized runs"
)
by_checker = pytest.mark.parametrize("checker", CHECKERS)


def test_package_exports_match_module():
    # tarv/__init__.py spells its __all__ out so that type checkers see the re-exports.
    assert tarv.__all__ == tarv._tarv.__all__
    assert all(getattr(tarv, n) is getattr(tarv._tarv, n) for n in tarv.__all__)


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

# Ordinary use, with no annotation a reader would not write anyway: it must pass both checkers.
ORDINARY = """\
from tarv import Named, Proof, ProofKind, define_proof, name, names


class Sorted:
    pass


prover = define_proof("Sorted", tag=Sorted)
kind: ProofKind[Sorted] = prover.kind
with names() as nothing:
    kind.require(prover.prove(*nothing, evidence="empty"))
with names((1, 2), (3,)) as (low, high):
    proof = prover.prove(low, high)
    kind.require(proof, low, high)
with names("user-7", 42) as (user, count):
    print(user.value.upper(), count.value + 1)
with names(*range(10)) as digits:
    kind.require(prover.prove(*digits), *digits)


def first(seq: Named[tuple[int, ...]], proof: Proof[Sorted]) -> int:
    kind.require(proof, seq)
    return seq.value[0]


print(first(seq := name((0, 1)), prover.prove(seq)), nothing)
"""

# One misuse per row, as the line that follows PRELUDE, and what each checker must report on that
# line: mypy's exact error, and basedpyright's rules with the first line of their messages.
MISUSES = [
    (
        "sorted_kind.require(n, n)",
        'Argument 1 to "require" of "ProofKind" has incompatible type "Named[int]"; '
        'expected "Proof[Sorted]"  [arg-type]',
        [
            'reportArgumentType: Argument of type "Named[int]" cannot be assigned to parameter '
            '"proof" of type "Proof[Sorted]" in function "require"'
        ],
    ),
    (
        "sorted_kind.require(other.prove(n), n)",
        'Argument 1 to "require" of "ProofKind" has incompatible type "Proof[Other]"; '
        'expected "Proof[Sorted]"  [arg-type]',
        [
            'reportArgumentType: Argument of type "Proof[Other]" cannot be assigned to parameter '
            '"proof" of type "Proof[Sorted]" in function "require"'
        ],
    ),
    (
        "prover.prove(n, 3)",
        'Argument 2 to "prove" of "Prover" has incompatible type "int"; '
        'expected "Named[object]"  [arg-type]',
        [
            'reportArgumentType: Argument of type "Literal[3]" cannot be assigned to parameter '
            '"about" of type "Named[object]" in function "prove"'
        ],
    ),
    (
        "sorted_kind.prove(n)",
        '"ProofKind[Sorted]" has no attribute "prove"  [attr-defined]',
        [
            'reportUnknownMemberType: Type of "prove" is unknown',
            'reportAttributeAccessIssue: Cannot access attribute "prove" for class '
            '"ProofKind[Sorted]"',
        ],
    ),
    (
        "n.value = 4",
        'Property "value" defined in "Named" is read-only  [misc]',
        ['reportAttributeAccessIssue: Cannot assign to attribute "value" for class "Named[int]"'],
    ),
    (
        "text: str = n.value",
        'Incompatible types in assignment (expression has type "int", variable has type "str")'
        "  [assignment]",
        ['reportAssignmentType: Type "int" is not assignable to declared type "str"'],
    ),
    (
        "class Forged(Proof[Sorted]): ...",
        'Cannot inherit from final class "Proof"  [misc]',
        [
            'reportGeneralTypeIssues: Base class "Proof[Sorted]" is marked final and cannot be '
            "subclassed"
        ],
    ),
    (
        'define_proof(b"Sorted")',
        'No overload variant of "define_proof" matches argument type "bytes"  [call-overload]',
        [
            'reportArgumentType: Argument of type "Literal[b"Sorted"]" cannot be assigned to '
            'parameter "kind" of type "str" in function "define_proof"'
        ],
    ),
    # A tag must be a class: an instance would otherwise select the untagged overload and
    # silently turn the tag check off.
    (
        'define_proof("Sorted", tag=Sorted())',
        'No overload variant of "define_proof" matches argument types "str", "Sorted"'
        "  [call-overload]",
        [
            'reportCallIssue: No overloads for "define_proof" match the provided arguments',
            'reportArgumentType: Argument of type "Sorted" cannot be assigned to parameter "tag" '
            'of type "None" in function "define_proof"',
        ],
    ),
    (
        "names(1).__exit__(None, None)",
        'Too few arguments for "__exit__" of "Names"  [call-arg]',
        ['reportCallIssue: Argument missing for parameter "_traceback"'],
    ),
    # A names scope is typed per position, so unpacking it into the wrong number of names, or
    # using a name as another position's type, is an error.
    (
        "with names(1, 2) as (x, y, z): ...",
        "Need more than 2 values to unpack (3 expected)  [misc]",
        [
            'reportAssignmentType: Expression with type "tuple[Named[int], Named[int]]" cannot be '
            "assigned to target tuple",
            'reportUnknownVariableType: Type of "z" is unknown',
        ],
    ),
    (
        "with names(1, 2) as (only,): ...",
        "Too many values to unpack (1 expected, 2 provided)  [misc]",
        [
            'reportAssignmentType: Expression with type "tuple[Named[int], Named[int]]" cannot be '
            "assigned to target tuple"
        ],
    ),
    (
        'with names("user-7", 42) as (user, count): count.value.upper()',
        '"int" has no attribute "upper"  [attr-defined]',
        [
            'reportUnknownMemberType: Type of "upper" is unknown',
            'reportAttributeAccessIssue: Cannot access attribute "upper" for class "int"',
        ],
    ),
    # No class can be called: instances come only from the module's functions and methods, and
    # a call raises TypeError at run time.
    *[
        (
            f"{cls}()",
            f'Too few arguments for "{cls}"  [call-arg]',
            ["reportCallIssue: Expected 1 more positional argument"],
        )
        for cls in ("Names", "Proof", "ProofKind", "Prover")
    ],
    (
        "Named(3)",
        'Argument 1 to "Named" has incompatible type "int"; expected "Never"  [arg-type]',
        [
            'reportArgumentType: Argument of type "Literal[3]" cannot be assigned to parameter "_" '
            'of type "Never" in function "__new__"'
        ],
    ),
    # The package's guard of its annotation-only imports is not one of its names.
    (
        "import tarv; flag: bool = tarv.TYPE_CHECKING",
        'Module has no attribute "TYPE_CHECKING"  [attr-defined]',
        [
            'reportUnknownVariableType: Type of "flag" is unknown',
            'reportUnknownMemberType: Type of "TYPE_CHECKING" is unknown',
            'reportAttributeAccessIssue: "TYPE_CHECKING" is not a known attribute of module "tarv"',
        ],
    ),
    # The parameter of Names is what entering it returns, a tuple of Named.
    (
        "def count(scope: Names[int]) -> None: ...",
        'Type argument "int" of "Names" must be a subtype of "tuple[Named[object], ...]"'
        "  [type-var]",
        [
            'reportInvalidTypeArguments: Type "int" cannot be assigned to type variable '
            '"_Entered_co@Names"'
        ],
    ),
]

# What each checker reveals for an expression after PRELUDE: (mypy, basedpyright).
INFERRED = {
    "prover": ("tarv._tarv.Prover[snippet_inferred.Sorted]", "Prover[Sorted]"),
    "sorted_kind": ("tarv._tarv.ProofKind[snippet_inferred.Sorted]", "ProofKind[Sorted]"),
    "p": ("tarv._tarv.Proof[snippet_inferred.Sorted]", "Proof[Sorted]"),
    "define_proof('Plain')": ("tarv._tarv.Prover[Any]", "Prover[Any]"),
    "name([1])": ("tarv._tarv.Named[list[int]]", "Named[list[int]]"),
    "name([1]).value": ("list[int]", "list[int]"),
    "names(1, 2).__enter__()": (
        "tuple[tarv._tarv.Named[int], tarv._tarv.Named[int]]",
        "tuple[Named[int], Named[int]]",
    ),
    "names().__enter__()": ("tuple[()]", "tuple[()]"),
    'names("user-7", 42)': (
        "tarv._tarv.Names[tuple[tarv._tarv.Named[str], tarv._tarv.Named[int]]]",
        "Names[tuple[Named[str], Named[int]]]",
    ),
    # Typed per position up to eight values; past that, and for an unpacked sequence of unknown
    # length, every name gets the one type all the values share.
    'names(0, "1", 2, "3", 4, "5", 6, "7").__enter__()': (
        f"tuple[{', '.join(['tarv._tarv.Named[int]', 'tarv._tarv.Named[str]'] * 4)}]",
        f"tuple[{', '.join(['Named[int]', 'Named[str]'] * 4)}]",
    ),
    'names(0, "1", 2, "3", 4, "5", 6, "7", 8).__enter__()': (
        "tuple[tarv._tarv.Named[object], ...]",
        "tuple[Named[int | str], ...]",
    ),
    "names(*[1, 2]).__enter__()": ("tuple[tarv._tarv.Named[int], ...]", "tuple[Named[int], ...]"),
    "names(1, 2).__exit__(None, None, None)": ("Literal[False]", "Literal[False]"),
    "p.evidence": ("object", "object"),
    "p.kind": ("str", "str"),
    "sorted_kind.require(p, n)": ("None", "None"),
    "INTERFACE_VERSION": ("Literal[1]?", "Literal[1]"),
}

EXAMPLES = sorted((ROOT / "examples").glob("*.py"))
SAMPLES = readme_samples.samples()

# Every source the checkers see, by file name: written out for this run, except the package's
# own files, which are checked where they are. All of them but the misuses must pass.
PACKAGE = [STUBS / "tarv" / "__init__.py", STUBS / "tarv" / "_tarv.pyi"]
SOURCES = {
    **{f"example_{path.name}": path.read_text() for path in EXAMPLES},
    **{f"{sample.stem}.py": sample.source for sample in SAMPLES},
    "snippet_ordinary.py": ORDINARY,
    "snippet_inferred.py": PRELUDE + "".join(f"reveal_type({expr})\n" for expr in INFERRED),
    **{f"snippet_misuse_{i}.py": PRELUDE + line + "\n" for i, (line, _, _) in enumerate(MISUSES)},
}
ACCEPTED = [f for f in SOURCES if not f.startswith("snippet_misuse_")] + [p.name for p in PACKAGE]


@dataclass
class Report:
    """One checker's findings, by file name: problems as (line, text), revealed types in order."""

    problems: dict[str, list[tuple[int, str]]] = field(default_factory=dict)
    revealed: dict[str, list[str]] = field(default_factory=dict)
    output: str = ""


def run_mypy(directory, files):
    result = run_python(
        *["-m", "mypy", "--strict", "--cache-dir", str(directory / ".cache")],
        *[str(f) for f in files],
        cwd=directory,
        env={"MYPYPATH": str(STUBS)},
        timeout=600,
    )
    report = Report(output=result.stdout + result.stderr)
    assert result.returncode in (0, 1), report.output
    assert re.search(rf"\b{len(files)} source files", result.stdout), report.output
    for path, line, severity, text in re.findall(
        r"^(.+?):(\d+): (error|warning|note): (.*)$", result.stdout, re.MULTILINE
    ):
        source = Path(path).name
        if severity != "note":
            report.problems.setdefault(source, []).append((int(line), text))
        elif revealed := re.fullmatch(r'Revealed type is "(.*)"', text):
            # Older mypy releases spell builtin types with their module.
            report.revealed.setdefault(source, []).append(
                revealed.group(1).replace("builtins.", "")
            )
    return report


def run_basedpyright(directory, files):
    config = directory / "pyrightconfig.json"
    config.write_text(json.dumps({"typeCheckingMode": "strict", "extraPaths": [str(STUBS)]}))
    result = run_python(
        *["-m", "basedpyright", "--outputjson", "--project", str(config)],
        *["--pythonpath", sys.executable],
        *[str(f) for f in files],
        cwd=directory,
        timeout=600,
    )
    report = Report(output=result.stdout + result.stderr)
    assert result.returncode in (0, 1), report.output
    findings = json.loads(result.stdout)
    assert findings["summary"]["filesAnalyzed"] == len(files), report.output
    for diagnostic in findings["generalDiagnostics"]:
        source = Path(diagnostic["file"]).name
        line = diagnostic["range"]["start"]["line"] + 1
        text = diagnostic["message"].splitlines()[0]
        if diagnostic["severity"] != "information":
            report.problems.setdefault(source, []).append((line, f"{diagnostic['rule']}: {text}"))
        elif revealed := re.fullmatch(r'Type of ".*" is "(.*)"', text):
            report.revealed.setdefault(source, []).append(revealed.group(1))
    return report


@pytest.fixture(scope="module")
def checked(tmp_path_factory):
    """The report of a checker over every source; each checker runs at most once."""
    directory = tmp_path_factory.mktemp("typing")
    files = list(PACKAGE)
    for filename, source in SOURCES.items():
        files.append(directory / filename)
        files[-1].write_text(source)
    reports = {}

    def report(checker):
        if checker not in reports:
            run = {"mypy": run_mypy, "basedpyright": run_basedpyright}[checker]
            reports[checker] = run(directory, files)
        return reports[checker]

    return report


@not_sanitized
@by_checker
@pytest.mark.parametrize("source", ACCEPTED)
def test_accepted_in_strict_mode(checked, checker, source):
    report = checked(checker)
    assert report.problems.get(source, []) == [], report.output


@not_sanitized
@by_checker
@pytest.mark.parametrize(
    ("index", "mypy_error", "pyright_errors"),
    [(i, mypy_error, pyright) for i, (_, mypy_error, pyright) in enumerate(MISUSES)],
    ids=[line for line, _, _ in MISUSES],
)
def test_misuse_is_rejected(checked, checker, index, mypy_error, pyright_errors):
    expected = [mypy_error] if checker == "mypy" else pyright_errors
    lineno = PRELUDE.count("\n") + 1
    report = checked(checker)
    assert report.problems.get(f"snippet_misuse_{index}.py") == [(lineno, e) for e in expected]


@not_sanitized
@by_checker
def test_inferred_types(checked, checker):
    column = 0 if checker == "mypy" else 1
    report = checked(checker)
    assert report.revealed.get("snippet_inferred.py") == [t[column] for t in INFERRED.values()]


@not_sanitized
@pytest.mark.skipif(importlib.util.find_spec("mypy") is None, reason="mypy is not installed")
def test_stubtest(tmp_path):
    allowlist = ROOT / "tests" / "stubtest_allowlist.txt"
    # From an empty directory, so the runtime module is the installed one; MYPYPATH points mypy
    # at the checkout's stubs, which are the ones under test.
    # The package, so its own module is checked as well as the native one.
    result = run_python(
        "-m",
        "mypy.stubtest",
        "tarv",
        "--allowlist",
        str(allowlist),
        cwd=tmp_path,
        env={"MYPYPATH": str(STUBS), "PYTHONSAFEPATH": "1"},
        timeout=600,
    )
    assert result.returncode == 0, result.stdout + result.stderr
    assert "Success: no issues found in 2 modules" in result.stdout
