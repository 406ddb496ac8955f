#!/usr/bin/env bash
# The line and branch coverage of engine/ and bindings/ that a corpus of fuzz/fuzz_api.py reaches:
# coverage.sh PYTHON CORPUS WORKDIR. Builds the module with TARV_FUZZ and clang's source-based
# coverage into a venv of PYTHON in WORKDIR, runs every input of CORPUS once, and prints the
# report of llvm-cov (per file, then the total; WORKDIR/coverage.txt keeps it).
set -euo pipefail
py=$1
corpus=$(cd "$2" && pwd)
work=$(mkdir -p "$3" && cd "$3" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
venv="$work/venv"

if [ ! -x "$venv/bin/python" ]; then
  "$py" -m venv "$venv"
  "$venv/bin/pip" install -q "atheris>=3.1,<4" "scikit-build-core>=0.11" "cmake>=3.26" ninja
fi
coverage=(-fprofile-instr-generate -fcoverage-mapping)
(cd "$root" && "$venv/bin/pip" install -q --no-build-isolation -Cbuild-dir="$work/build" \
  -Ccmake.build-type=RelWithDebInfo -Ccmake.define.TARV_FUZZ=ON \
  -Ccmake.define.CMAKE_CXX_COMPILER=clang++ "-Ccmake.define.CMAKE_CXX_FLAGS=${coverage[*]}" \
  -Ccmake.define.CMAKE_MODULE_LINKER_FLAGS=-fprofile-instr-generate .)

# Found, not imported: without the preloaded runtime the module cannot be loaded.
module=$(echo "$("$venv/bin/python" -c 'import sysconfig; print(sysconfig.get_path("platlib"))')"/tarv/_tarv*.so)
runtime="$("$venv/bin/python" -c 'import atheris; print(atheris.path())')/asan_with_fuzzer.so"
rm -rf "$work/profiles"
mkdir -p "$work/profiles"
(cd "$work" && LD_PRELOAD=$runtime PYTHONMALLOC=malloc ASAN_OPTIONS=detect_leaks=0 \
  LLVM_PROFILE_FILE="$work/profiles/%p.profraw" \
  "$venv/bin/python" "$root/fuzz/fuzz_api.py" -runs=0 "$corpus")
llvm-profdata merge -o "$work/all.profdata" "$work"/profiles/*.profraw
llvm-cov report "$module" -instr-profile="$work/all.profdata" "$root/engine" "$root/bindings" |
  tee "$work/coverage.txt"
