#!/usr/bin/env bash
# The third-party S7 peer (the npm package node-snap7, built here against the
# system's Node headers), for the interoperability and browser tests.
set -euo pipefail
cd "$(dirname "$0")/../tests/interop"
if [ ! -f node_modules/node-snap7/build/Release/node_snap7.node ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
  # Its install script falls back to a local build when no prebuilt binary can be fetched;
  # make sure that build happened even where install scripts were skipped.
  [ -f node_modules/node-snap7/build/Release/node_snap7.node ] || npm rebuild node-snap7
fi
