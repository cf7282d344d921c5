#!/usr/bin/env bash
# Every fuzz target for a short bounded time; `make fuzz` runs them longer.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/fuzz.sh "${VANTREL_FUZZ_SECONDS:-15}"
