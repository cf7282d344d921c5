#!/usr/bin/env bash
# Builds and runs every test: the optimised build with warnings as errors, then
# the same suite under the address and undefined-behaviour sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

run_preset() {
  local preset=$1
  echo "== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: tests"
  ctest --preset "$preset" -j "$jobs"
}

run_preset ci
run_preset asan

# The thread sanitizer over the tests where several threads meet: clients on a
# shared runtime, the command layer's pool, the simulator with many clients.
echo "== tsan: concurrency tests"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target ostra_s7_tests vantrel_backend_tests
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
./build/tsan/libs/ostra_s7/tests/ostra_s7_tests --gtest_filter='Client*' --gtest_brief=1
./build/tsan/apps/vantrel/backend/tests/vantrel_backend_tests \
  --gtest_filter='Concurrency*:WithSimulator*:Simulator*:NoTraffic*' --gtest_brief=1
unset TSAN_OPTIONS

for extra in scripts/test.d/*.sh; do
  [ -e "$extra" ] || continue
  echo "== $(basename "$extra")"
  bash "$extra"
done
echo "== all tests passed"
