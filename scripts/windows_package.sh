#!/usr/bin/env bash
# Builds vantrel-cli.exe and the page, and packs them with a starter and a short
# README into build/windows/vantrel-<version>-windows-x64.zip.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build=build/windows
bash scripts/setup.sh windows
bash scripts/sqlite_source.sh
cmake --preset windows >/dev/null
cmake --build --preset windows -j "${JOBS:-$(nproc)}" --target vantrel-cli
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name="vantrel-$version-windows-x64"
stage="$build/package/$name"
rm -rf "$stage" "$build/$name.zip"
mkdir -p "$stage"
cp "$build/apps/vantrel/cli/vantrel-cli.exe" "$stage/"
# vantrel-cli serve looks for the page at apps\vantrel\ui\dist beside the executable.
mkdir -p "$stage/apps/vantrel/ui"
cp -r apps/vantrel/ui/dist "$stage/apps/vantrel/ui/dist"
cp scripts/windows/vantrel.cmd "$stage/"
cp scripts/windows/README.txt "$stage/"
# Windows tools expect CRLF line ends in text files.
sed -i 's/$/\r/' "$stage/vantrel.cmd" "$stage/README.txt"
(cd "$build/package" && zip -qr9 "../$name.zip" "$name")
echo "$root/$build/$name.zip"
