#!/usr/bin/env bash
# Installs what is needed, checks the sources' layout (scripts/format.sh), builds every
# configuration that CI checks and runs every test: a short libFuzzer run of each fuzz target
# (clang), then all tests in the default build and in the AddressSanitizer + UndefinedBehavior-
# Sanitizer build (which also replays every fuzz seed under gcc's sanitisers). Prints the wall
# and CPU time of each phase at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
summary=()

# Sets cpu_now to the CPU seconds (user and system) of every finished child of this shell.
# Called directly, never in $(...): a subshell would count only its own children.
cpu_now=0
take_cpu_now() {
  local file
  file=$(mktemp)
  times >"$file"
  cpu_now=$(awk 'NR == 2 {
                   total = 0
                   for (f = 1; f <= 2; ++f) { split($f, t, /[ms]/); total += t[1] * 60 + t[2] }
                   printf "%.0f\n", total
                 }' "$file")
  rm -f "$file"
}

# phase <name> <command...>: runs the command and notes how long it took.
phase() {
  local name=$1
  shift
  local start_wall=$SECONDS start_cpu
  take_cpu_now
  start_cpu=$cpu_now
  echo "== $name"
  "$@"
  take_cpu_now
  local wall=$((SECONDS - start_wall)) cpu=$((cpu_now - start_cpu))
  summary+=("$(printf '%-14s %4dm%02ds wall  %6.1f CPU-minutes' "$name" $((wall / 60)) $((wall % 60)) \
    "$(awk -v s="$cpu" 'BEGIN { print s / 60 }')")")
}

report() {
  echo
  echo "== phase times ($jobs jobs)"
  printf '%s\n' "${summary[@]}"
}
trap report EXIT

phase install bash scripts/install-deps.sh
phase format bash scripts/format.sh --check

phase fuzz-build eval 'cmake --preset fuzz >/dev/null && cmake --build build/fuzz --target tyvo_fuzzers -j "$jobs"'
phase fuzz-run ctest --test-dir build/fuzz -L fuzz -j "$jobs" --output-on-failure --timeout 600

for preset in default asan; do
  phase "$preset-build" eval 'cmake --preset "$preset" >/dev/null && cmake --build "build/$preset" -j "$jobs"'
  phase "$preset-tests" ctest --test-dir "build/$preset" -j "$jobs" --output-on-failure --timeout 600
done
