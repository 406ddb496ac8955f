# Shared by the CI scripts: finding interpreters and running named, timed stages, one after another
# or side by side.
# shellcheck shell=bash

# The newest CPython X.Y found through pyenv, on PATH or in /usr/bin, checked by asking it.
find_python() {
  local version=$1 root candidate
  if command -v pyenv >/dev/null 2>&1; then
    root=$(pyenv root)
  else
    root=${PYENV_ROOT:-$HOME/.pyenv}
  fi
  local -a candidates
  # A pattern that matches nothing stays as it is, and is not an executable.
  mapfile -t candidates < <(printf '%s\n' "$root"/versions/"$version".*/bin/python3 | sort -V -r)
  candidates+=("$(command -v "python$version" 2>/dev/null || true)" "/usr/bin/python$version")
  for candidate in "${candidates[@]}"; do
    [ -n "$candidate" ] && [ -x "$candidate" ] || continue
    if [ "$("$candidate" -c 'import sys; print("%d.%d" % sys.version_info[:2])')" = "$version" ]; then
      echo "$candidate"
      return 0
    fi
  done
  {
    echo "no CPython $version found (looked in $root/versions, on PATH and in /usr/bin)."
    echo "Install it with pyenv: pyenv install $version, or from your system's packages where" \
      "they hold it (Debian and Ubuntu: apt-get install python$version python$version-venv" \
      "python$version-dev; Debian 12 packages only 3.11)."
  } >&2
  return 1
}

# stage NAME COMMAND...: run COMMAND as the stage NAME, print how long it took, and on failure
# name the stage in the last line of output and stop with its status.
STAGE_TIMES=()
CI_START=$(date +%s)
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
    stage_failed "$name" "$status" "$took"
  fi
  printf -- '--- %s: %ss\n' "$name" "$took"
}

# Every duration so far, and the time since the first stage began.
print_durations() {
  printf '\n--- stage durations\n'
  printf '%s\n' "${STAGE_TIMES[@]}"
  printf '%5ss  in all, from the first stage on\n' "$(($(date +%s) - CI_START))"
}

# stage_failed NAME STATUS SECONDS: every duration so far, then the failed stage, last; exits.
stage_failed() {
  print_durations
  echo "FAILED: stage \"$1\" (exit status $2, after $3s)"
  exit "$2"
}

# plan ID NAME AFTER COMMAND...: a stage for run_plan, named NAME, that starts once the stages with
# the IDs in AFTER (separated by spaces) have passed. Stages ready at the same time start in the
# order they were planned, so the long chains go first.
PLAN=()
declare -A PLAN_NAME PLAN_AFTER PLAN_COMMAND PLAN_PACKAGES
plan() {
  local id=$1
  PLAN+=("$id")
  PLAN_NAME[$id]=$2
  PLAN_AFTER[$id]=$3
  shift 3
  PLAN_COMMAND[$id]=$(printf '%q ' "$@")
}

# host_packages ID PACKAGE...: the Debian packages that the planned stage ID needs on the host.
host_packages() {
  local id=$1
  shift
  PLAN_PACKAGES[$id]="${PLAN_PACKAGES[$id]:-} $*"
}

# Every planned stage: its ID, what it waits for and its name, one line each.
list_plan() {
  local id
  for id in "${PLAN[@]}"; do
    printf '%-16s %-24s %s\n' "$id" "${PLAN_AFTER[$id]:+after ${PLAN_AFTER[$id]}}" \
      "${PLAN_NAME[$id]}"
  done
}

# select_plan [ID...]: keep in the plan only the stages ID... and those they wait for, directly or
# not, in the planned order; with no ID, all of it. An unknown ID stops with the list of stages.
select_plan() {
  local id dep
  local -A chosen=()
  local -a pending=("$@") kept=()
  [ $# -gt 0 ] || return 0
  while [ ${#pending[@]} -gt 0 ]; do
    id=${pending[0]}
    pending=("${pending[@]:1}")
    if [ -z "${PLAN_NAME[$id]+set}" ]; then
      {
        echo "no stage \"$id\"; the stages are:"
        list_plan
      } >&2
      exit 2
    fi
    [ -z "${chosen[$id]:-}" ] || continue
    chosen[$id]=1
    for dep in ${PLAN_AFTER[$id]}; do
      pending+=("$dep")
    done
  done
  for id in "${PLAN[@]}"; do
    [ -z "${chosen[$id]:-}" ] || kept+=("$id")
  done
  PLAN=("${kept[@]}")
}

# The Debian packages of every stage in the plan, each once, one per line.
plan_host_packages() {
  local id packages
  for id in "${PLAN[@]}"; do
    read -ra packages <<<"${PLAN_PACKAGES[$id]:-}"
    [ ${#packages[@]} -eq 0 ] || printf '%s\n' "${packages[@]}"
  done | sort -u
}

# run_plan JOBS LOGS: every planned stage, at most JOBS at a time, each in its own process group
# with its output in LOGS/ID.log. A stage that fails stops the others; its log's end is printed,
# then every duration, and the failed stage is named in the last line.
run_plan() {
  local jobs=$1 logs=$2 id dep ready pid other status took failed=
  local -A state=() started=() stage_of=()
  local -a running=() still=()
  mkdir -p "$logs"
  # Each stage runs as a job with a process group of its own, which stopping it ends as a whole.
  set -m
  trap 'for pid in "${running[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done' EXIT
  trap 'exit 130' INT TERM
  while :; do
    for id in "${PLAN[@]}"; do
      [ ${#running[@]} -lt "$jobs" ] || break
      [ -z "${state[$id]:-}" ] || continue
      ready=1
      for dep in ${PLAN_AFTER[$id]}; do
        [ "${state[$dep]:-}" = passed ] || ready=
      done
      [ -n "$ready" ] || continue
      printf '=== %s (log: %s)\n' "${PLAN_NAME[$id]}" "$logs/$id.log"
      (
        set -euo pipefail
        eval "${PLAN_COMMAND[$id]}"
      ) </dev/null >"$logs/$id.log" 2>&1 &
      state[$id]=running
      started[$id]=$(date +%s)
      stage_of[$!]=$id
      running+=("$!")
    done
    [ ${#running[@]} -gt 0 ] || break
    status=0
    wait -n -p pid "${running[@]}" || status=$?
    id=${stage_of[$pid]}
    still=()
    for other in "${running[@]}"; do
      [ "$other" = "$pid" ] || still+=("$other")
    done
    running=("${still[@]}")
    took=$(($(date +%s) - ${started[$id]}))
    STAGE_TIMES+=("$(printf '%5ss  %s' "$took" "${PLAN_NAME[$id]}")")
    if [ "$status" -ne 0 ]; then
      failed=$id
      break
    fi
    state[$id]=passed
    printf -- '--- %s: %ss\n' "${PLAN_NAME[$id]}" "$took"
  done
  # The stages still running are stopped, quietly: the failed one is what the output ends with.
  {
    for pid in "${running[@]}"; do
      kill -TERM -- "-$pid" || true
    done
    wait || true
  } 2>/dev/null
  trap - EXIT INT TERM
  set +m
  if [ -n "$failed" ]; then
    printf '\n--- the end of %s\n' "$logs/$failed.log"
    tail -n 60 "$logs/$failed.log"
    stage_failed "${PLAN_NAME[$failed]}" "$status" "$took"
  fi
  for id in "${PLAN[@]}"; do
    if [ -z "${state[$id]:-}" ]; then
      echo "stage \"${PLAN_NAME[$id]}\" never started: it waits for \"${PLAN_AFTER[$id]}\"" >&2
      exit 1
    fi
  done
}

# Print every stage's duration; the last line says all passed.
stages_passed() {
  print_durations
  echo "All stages passed: $1"
}
