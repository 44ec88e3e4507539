#!/usr/bin/env bash
# The committed icons are what their generator draws.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
"$root/scripts/make-icon" up "$tmp/up.ico"
"$root/scripts/make-icon" down "$tmp/down.ico"
cmp "$tmp/up.ico" "$root/unpacker/zubunpack.ico"
cmp "$tmp/down.ico" "$root/repacker/zubrepack.ico"
echo "icons match scripts/make-icon"
