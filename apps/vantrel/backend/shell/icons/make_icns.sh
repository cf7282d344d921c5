#!/usr/bin/env bash
# Packs PNG images into an .icns container: "icns", the total length, then one
# entry per image (type, length including its 8-byte header, PNG data).
# Usage: make_icns.sh OUT.icns TYPE=FILE.png...   (ic07 = 128 px, ic08 = 256 px, ic09 = 512 px)
set -euo pipefail
out=$1; shift
be32() { local n=$1; printf "\\x$(printf %02x $((n >> 24 & 255)))\\x$(printf %02x $((n >> 16 & 255)))\\x$(printf %02x $((n >> 8 & 255)))\\x$(printf %02x $((n & 255)))"; }
total=8
for entry in "$@"; do total=$((total + 8 + $(stat -c %s "${entry#*=}"))); done
{
  printf 'icns'; be32 "$total"
  for entry in "$@"; do
    file=${entry#*=}
    printf '%s' "${entry%%=*}"; be32 $((8 + $(stat -c %s "$file")))
    cat "$file"
  done
} > "$out.tmp"
mv "$out.tmp" "$out"
