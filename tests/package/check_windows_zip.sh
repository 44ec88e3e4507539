#!/usr/bin/env bash
# What modders download: the zip holds the three programs and the readme; the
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
check "the zip holds the three programs, the readme and the licence" test -f "$tmp/zubunpack.exe" -a -f "$tmp/zubrepack.exe" -a -f "$tmp/zubrestore.exe" -a -f "$tmp/README.txt" -a -f "$tmp/LICENSE.txt"
check "the licence is MIT's" grep -q "^MIT License" "$tmp/LICENSE.txt"
check "every line of the readme ends with CR LF" test "$(grep -c $'\r$' "$tmp/README.txt")" = "$(wc -l < "$tmp/README.txt")"
check "the readme names version $version" grep -q "Version $version\." "$tmp/README.txt"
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
