#!/usr/bin/env bash
# The fast part of the suite, for everyday work: the C++ unit and loopback tests of
# the optimised build and the page's unit tests. `make test` stays the whole suite
# (sanitizers, interoperability, fuzzing, soak, browser and window tests).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
start=$SECONDS

# The page first: the window's build packs it, and a test checks what it packed.
bash scripts/ui_build.sh
echo "== ci: configure and build"
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$jobs"
echo "== ci: tests"
ctest --preset ci -j "$jobs"
echo "== page: unit tests"
(cd apps/vantrel/ui && npx vitest run)
echo "== check passed in $((SECONDS - start)) s"
