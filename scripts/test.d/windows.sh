#!/usr/bin/env bash
# The Windows build under Wine: the library's tests, vantrel-cli.exe against
# node-snap7 and its browser mode behind Chromium (scripts/windows_test.sh).
# It skips, saying so, only where Wine cannot start.
set -euo pipefail
bash "$(dirname "$0")/../windows_test.sh"
