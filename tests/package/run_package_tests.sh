#!/usr/bin/env bash
# The Linux programs as installed command-line tools: cmake --install into a
# prefix, the Debian package (lintian finds no error in it) and the .tar.gz,
# the programs run from the unpacked package through a modder's round, and
# the manual pages render without a warning.
# Usage: run_package_tests.sh BUILD_DIR ZUBGEN
set -u
build=$(cd "$1" && pwd); zubgen=$(realpath "$2")
scratch=$(mktemp -d /tmp/zubpackage-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
passed=0; failed=0
ok() { passed=$((passed + 1)); echo "ok   $1"; }
bad() { failed=$((failed + 1)); echo "FAIL $1"; }
check() { local name=$1; shift; if "$@"; then ok "$name"; else bad "$name"; fi; }

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
for f in bin/zubunpack bin/zubrepack bin/zubrestore share/man/man1/zubunpack.1.gz share/man/man1/zubrepack.1.gz \
         share/man/man1/zubrestore.1.gz \
         share/doc/zubtools/README.md; do
  check "cmake --install puts $f in place" test -f "$scratch/prefix/$f"
done

(cd "$build" && rm -f zubtools_*.deb zubtools-*.tar.gz && cpack >/dev/null 2>&1) || bad "cpack"
deb=$(ls "$build"/zubtools_*_amd64.deb 2>/dev/null | head -1)
tgz=$(ls "$build"/zubtools-*.tar.gz 2>/dev/null | head -1)
check "the Debian package is there" test -n "$deb"
check "the .tar.gz of the install tree is there" sh -c "tar tzf '$tgz' | grep -q 'bin/zubrepack$'"
lint=$(lintian --fail-on error "$deb" 2>&1 | grep -v "running with root privileges")
[ -z "$(grep '^E:' <<<"$lint")" ] && ok "lintian finds no error in $(basename "$deb")" || bad "lintian: $lint"
depends=$(dpkg-deb -f "$deb" Depends)
check "its dependencies come from dpkg-shlibdeps ($depends)" grep -q 'libc6 (>=' <<<"$depends"

dpkg-deb -x "$deb" "$scratch/root"
bin=$scratch/root/usr/bin
check "the installed zubunpack tells its version" test "$("$bin/zubunpack" --version)" = "zubunpack 1.0.0"
check "the installed zubrepack tells its version" test "$("$bin/zubrepack" --version)" = "zubrepack 1.0.0"
check "the installed zubrestore tells its version" test "$("$bin/zubrestore" --version)" = "zubrestore 1.0.0"
"$zubgen" "$scratch/game" --texts 5 --shapes 3 --size 50 >/dev/null
cd "$scratch" &&
  "$bin/zubunpack" -C game >/dev/null &&
  printf 'A new text.' > game/txt/HELLO.txt && printf 'HELLO\r\n' >> game/txtlist.txt &&
  printf 'A new shape.' > game/shp/BOX.shp && printf 'BOX\r\n' >> game/shplist.txt &&
  "$bin/zubrepack" -C game >/dev/null &&
  rm -rf game/txt game/shp &&
  "$bin/zubunpack" --directory=game >/dev/null
check "a modder's round with the installed programs" \
  sh -c "grep -q 'A new text.' '$scratch/game/txt/HELLO.txt' && grep -q 'A new shape.' '$scratch/game/shp/BOX.shp'"
own=$(cd "$scratch/game" && cat zub-original/DATA/*.idx zub-original/DATA/*.zub | md5sum)
"$bin/zubrestore" -C "$scratch/game" >/dev/null
check "the installed zubrestore puts the game's own set back" \
  test "$(cd "$scratch/game" && cat DATA/*.idx DATA/*.zub | md5sum)" = "$own"

for page in "$scratch"/root/usr/share/man/man1/*.1.gz; do
  name=$(basename "$page" .1.gz)
  out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>"$scratch/warnings")
  if [ ! -s "$scratch/warnings" ] && grep -q '^NAME' <<<"$out" && grep -q '^EXIT STATUS' <<<"$out"; then
    ok "man $name renders without a warning"
  else bad "man $name: $(head -5 "$scratch/warnings")"; fi
done

echo "package tests: $passed passed, $failed failed"
[ "$failed" = 0 ]
