#!/usr/bin/env bash
# Every fuzz target for a short bounded time, from the sanitizer build that the
# suite already built; `make fuzz` runs them longer, optimised.
set -euo pipefail
cd "$(dirname "$0")/../.."
FUZZ_PRESET=asan bash scripts/fuzz.sh "${VANTREL_FUZZ_SECONDS:-15}"
