#!/usr/bin/env bash
# Installs what is needed, checks the sources' layout (scripts/format.sh), builds the two
# configurations that CI checks and runs every test in both: all tests in the default build
# (gcc, optimised) and in the AddressSanitizer + UndefinedBehaviorSanitizer build (clang), and
# a short libFuzzer run of each fuzz target in the latter. Prints the wall and CPU time of each
# phase at the end.
#
# The tests mostly wait on timers, sockets and child processes. So that a two-core machine is not
# idle meanwhile, the sanitised build's tests run in the background beside the default build, and
# the fuzz run beside the default tests; builds and the fuzz run at a lower priority so that the
# tests' timing holds. Two runs of the endpoint tests never overlap: the library locks each
# endpoint address in /tmp, which both configurations' agents would share.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
summary=()
logs=$(mktemp -d)
declare -A background_pids=()

# phase <name> <command...>: runs the command, notes how long it took and returns its status.
# The command runs in a subshell of its own, whose `times` counts the CPU of that command's
# processes only, not of a background phase that ended meanwhile.
phase() {
  local name=$1
  shift
  local start_wall=$SECONDS status=0 cpu_file
  cpu_file=$(mktemp)
  echo "== $name"
  (
    set +e
    "$@"
    status=$?
    times >"$cpu_file"
    exit $status
  ) || status=$?
  local wall=$((SECONDS - start_wall)) cpu_minutes
  cpu_minutes=$(awk 'NR == 2 {
                       total = 0
                       for (f = 1; f <= 2; ++f) { split($f, t, /[ms]/); total += t[1] * 60 + t[2] }
                       printf "%.1f\n", total / 60
                     }' "$cpu_file")
  rm -f "$cpu_file"
  summary+=("$(printf '%-20s %4dm%02ds wall  %6s CPU-minutes' "$name" $((wall / 60)) $((wall % 60)) "${cpu_minutes:-?}")")
  return $status
}

# in_background <name> <command...>: runs a phase beside the ones that follow; its output is
# shown when `finish <name>` has waited for it.
in_background() {
  local name=$1
  shift
  echo "== $name (in the background)"
  (
    summary=()
    status=0
    phase "$name" "$@" || status=$?
    printf '%s\n' "${summary[@]}" >"$logs/$name.summary"
    exit $status
  ) >"$logs/$name.log" 2>&1 &
  background_pids[$name]=$!
}

finish() {
  local name=$1 status=0
  wait "${background_pids[$name]}" || status=$?
  unset "background_pids[$name]"
  cat "$logs/$name.log"
  [[ -f "$logs/$name.summary" ]] && mapfile -t -O "${#summary[@]}" summary <"$logs/$name.summary"
  return $status
}

# Builds at a lower priority than the tests that run beside them.
build() { nice -n 10 cmake --build "build/$1" -j "$jobs" "${@:2}"; }
run_tests() { ctest --test-dir "build/$1" -j "$jobs" --output-on-failure --timeout 600 "${@:2}"; }

descendants() {
  local child
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    echo "$child"
    descendants "$child"
  done
}

# After a failure: ends what still runs in the background, with its tests.
stop_background() {
  local pid
  for pid in "${background_pids[@]}"; do
    kill -TERM "$pid" $(descendants "$pid") 2>/dev/null || true
  done
}

report() {
  stop_background
  echo
  echo "== phase times ($jobs jobs)"
  printf '%s\n' "${summary[@]}"
  rm -rf "$logs"
}
trap report EXIT

phase install bash scripts/install-deps.sh
phase format bash scripts/format.sh --check

cmake --preset asan >/dev/null
phase asan-build build asan
in_background asan-tests run_tests asan -LE fuzz

cmake --preset default >/dev/null
phase default-build build default
finish asan-tests
in_background fuzz-run nice -n 10 ctest --test-dir build/asan -L fuzz -j "$jobs" --output-on-failure --timeout 600
phase default-tests run_tests default
finish fuzz-run
