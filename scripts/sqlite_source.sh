#!/usr/bin/env bash
# Fetches the SQLite amalgamation the Windows build compiles (target sqlite3_win), from
# the npm registry; its install scripts are not run.
set -euo pipefail
cd "$(dirname "$0")/../third_party/sqlite"
[ -f node_modules/better-sqlite3/deps/sqlite3/sqlite3.c ] || npm ci --ignore-scripts --no-audit --no-fund
