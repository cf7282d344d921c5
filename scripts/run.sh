#!/usr/bin/env bash
# Starts what exists of the application: for now the command-line tool's help.
set -euo pipefail
cd "$(dirname "$0")/.."
./build/ci/apps/vantrel/cli/vantrel-cli --help
