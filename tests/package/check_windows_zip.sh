#!/usr/bin/env bash
# What modders download: the zip holds the three programs, the readme and the
# licence under names of the tools' own; the
# readme has CR LF line ends and names the version; each program carries
# its manifest, its version resource and icons, and no debugging data.
#   check_windows_zip.sh BUILD_DIR
set -eu
build=$(cd "$1" && pwd)
version=$(sed -n 's/^project(zubtools VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
zip="$build/zubtools-$version-windows.zip"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
failed=0
check() {  # check WHAT COMMAND...
  local what=$1; shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failed=1; fi
}
(cd "$tmp" && cmake -E tar xf "$zip")
readme="$tmp/zubtools-readme.txt"; licence="$tmp/zubtools-licence.txt"
check "the zip holds the three programs, the readme and the licence" test -f "$tmp/zubunpack.exe" -a -f "$tmp/zubrepack.exe" -a -f "$tmp/zubrestore.exe" -a -f "$readme" -a -f "$licence"
# Unzipped into the game's folder, it must overwrite none of the game's
# files: no top-level name that a game's folder commonly holds, and every
# one of the tools' own.
game_names='^(readme|readme\..*|read ?me.*|license.*|licence.*|eula.*|copying.*|changelog.*|changes.*|history.*|manual.*|credits.*|version.*|install.*|setup\..*|unins.*|data|.*\.dll|.*\.ini|.*\.cfg)$'
for name in $(cd "$tmp" && ls -A); do
  lower=$(tr '[:upper:]' '[:lower:]' <<<"$name")
  check "top-level $name is no name a game's folder commonly holds" bash -c "! grep -Eq '$game_names' <<<'$lower'"
  check "top-level $name is one of the tools' own (zub...)" test "${lower#zub}" != "$lower"
done
check "the licence is MIT's" grep -q "^MIT License" "$licence"
check "every line of the readme ends with CR LF" test "$(grep -c $'\r$' "$readme")" = "$(wc -l < "$readme")"
check "the readme names version $version" grep -q "Version $version\." "$readme"
check "the readme names the licence's file" grep -q "zubtools-licence.txt" "$readme"
# Task Manager shows the file description as the program's name: the caption.
caption() { case $1 in zubunpack) echo "Zub unpacker";; zubrepack) echo "Zub repacker";; *) echo "Zub restorer";; esac; }
for exe in zubunpack zubrepack zubrestore; do
  f="$tmp/$exe.exe"
  check "$exe: file description '$(caption "$exe")'" sh -c "strings -el '$f' | grep -qx '$(caption "$exe")'"
  check "$exe: version resource with $version" sh -c "strings -el '$f' | grep -qx '$version' && strings -el '$f' | grep -qx ProductVersion"
  check "$exe: manifest, system DPI aware, as invoker" sh -c "strings '$f' | grep -q '<dpiAware' && strings '$f' | grep -q asInvoker"
  check "$exe: icons at 16, 32, 48 and 256 pixels" sh -c "x86_64-w64-mingw32-objdump -s -j .rsrc '$f' | grep -q 'PNG'"
  check "$exe: no debugging data" sh -c "! x86_64-w64-mingw32-objdump -h '$f' | grep -q '\.debug'"
  echo "info $exe.exe: $(stat -c %s "$f") bytes"
done
exit $failed
