#!/bin/sh
# Build the module of this checkout against a debug interpreter's headers, into a new venv with the
# test extra, and check that the build took them. Under the limited API the module's references
# then go through _Py_IncRef and _Py_DecRef, which count in sys.gettotalrefcount(), where a
# release build changes the counts inline. Plain sh, so that it runs in the Debian root as well.
# Usage: sh .ci/debug-build.sh PYTHON VENV BUILDDIR (PYTHON a debug interpreter with its headers)
set -eu
py=$1 venv=$2 build=$3
cd "$(dirname "$0")/.."
"$py" -m venv "$venv"
# A debug interpreter shows every warning; pip's own are noise here.
export PYTHONWARNINGS=ignore
"$venv/bin/pip" install -q "scikit-build-core>=0.11" "cmake>=3.26" ninja
# /usr/include/python3.Xd holds its own pyconfig.h and links to the release headers. GCC resolves
# the link of a system header, and Python.h's "pyconfig.h" then finds the release one:
# -fno-canonical-system-headers keeps the debug directory, so that Py_DEBUG holds.
# Not through pip's cache, whose key leaves out the settings: another build of this tree could
# come out of it.
"$venv/bin/pip" install -q --no-cache-dir --no-build-isolation --config-settings=build-dir="$build" \
  --config-settings=cmake.build-type=Debug --config-settings=cmake.define.TARV_WERROR=ON \
  --config-settings=cmake.define.CMAKE_CXX_FLAGS=-fno-canonical-system-headers ".[test]"
module=$("$venv/bin/python" -c 'import tarv._tarv as t; print(t.__file__)')
if ! nm -D --undefined-only "$module" | grep -qw _Py_IncRef; then
  echo "$module was built against the release headers, not the debug ones" >&2
  exit 1
fi
