"""What the package shows before it is imported: its page on PyPI, and the build's refusal of a
free-threaded CPython.

The refusal is tested without a free-threaded interpreter: the check reads the interpreter's build
configuration through sysconfig, and this interpreter is given a stand-in configuration (its own,
with Py_GIL_DISABLED changed) through _PYTHON_SYSCONFIGDATA_NAME, the interpreter's own way of
reading the configuration of another build.
"""

import os
import re
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

import pytest
import readme_samples
from support import LAUNCHED, run_code, run_python

ROOT = Path(__file__).resolve().parent.parent
PAGE = "README.pypi.md"

# --- the package page ---------------------------------------------------------------------------


def test_the_package_page_holds_a_complete_example():
    # test_examples runs it and test_typing checks it, as every sample of the README.
    assert [s for s in readme_samples.samples() if s.document == PAGE and s.output]


# Inline links and images, reference definitions, autolinks and HTML attributes.
_LINK_TARGETS = re.compile(
    r"\]\(\s*<?([^)>\s]+)|^\s*\[[^]]+\]:\s*<?(\S+?)>?(?:\s|$)|<([a-z][a-z0-9+.-]*:[^>\s]*)>"
    r"|\b(?:href|src)\s*=\s*[\"']([^\"']+)",
    re.MULTILINE | re.IGNORECASE,
)


def test_the_package_page_links_only_to_the_web():
    # PyPI shows the page without the repository: a relative link there leads nowhere.
    text = (ROOT / PAGE).read_text(encoding="utf-8")
    targets = [next(t for t in found if t) for found in _LINK_TARGETS.findall(text)]
    assert [t for t in targets if not t.startswith("https://")] == []


def compatibility_table(document):
    text = (ROOT / document).read_text(encoding="utf-8")
    section = re.search(r"^##? Compatibility\n(.*?)(?=^##? |\Z)", text, re.MULTILINE | re.DOTALL)
    assert section, f"{document} has no Compatibility section"
    return [line for line in section.group(1).splitlines() if line.startswith("|")]


def test_the_package_page_the_readme_and_the_site_show_one_compatibility_table():
    tables = [compatibility_table(d) for d in (PAGE, "README.md", "docs/compatibility.md")]
    assert tables[0] != [] and all(table == tables[0] for table in tables)


def test_the_package_page_is_made_from_the_readme():
    # docs/package_page.py writes it; a README edited without running it leaves the page stale.
    result = run_python(str(ROOT / "docs" / "package_page.py"), "--check")
    assert (result.returncode, result.stderr) == (0, ""), result.stderr


# --- the refusal of a free-threaded CPython -----------------------------------------------------

CHECK = ROOT / "cmake" / "refuse_free_threaded.py"
STAND_IN = "_sysconfigdata_tarv_stand_in"

# What a refusal must say, whatever the line breaks.
REASON = [
    "tarv supports only the builds of CPython with the global interpreter lock (GIL) for now",
    f"{sys.executable} (CPython {'.'.join(map(str, sys.version_info[:3]))}) is a free-threaded"
    " build: Py_GIL_DISABLED is set in its build configuration.",
    "tarv is built for the stable ABI of CPython 3.11 (abi3), which a free-threaded interpreter"
    " cannot use",
    "pools of spare instances and records that only the interpreter lock guards",
]

ABSENT = object()


@pytest.fixture
def configuration(tmp_path):
    """Returns a function that makes a stand-in build configuration, this interpreter's own with
    Py_GIL_DISABLED set to the value given (or removed), and returns the environment that selects
    it."""

    def make(gil_disabled):
        variables = dict(sysconfig.get_config_vars())
        variables.pop("Py_GIL_DISABLED", None)
        if gil_disabled is not ABSENT:
            variables["Py_GIL_DISABLED"] = gil_disabled
        (tmp_path / f"{STAND_IN}.py").write_text(f"build_time_vars = {variables!r}\n")
        env = {"PYTHONPATH": str(tmp_path), "_PYTHON_SYSCONFIGDATA_NAME": STAND_IN}
        # The stand-in must be what the interpreter reads, or the checks below prove nothing.
        seen = run_code(
            "import sysconfig; print(repr(sysconfig.get_config_var('Py_GIL_DISABLED')))", env=env
        )
        expected = None if gil_disabled is ABSENT else gil_disabled
        assert seen.stdout == f"{expected!r}\n", seen.stdout + seen.stderr
        return env

    return make


def one_line(text):
    return " ".join(text.split())


def test_the_interpreter_of_the_tests_passes():
    result = run_python(str(CHECK))
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")


# Py_GIL_DISABLED is 1 in a free-threaded build, 0 in other builds of 3.13 and later, and absent
# before 3.13.
@pytest.mark.parametrize(
    ("gil_disabled", "refused"),
    [(1, True), (0, False), (ABSENT, False)],
    ids=["free-threaded", "with the GIL", "before 3.13"],
)
def test_only_a_free_threaded_configuration_is_refused(configuration, gil_disabled, refused):
    result = run_python(str(CHECK), env=configuration(gil_disabled))
    assert result.stdout == ""
    if refused:
        assert result.returncode == 1
        assert [part for part in REASON if part not in one_line(result.stderr)] == []
    else:
        assert (result.returncode, result.stderr) == (0, "")


def cmake_at_least(major, minor):
    """The cmake on PATH, if it is at least that version."""
    cmake = shutil.which("cmake")
    if cmake is None:
        return None
    banner = subprocess.run([cmake, "--version"], capture_output=True, text=True).stdout
    found = re.match(r"cmake version (\d+)\.(\d+)", banner)
    return cmake if found and tuple(map(int, found.groups())) >= (major, minor) else None


# The build backend runs CMake with Ninja, as here.
CMAKE, NINJA = cmake_at_least(3, 26), shutil.which("ninja")


@pytest.mark.skipif(
    CMAKE is None or NINJA is None, reason="no cmake 3.26 or newer and ninja on PATH"
)
@pytest.mark.skipif(
    LAUNCHED, reason="cmake starts the interpreter itself, which here needs a launcher"
)
def test_cmake_refuses_before_it_looks_for_a_compiler(configuration, tmp_path):
    build = tmp_path / "build"
    result = subprocess.run(
        [CMAKE, "-S", str(ROOT), "-B", str(build), "-G", "Ninja", f"-DCMAKE_MAKE_PROGRAM={NINJA}"]
        + [f"-DPython_EXECUTABLE={sys.executable}"],
        env={**os.environ, **configuration(1)},
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert result.returncode != 0
    assert [part for part in REASON if part not in one_line(result.stderr)] == [], result.stderr
    # The compiler is found (and a test program compiled) when the project enables C++.
    assert list(build.glob("CMakeFiles/*/CMakeCXXCompiler.cmake")) == []
