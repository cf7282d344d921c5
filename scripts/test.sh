#!/usr/bin/env bash
# Builds and runs every test: the optimised programs with warnings as errors, the
# unit and loopback suite under the address and undefined-behaviour sanitizers,
# then the stages of scripts/test.d against the optimised programs.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
# Each stage's minutes, so the one that grows is plain in the run's output.
stage_start=$SECONDS
stage_done() {
  echo "-- $1 took $(( (SECONDS - stage_start) / 60 )) min $(( (SECONDS - stage_start) % 60 )) s (total $(( SECONDS / 60 )) min)"
  stage_start=$SECONDS
}

run_preset() {
  local preset=$1
  echo "== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: tests"
  ctest --preset "$preset" -j "$jobs"
  stage_done "$preset"
}

# The optimised build: its programs only, for the stages below and `make run`.
# The unit and loopback suite runs once, under the sanitizers, where it finds more.
echo "== ci: configure and build the programs"
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$jobs" --target vantrel_programs
stage_done ci

# The sanitizer build is clang's: it holds the fuzz targets too, so they need no build of their own.
bash scripts/setup.sh fuzz
run_preset asan

# The thread sanitizer over the tests where several threads meet: clients on a
# shared runtime, the command layer's pool, the simulator with many clients.
echo "== tsan: concurrency tests"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target ostra_s7_thread_tests vantrel_backend_thread_tests
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
./build/tsan/libs/ostra_s7/tests/ostra_s7_thread_tests --gtest_filter='Client*:SimulatorThreads*' --gtest_brief=1
./build/tsan/apps/vantrel/backend/tests/vantrel_backend_thread_tests \
  --gtest_filter='Concurrency*:WithSimulator*:Simulator*:NoTraffic*' --gtest_brief=1
unset TSAN_OPTIONS
stage_done tsan

for extra in scripts/test.d/*.sh; do
  [ -e "$extra" ] || continue
  echo "== $(basename "$extra")"
  bash "$extra"
  stage_done "$(basename "$extra" .sh)"
done
echo "== all tests passed"
