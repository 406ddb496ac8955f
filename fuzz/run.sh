#!/usr/bin/env bash
# A fuzzing campaign of fuzz/fuzz_api.py: run.sh PYTHON SECONDS WORKDIR [LIBFUZZER OPTION...]
# (SECONDS 0: until stopped). run.sh PYTHON merge WORKDIR adds to the seed corpus the inputs of
# WORKDIR/corpus that reach coverage the seeds do not.
#
# Builds the module with TARV_FUZZ (clang++ must be on the path) into a venv of PYTHON in WORKDIR
# with atheris, copies the seed corpus to WORKDIR/corpus (kept between campaigns in the same
# WORKDIR, so a long campaign can go on where the last one stopped), and fuzzes for SECONDS. Exits
# non-zero on any crash, sanitizer report or disagreement with the model; the input that caused it
# is written to WORKDIR as crash-*, and `python fuzz/fuzz_api.py WORKDIR/crash-...` under the same
# environment replays it.
set -euo pipefail
py=$1
seconds=$2
work=$(mkdir -p "$3" && cd "$3" && pwd)
shift 3
root=$(cd "$(dirname "$0")/.." && pwd)
venv="$work/venv"
# The versions of atheris and of the build tools the CI checked, as everywhere else.
export PIP_CONSTRAINT=${PIP_CONSTRAINT:-$root/.ci/tools.txt}

if [ ! -x "$venv/bin/python" ]; then
  "$py" -m venv "$venv"
  "$venv/bin/pip" install -q atheris scikit-build-core cmake ninja
fi
(cd "$root" && "$venv/bin/pip" install -q --no-cache-dir --no-build-isolation \
  -Cbuild-dir="$work/build" -Ccmake.build-type=RelWithDebInfo -Ccmake.define.TARV_FUZZ=ON \
  -Ccmake.define.CMAKE_CXX_COMPILER=clang++ .)

mkdir -p "$work/corpus"
if [ "$seconds" != merge ]; then
  cp -n "$root"/fuzz/corpus/api/* "$work/corpus/"
fi
# The sanitizers and the fuzzer come as one runtime with atheris, preloaded so that it is the
# first in the process; the interpreter's own allocator is bypassed so that AddressSanitizer sees
# every object's memory.
runtime="$("$venv/bin/python" -c 'import atheris; print(atheris.path())')/asan_with_fuzzer.so"
if [ "$seconds" = merge ]; then
  set -- -set_cover_merge=1 "$root/fuzz/corpus/api" "$work/corpus"
else
  set -- "$work/corpus" -max_len=1024 -timeout=60 -max_total_time="$seconds" \
    -artifact_prefix="$work/" -print_final_stats=1 "$@"
fi
cd "$work"
LD_PRELOAD=$runtime PYTHONMALLOC=malloc \
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
  UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1 \
  "$venv/bin/python" "$root/fuzz/fuzz_api.py" "$@"
