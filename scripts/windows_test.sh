#!/usr/bin/env bash
# The Windows build: cross-compiled with mingw-w64 (Release, no debug info, only
# the targets below) and run under Wine: the library's unit and loopback tests,
# then vantrel-cli.exe against node-snap7 running on this side of the loopback, and its
# browser mode behind Chromium. A stage of make test (scripts/test.d/windows.sh), and `make windows-test`.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build=build/windows
start=$(date +%s)
bash scripts/setup.sh windows
bash scripts/sqlite_source.sh

wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine || true)
# A fresh checkout has no build folder yet, and Wine will not make the prefix's parent.
mkdir -p "$root/$build"
export WINEPREFIX="$root/$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [[ -z "$wine" ]] || ! timeout 120 "$wine" wineboot -i >"$root/$build/wineboot.log" 2>&1; then
  echo "windows.sh: SKIPPED: Wine cannot start on this machine (wine64 missing or its start-up failed)"
  # Why, so that a skip on a machine that has Wine is seen for what it is.
  tail -n 5 "$root/$build/wineboot.log" 2>/dev/null || true
  exit 0
fi

# One Wine server for the whole stage instead of one per program started.
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=wineserver
# One may still be running for this prefix from an earlier run; that one serves as well.
"$wineserver" -p 30 2>/dev/null || true

cmake --preset windows >/dev/null
cmake --build --preset windows -j "$(nproc)"
built=$(date +%s)

# The library's tests, the executables side by side.
pids=()
for t in libs/ostra_s7/tests/ostra_s7_tests libs/ostra_s7/tests/ostra_s7_sim_tests libs/ostra_s7/tests/ostra_s7_plus_tests \
    libs/ostra_layout/tests/ostra_layout_tests; do
  log="$build/$(basename "$t").wine.log"
  ( "$wine" "$build/$t.exe" --gtest_brief=1 --gtest_filter="${WINE_GTEST_FILTER:-*}" >"$log" 2>&1 ) &
  pids+=("$!:$log")
done
failed=0
for entry in "${pids[@]}"; do
  if ! wait "${entry%%:*}"; then failed=1; echo "== FAILED under Wine: ${entry#*:}"; fi
  tail -n 3 "${entry#*:}"
done
((failed == 0)) || { cat "$build"/*.wine.log; exit 1; }

# vantrel-cli.exe against the third-party peer: read, write, info, blocks, watch, sim.
bash scripts/snap7-peer.sh
runner="$root/$build/vantrel-cli-wine"
# Wine ends a program at once on SIGTERM but hands SIGINT to it as Ctrl+C, which is
# how a Windows user stops sim: the tests' SIGTERM is passed on as that.
cat >"$runner" <<RUNNER
#!/bin/sh
"$wine" "$root/$build/apps/vantrel/cli/vantrel-cli.exe" "\$@" &
child=\$!
trap 'kill -INT \$child 2>/dev/null' TERM INT
while :; do
  wait \$child; rc=\$?
  kill -0 \$child 2>/dev/null || exit \$rc
done
RUNNER
chmod +x "$runner"
(cd tests/interop && VANTREL_CLI="$runner" node --test --test-concurrency=1 \
  client_snap7.test.mjs client_blocks_snap7.test.mjs sim_snap7.test.mjs local_system.test.mjs)

# Browser mode: vantrel-cli.exe serve (and sim) under Wine behind Chromium on this side,
# through the page's own flows: connect to a simulator, live values, a write read back.
bash scripts/setup.sh ui
[[ -f apps/vantrel/ui/dist/index.html ]] || bash scripts/ui_build.sh
(cd apps/vantrel/ui && VANTREL_CLI="$runner" npx vitest run --config e2e/vitest.config.ts e2e/page.test.ts \
  -t "connects to the simulator, polls live values|writes through both dialogs and reads the value back")
# The release archive as a user unpacks it: the files it lists, and the executable
# starts from there with nothing beside it.
zip=$(JOBS=$(nproc) bash scripts/windows_package.sh | tail -n 1)
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
(cd "$unpacked" && unzip -q "$zip")
top="$unpacked/$(basename "$zip" .zip)"
for f in vantrel-cli.exe vantrel.cmd README.txt apps/vantrel/ui/dist/index.html; do
  [[ -f "$top/$f" ]] || { echo "windows: $f is missing from $(basename "$zip")" >&2; exit 1; }
done
"$wine" "$top/vantrel-cli.exe" --help >"$unpacked/help.txt" 2>&1 || { cat "$unpacked/help.txt"; exit 1; }
grep -q "serve" "$unpacked/help.txt" || { echo "windows: vantrel-cli.exe --help lists no serve:" >&2; cat "$unpacked/help.txt"; exit 1; }
echo "-- windows: $(basename "$zip") unpacked; vantrel-cli.exe --help runs from it"

"$wineserver" -k 2>/dev/null || true
echo "== windows: build $((built - start)) s, tests under Wine $(($(date +%s) - built)) s"
