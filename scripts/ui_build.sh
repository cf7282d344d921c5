#!/usr/bin/env bash
# Installs the page's packages when they are missing or the lock file changed, and
# builds the page when any of its sources is newer than the last build. The window
# packs dist/ at compile time and browser mode serves it, so this runs before both.
set -euo pipefail
ui="$(cd "$(dirname "$0")/.." && pwd)/apps/vantrel/ui"
cd "$ui"

if [[ ! -f node_modules/.package-lock.json || package-lock.json -nt node_modules/.package-lock.json ]]; then
  echo "-- page: installing its packages (npm ci)"
  npm ci --no-audit --no-fund
fi

stamp=dist/index.html
sources=(src index.html package.json package-lock.json vite.config.ts tsconfig.json ../templates)
if [[ ! -f $stamp ]] || [[ -n "$(find "${sources[@]}" -newer "$stamp" -print -quit 2>/dev/null)" ]]; then
  echo "-- page: building"
  npm run --silent build
else
  echo "-- page: up to date"
fi
