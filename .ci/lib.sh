# Shared by the CI scripts: finding interpreters and running named, timed stages.
# shellcheck shell=bash

# The newest CPython X.Y found through pyenv, on PATH or in /usr/bin, checked by asking it.
find_python() {
  local version=$1 root candidate
  if command -v pyenv >/dev/null 2>&1; then
    root=$(pyenv root)
  else
    root=${PYENV_ROOT:-$HOME/.pyenv}
  fi
  for candidate in $(ls -d "$root"/versions/"$version".*/bin/python3 2>/dev/null | sort -V -r) \
    "$(command -v "python$version" 2>/dev/null || true)" "/usr/bin/python$version"; do
    [ -n "$candidate" ] && [ -x "$candidate" ] || continue
    if [ "$("$candidate" -c 'import sys; print("%d.%d" % sys.version_info[:2])')" = "$version" ]; then
      echo "$candidate"
      return 0
    fi
  done
  {
    echo "no CPython $version found (looked in $root/versions, on PATH and in /usr/bin)."
    echo "Install it with pyenv: pyenv install $version, or from your system's packages" \
      "(Debian and Ubuntu: apt-get install python$version python$version-venv)."
  } >&2
  return 1
}

# stage NAME COMMAND...: run COMMAND as the stage NAME, print how long it took, and on failure
# name the stage in the last line of output and stop with its status.
STAGE_TIMES=()
stage() {
  local name=$1 start status
  shift
  printf '\n=== %s\n' "$name"
  start=$(date +%s)
  # A subshell outside any `||`, so that `set -e` holds inside the stage's functions.
  set +e
  (
    set -euo pipefail
    "$@"
  )
  status=$?
  set -e
  local took=$(($(date +%s) - start))
  STAGE_TIMES+=("$(printf '%5ss  %s' "$took" "$name")")
  if [ "$status" -ne 0 ]; then
    printf '\n--- stage durations\n'
    printf '%s\n' "${STAGE_TIMES[@]}"
    echo "FAILED: stage \"$name\" (exit status $status, after ${took}s)"
    exit "$status"
  fi
  printf -- '--- %s: %ss\n' "$name" "$took"
}

# Print every stage's duration; the last line says all passed.
stages_passed() {
  printf '\n--- stage durations\n'
  printf '%s\n' "${STAGE_TIMES[@]}"
  echo "All stages passed: $1"
}
