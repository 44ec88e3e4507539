#!/usr/bin/env bash
# The committed icons are what their generator draws.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
"$root/scripts/make-icon" up "$tmp/up.ico"
"$root/scripts/make-icon" down "$tmp/down.ico"
"$root/scripts/make-icon" back "$tmp/back.ico"
cmp "$tmp/up.ico" "$root/unpacker/zubunpack.ico"
cmp "$tmp/down.ico" "$root/repacker/zubrepack.ico"
cmp "$tmp/back.ico" "$root/restorer/zubrestore.ico"
echo "icons match scripts/make-icon"
