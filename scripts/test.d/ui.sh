#!/usr/bin/env bash
# The page: install, typecheck, build, unit tests, then the browser flows
# against `vantrel-cli serve` once the command line tool has that command.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
ui="$root/apps/vantrel/ui"
cli="${VANTREL_CLI:-$root/build/ci/apps/vantrel/cli/vantrel-cli}"

bash "$root/scripts/setup.sh" ui

cd "$ui"
echo "-- ui: npm ci"
npm ci --no-audit --no-fund
echo "-- ui: typecheck"
npm run --silent typecheck
echo "-- ui: build"
npm run --silent build
scripts=$(ls dist/assets/*.js | wc -l)
sheets=$(ls dist/assets/*.css | wc -l)
if [ "$scripts" -ne 1 ] || [ "$sheets" -ne 1 ]; then
  echo "ui: dist/assets must hold one script and one style sheet (found $scripts and $sheets)" >&2
  exit 1
fi
echo "-- ui: unit tests"
npx vitest run

if [ -x "$cli" ] && "$cli" serve --help >/dev/null 2>&1; then
  echo "-- ui: browser tests against $cli serve"
  # Some failures are shown as a real third-party peer causes them.
  bash "$root/scripts/snap7-peer.sh"
  VANTREL_CLI="$cli" npx vitest run --config e2e/vitest.config.ts
else
  echo "-- ui: browser tests skipped: $cli has no 'serve' command yet"
fi
