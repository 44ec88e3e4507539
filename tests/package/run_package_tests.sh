#!/usr/bin/env bash
# The Linux programs as installed command-line tools: cmake --install into a
# prefix, the Debian package (lintian -I --pedantic finds nothing) and the .tar.gz for any distribution,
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
         share/doc/zubtools/README.md share/bash-completion/completions/zubunpack \
         share/bash-completion/completions/zubrepack share/bash-completion/completions/zubrestore; do
  check "cmake --install puts $f in place" test -f "$scratch/prefix/$f"
done

# Bash completes each program's options, and a folder after -C.
completions=$scratch/prefix/share/bash-completion/completions
complete_line() {  # complete_line PROGRAM WORD...: what bash offers for the last word
  bash -c 'source /usr/share/bash-completion/bash_completion && source "$1/$2" && shift 2 &&
           COMP_WORDS=("$@") && COMP_CWORD=$(($# - 1)) && COMP_LINE="$*" && COMP_POINT=${#COMP_LINE} &&
           _zubtools; printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' _ "$completions" "$@"
}
mkdir -p "$scratch/games/GAME"
for prog in zubunpack zubrepack zubrestore; do
  check "bash completes $prog --q" test "$(complete_line $prog $prog --q)" = "--quiet "
  check "bash completes $prog -C with a folder" \
    test "$(cd "$scratch" && complete_line $prog $prog -C games/)" = "games/GAME "
done

(cd "$build" && rm -f zubtools_*.deb zubtools-*.tar.gz && cpack >/dev/null 2>&1) || bad "cpack"
deb=$(ls "$build"/zubtools_*_amd64.deb 2>/dev/null | head -1)
tgz=$(ls "$build"/zubtools-*-any-linux-*.tar.gz 2>/dev/null | head -1)
check "the Debian package is there" test -n "$deb"
check "the .tar.gz of the install tree is there, named for any Linux" sh -c "tar tzf '$tgz' | grep -q 'bin/zubrepack$'"
# Not a tag, down to the pedantic ones: each left is overridden with its reason.
lint=$(lintian -I --pedantic "$deb" 2>&1 | grep -v "running with root privileges")
[ -z "$lint" ] && ok "lintian -I --pedantic finds nothing in $(basename "$deb")" || bad "lintian: $lint"
depends=$(dpkg-deb -f "$deb" Depends)
# dpkg-shlibdeps finds no library to depend on: the programs hold their own.
check "it depends on no library (Depends: ${depends:-none})" test -z "$depends"

dpkg-deb -x "$deb" "$scratch/root"
bin=$scratch/root/usr/bin
for prog in zubunpack zubrepack zubrestore; do
  check "the installed $prog tells its version" test "$("$bin/$prog" --version | head -1)" = "$prog (zubtools) 1.0.0"
done

# They start on a system whose C library is older than this one's: none may
# need a glibc symbol version past 2.17 (2012; every x86-64 Linux of the
# last ten years has it), nor a library at all to start, and a whole round
# runs in a root that holds nothing but the programs and the game.
for prog in zubunpack zubrepack zubrestore; do
  newest=$(readelf -VW "$bin/$prog" | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/^GLIBC_//' | sort -uV | tail -1)
  check "$prog needs no glibc past 2.17 (${newest:-none})" \
    test "$(printf '%s\n' 2.17 "${newest:-0}" | sort -V | tail -1)" = 2.17
  needs=$( (readelf -lW "$bin/$prog" | grep -o 'program interpreter: [^]]*'; \
            readelf -dW "$bin/$prog" | grep -o 'Shared library: \[[^]]*') | tr '\n' ' ')
  check "$prog loads no library at start${needs:+ ($needs)}" test -z "$needs"
done
bare=$scratch/bare
mkdir -p "$bare" && cp "$bin"/zubunpack "$bin"/zubrepack "$bin"/zubrestore "$bare"/
"$zubgen" "$bare/game" --texts 3 --shapes 2 --size 20 >/dev/null
in_bare() { chroot "$bare" "$@" >/dev/null 2>&1 || unshare -r chroot "$bare" "$@" >/dev/null 2>&1; }
if in_bare /zubunpack --version; then
  in_bare /zubunpack -C /game && printf 'In a bare root.' > "$bare/game/txt/T000001.txt" &&
    in_bare /zubrepack -C /game && rm -r "$bare/game/txt" && in_bare /zubunpack -C /game &&
    in_bare /zubrestore -C /game
  check "a round in a root without any C library" grep -q 'In a bare root.' "$bare/game/txt/T000001.txt"
elif ! chroot / true 2>/dev/null && ! unshare -r chroot / true 2>/dev/null; then
  echo "skip a round in a root without any C library: this machine lets no one chroot"
else bad "the programs do not start in a root without any C library"; fi

"$zubgen" "$scratch/game" --texts 5 --shapes 3 --size 50 >/dev/null
cd "$scratch" &&
  "$bin/zubunpack" -C game >/dev/null &&
  printf 'A new text.' > game/txt/HELLO.txt && printf 'HELLO\r\n' >> game/txtlist.txt &&
  printf 'A new shape.' > game/shp/BOX.shp && printf 'BOX\r\n' >> game/shplist.txt &&
  "$bin/zubrepack" -C game >/dev/null 2>&1 &&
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
  # Every status the programs exit with, as --help lists them.
  statuses=$(sed -n '/^EXIT STATUS/,/^[A-Z]/p' <<<"$out" | grep -oE '^       [0-9]+(, [0-9]+)?' | tr -d ' ' | tr '\n' ',')
  check "man $name lists every exit status ($statuses)" test "$statuses" = "0,1,2,130,143,"
  check "man $name gives the Steam example" grep -qF "$name -C ~/.steam/steam/steamapps/common/GAME" <<<"$out"
  check "man $name names -q" grep -q -- '-q, --quiet' <<<"$out"
  check "man $name names -h" grep -q -- '-h, --help' <<<"$out"
done

echo "package tests: $passed passed, $failed failed"
[ "$failed" = 0 ]
