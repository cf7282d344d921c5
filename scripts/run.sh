#!/usr/bin/env bash
# Starts the application. With a display: the desktop window. Without one: the
# browser mode and a simulated motor side by side, so that a browser on any
# machine shows live data at once (connect a tab to 127.0.0.1:1102).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${VANTREL_BUILD:-build/ci}
window=$build/apps/vantrel/backend/shell/vantrel
cli=$build/apps/vantrel/cli/vantrel-cli

if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" && -x $window ]]; then
  exec "$window"
fi
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  echo "run.sh: the desktop window was not built (GTK 3 and WebKitGTK 4.1 missing at configure time); starting the browser mode" >&2
fi
if [[ ! -x $cli ]]; then
  echo "run.sh: $cli is missing; run 'make build' first" >&2
  exit 1
fi

has_command() { "$cli" "$1" --help >/dev/null 2>&1; }
pids=()
stop_all() {
  trap - EXIT INT TERM
  ((${#pids[@]})) && kill "${pids[@]}" 2>/dev/null || true
  wait || true
}
trap stop_all EXIT INT TERM

if has_command sim; then
  "$cli" sim --template motor --port 1102 &
  pids+=($!)
else
  echo "run.sh: this vantrel-cli has no 'sim' command; no simulated PLC" >&2
fi
if has_command serve; then
  # serve prints the page's address with its access token.
  "$cli" serve --port "${VANTREL_PORT:-1420}" &
  pids+=($!)
else
  echo "run.sh: this vantrel-cli has no 'serve' command; no page to show" >&2
fi
((${#pids[@]})) || exit 1
sleep 1
echo
echo "Open the address printed above in a browser. In the PLC-1 tab set IP Address 127.0.0.1 and Port 1102,"
echo "then press Connect to see the simulated motor's values (its data block DB1)."
echo "Ctrl+C stops both."
wait -n "${pids[@]}" || true
