#!/usr/bin/env bash
# Installs what is needed, builds every configuration that CI checks and runs every test:
# a short libFuzzer run of each fuzz target (clang), then all tests in the default build
# and in the AddressSanitizer + UndefinedBehaviorSanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)

cmake --preset fuzz >/dev/null
cmake --build build/fuzz --target tyvo_fuzzers -j "$jobs"
ctest --test-dir build/fuzz -L fuzz -j "$jobs" --output-on-failure --timeout 600

for preset in default asan; do
  cmake --preset "$preset" >/dev/null
  cmake --build "build/$preset" -j "$jobs"
  ctest --test-dir "build/$preset" -j "$jobs" --output-on-failure --timeout 600
done
