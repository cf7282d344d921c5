#!/usr/bin/env bash
# 64 clients, 10,000 mixed reads and writes each, against the simulator.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${VANTREL_BUILD_DIR:-build/ci}
"$build/tests/soak/vantrel-soak" "$build/apps/vantrel/cli/vantrel-cli" 64 5000
