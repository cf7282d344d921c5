#!/usr/bin/env bash
# Interoperability with a third-party S7 implementation (the npm package
# node-snap7, built here against the system's Node headers).
set -euo pipefail
bash "$(dirname "$0")/../snap7-peer.sh"
cd "$(dirname "$0")/../../tests/interop"
node --test --test-concurrency=1 ./*.test.mjs
