#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each from its seeds for a bounded time.
# Usage: scripts/fuzz.sh SECONDS_PER_TARGET
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
# `make test` runs them from its sanitizer build (FUZZ_PRESET=asan), which holds them
# too; `make fuzz` builds them optimised, for more runs a second.
preset=${FUZZ_PRESET:-fuzz}
out=build/$preset
bash scripts/setup.sh fuzz
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)" --target fuzz_all
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# One target per core at a time: each is single-threaded.
run_one() {
  local target=$1 name work seeds
  name=$(basename "$target")
  work=$out/corpus/$name
  mkdir -p "$work"
  seeds=fuzz/corpus/$name
  [ -d "$seeds" ] || seeds=""
  # New inputs go to the scratch corpus; the committed seeds stay as they are.
  if "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$out/" "$work" $seeds > "$out/$name.log" 2>&1; then
    echo "== $name: ${seconds}s: $(tail -n 1 "$out/$name.log")"
  else
    echo "$name FAILED; its log:"
    tail -n 60 "$out/$name.log"
    return 1
  fi
}
status=0
pids=()
for target in "$out"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  run_one "$target" &
  pids+=($!)
  if [ "${#pids[@]}" -ge "$(nproc)" ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit $status
