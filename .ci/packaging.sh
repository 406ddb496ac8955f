#!/usr/bin/env bash
# Build the sdist and the wheel as a user or a packager would, and check what they contain:
#   - one wheel tagged cp311-abi3, holding the extension, the stubs and py.typed;
#   - no use of CPython beyond the 3.11 stable ABI (abi3audit);
#   - no external library beyond what a manylinux platform provides (auditwheel);
#   - the wheel installs and works on CPython 3.11, 3.12 and 3.13;
#   - the sdist builds, installs and works on its own.
# Usage, from anywhere: bash .ci/packaging.sh [PYTHON]   (PYTHON defaults to python3)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
PY=${1:-python3}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/tarv-packaging.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
export PIP_DISABLE_PIP_VERSION_CHECK=1
# The checks below import tarv from fresh environments only, never from this checkout.
export PYTHONSAFEPATH=1
unset PYTHONPATH

# shellcheck source=.ci/lib.sh
source .ci/lib.sh

step() { printf '\n--- %s\n' "$*"; }
fail() {
  echo "packaging: $*" >&2
  exit 1
}

# Install into a fresh venv of interpreter $1 and use the package there, from an empty directory.
check_install() {
  local python=$1 target=$2 label=$3 venv
  venv="$WORK/venv-$label"
  "$python" -m venv "$venv"
  "$venv/bin/pip" install -q "$target"
  (cd "$WORK" && "$venv/bin/python" - "$venv") <<'PYEOF'
import sys
from importlib.metadata import version
from pathlib import Path

import tarv
from tarv import AuthorizationError, define_proof, name, names

venv = Path(sys.argv[1]).resolve()
package = Path(tarv.__file__).resolve().parent
assert venv in package.parents, f"imported {package}, not the installed package"
assert (package / "py.typed").is_file() and (package / "_tarv.pyi").is_file()
assert tarv.INTERFACE_VERSION == 1
# The distribution's version is read from the package at build time: the two cannot disagree.
assert version("tarv") == tarv.__version__, (version("tarv"), tarv.__version__)
assert tarv.__all__ == tarv._tarv.__all__

prover = define_proof("Sorted")
kind = prover.kind
with names((1, 2, 3)) as (seq,):
    proof = prover.prove(seq, evidence="checked")
    kind.require(proof, seq)
try:
    kind.require(proof, seq)
except AuthorizationError as error:
    assert str(error) == "Named values are outside their active scope"
else:
    raise AssertionError("a proof about a retired name was accepted")
try:
    define_proof("Sorted").kind.require(prover.prove(n := name(0)), n)
except AuthorizationError as error:
    assert str(error) == "Proof was not issued by the required authority"
else:
    raise AssertionError("a proof from another authority was accepted")
print(f"CPython {sys.version.split()[0]}: tarv {tarv.__version__} from {package}")
PYEOF
}

step "Interpreters"
PY311=$(find_python 3.11) || fail "CPython 3.11 is needed"
PY312=$(find_python 3.12) || fail "CPython 3.12 is needed"
PY313=$(find_python 3.13) || fail "CPython 3.13 is needed"
printf '%s\n' "$PY311" "$PY312" "$PY313"

step "Tools"
"$PY" -m venv "$WORK/tools"
TOOLS="$WORK/tools/bin"
"$TOOLS/pip" install -q build abi3audit auditwheel

step "Build the sdist, then the wheel from the sdist"
"$TOOLS/python" -m build --outdir "$WORK/dist" "$ROOT" 2>&1 | tee "$WORK/build.log"
if grep -E 'scikit_build_core - WARNING' "$WORK/build.log"; then
  fail "the build backend warns about the project's configuration"
fi
shopt -s nullglob
sdists=("$WORK"/dist/tarv-*.tar.gz)
wheels=("$WORK"/dist/tarv-*.whl)
shopt -u nullglob
[ ${#sdists[@]} -eq 1 ] || fail "expected one sdist, found ${#sdists[@]}"
[ ${#wheels[@]} -eq 1 ] || fail "expected one wheel, found ${#wheels[@]}"
SDIST=${sdists[0]}
WHEEL=${wheels[0]}
echo "$SDIST"
echo "$WHEEL"

step "Sdist contents"
"$TOOLS/python" - "$SDIST" <<'PYEOF'
import sys
import tarfile

with tarfile.open(sys.argv[1]) as archive:
    names = [n.split("/", 1)[1] for n in archive.getnames() if "/" in n]
# The CI scripts need a git checkout and CI's own tool environments; a packager runs the tests.
assert not [n for n in names if n.startswith(".ci/")], "CI scripts in the sdist"
for required in ("src/tarv/__init__.py", "src/tarv/_tarv.pyi", "tests/conftest.py", "LICENSE"):
    assert required in names, f"{required} missing from the sdist"
print(len(names), "files")
PYEOF

step "Wheel tag and contents"
"$TOOLS/python" - "$WHEEL" <<'PYEOF'
import sys
import zipfile
from pathlib import Path

wheel = Path(sys.argv[1])
parts = wheel.stem.split("-")
assert parts[2:4] == ["cp311", "abi3"], f"wheel tag is {'-'.join(parts[2:])}"
with zipfile.ZipFile(wheel) as archive:
    names = archive.namelist()
    metadata = next(n for n in names if n.endswith(".dist-info/WHEEL"))
    tags = [
        line.split(":", 1)[1].strip()
        for line in archive.read(metadata).decode().splitlines()
        if line.startswith("Tag:")
    ]
assert tags and all(t.startswith("cp311-abi3-") for t in tags), tags
extensions = [n for n in names if n.startswith("tarv/_tarv") and n.endswith(".so")]
assert extensions == ["tarv/_tarv.abi3.so"], extensions
for required in ("tarv/__init__.py", "tarv/_tarv.pyi", "tarv/py.typed"):
    assert required in names, f"{required} missing from the wheel"
print("tags:", ", ".join(tags))
PYEOF

step "abi3audit"
"$TOOLS/abi3audit" --strict --summary --verbose "$WHEEL" | tee "$WORK/abi3audit.txt"
"$TOOLS/abi3audit" --strict --report --output "$WORK/abi3audit.json" "$WHEEL"
"$TOOLS/python" - "$WORK/abi3audit.json" <<'PYEOF'
import json
import sys

report = json.load(open(sys.argv[1]))
results = [r for spec in report["specs"].values() for r in spec["wheel"]]
assert results, "abi3audit examined no extension"
for entry in results:
    result = entry["result"]
    computed = tuple(int(part) for part in result["computed"].split("."))
    assert result["is_abi3"] and result["is_abi3_baseline_compatible"], entry
    assert result["baseline"] == "3.11" and computed <= (3, 11), entry
    assert not result["non_abi3_symbols"] and not result["future_abi3_objects"], entry
print("abi3audit: no violations in", ", ".join(r["name"] for r in results))
PYEOF

step "auditwheel"
"$TOOLS/auditwheel" show "$WHEEL" | tee "$WORK/auditwheel.txt"
grep -Eq 'platform tag:? *"?(manylinux_[0-9]+_[0-9]+|manylinux[0-9]+)_' "$WORK/auditwheel.txt" ||
  fail "auditwheel reports no manylinux tag for $WHEEL"

step "Install the wheel on CPython 3.11, 3.12 and 3.13"
check_install "$PY311" "$WHEEL" wheel-311
check_install "$PY312" "$WHEEL" wheel-312
check_install "$PY313" "$WHEEL" wheel-313

step "Install from the sdist"
check_install "$PY" "$SDIST" sdist

step "Packaging checks passed"
