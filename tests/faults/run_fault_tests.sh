#!/usr/bin/env bash
# The built programs under faults of the machine: a full disk, files held by
# another process, a folder that cannot be written, read-only archive
# files; and valgrind's memcheck on the main paths of both tools.
# Usage: run_fault_tests.sh PROGRAM_DIR ZUBGEN    (as root, for mount and chattr)
#   ZUB_NO_VALGRIND=1 leaves valgrind out (for the sanitizer build).
set -u
bin=$(cd "$1" && pwd); zubgen=$(realpath "$2")
scratch=$(mktemp -d /tmp/zubfault-XXXXXX)
mounts=()
passed=0; failed=0; skipped=0
cleanup() {
  for m in "${mounts[@]}"; do umount -l "$m" 2>/dev/null; done
  chattr -R -i "$scratch" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

ok() { passed=$((passed + 1)); echo "ok   $1"; }
bad() { failed=$((failed + 1)); echo "FAIL $1"; }
skip() { skipped=$((skipped + 1)); echo "skip $1"; }
# expect NAME STATUS STDERR-PATTERN COMMAND...: runs in the current folder.
expect() {
  local name=$1 want=$2 pattern=$3; shift 3
  local status
  err=$("$@" 2>&1 >/dev/null); status=$?  # err stays for the caller
  if [ "$status" = "$want" ] && grep -qE "$pattern" <<<"$err"; then ok "$name";
  else bad "$name: status $status, stderr '$err'"; fi
}
sum() { cat DATA/ext.idx DATA/zubdata.idx DATA/txt.zub DATA/shp.zub | md5sum; }
# tmpfs NAME SIZE: mounts a size-limited folder at $d; false where mounting is refused.
tmpfs() {
  d="$scratch/$1"; mkdir -p "$d"
  mount -t tmpfs -o "size=$2" tmpfs "$d" 2>/dev/null || return 1
  mounts+=("$d")
}
# hold FILE: another process holds FILE with an exclusive lock until release.
hold() { ( flock -n 9 || exit 1; exec sleep 30 ) 9<"$1" & holder=$!; sleep 0.3; }
release() { kill "$holder" 2>/dev/null; wait "$holder" 2>/dev/null; }

# ---- A full disk ------------------------------------------------------------
if tmpfs full-unpack 600k; then
  cd "$d" && "$zubgen" . --texts 20 --shapes 20 --size 5000 >/dev/null   # about 200 KB of members
  head -c 150000 /dev/zero > filler                                       # leaves too little for all of them
  expect "unpack on a full disk: status 1 and the file it could not write" 1 \
    '^ERROR: Could not write (shp|txt)\\[A-Z0-9]+\.(shp|txt)!$' "$bin/zubunpack"
  # Members are made ahead on other threads: none after the failed one may
  # be left (the shapes come first, then the texts).
  failed_at=$(sed -nE 's/^ERROR: Could not write (shp|txt)\\[ST]([0-9]+)\.(shp|txt)!$/\1 \2/p' <<<"$err")
  folder=${failed_at% *}; k=$((10#${failed_at#* }))
  later=0
  for f in "$folder"/*; do b=${f##*/}; [ -e "$f" ] && [ $((10#${b:1:6})) -gt "$k" ] && later=$((later + 1)); done
  [ "$folder" = shp ] && for f in txt/*; do [ -e "$f" ] && later=$((later + 1)); done
  [ -n "$failed_at" ] && [ "$later" = 0 ] && ok "no member after the one that failed ($failed_at) is left" \
    || bad "members after the failed one ($failed_at) are left: $later"
  out=$("$bin/zubunpack" 2>/dev/null); [[ "$out" != *"Done!"* ]] && ok "no Done! on a full disk" || bad "Done! on a full disk"
  cd /
else skip "full disk: this machine refuses to mount a tmpfs"; fi

if tmpfs full-repack 1m; then
  cd "$d" && "$zubgen" . --texts 20 --shapes 4 --size 5000 >/dev/null
  "$bin/zubunpack" >/dev/null
  free=$(df --output=avail -B1 . | tail -1)
  head -c $((free + 100000)) /dev/urandom > txt/T000003.txt 2>/dev/null  # a text that cannot fit
  truncate -s $((free / 2)) txt/T000003.txt
  head -c $((free - 20000)) /dev/zero > filler 2>/dev/null
  before=$(sum)
  expect "repack refused when the room is known to be short" 1 '^ERROR: Not enough disk space' "$bin/zubrepack"
  [ "$(sum)" = "$before" ] && ok "refused repack left the archive set as it was" || bad "refused repack changed the archive set"
  cd /
else skip "full disk under repack: no tmpfs"; fi

# ---- Files held by another process ----------------------------------------------
mkdir -p "$scratch/held" && cd "$scratch/held" && "$zubgen" . --texts 3 --shapes 2 --size 100 >/dev/null
hold DATA/txt.zub
expect "unpack: a blob held by another process" 1 '^ERROR: Could not open txt.zub!$' "$bin/zubunpack"
release
"$bin/zubunpack" >/dev/null || bad "unpack after the holder let go"
before=$(sum)
hold txt/T000001.txt
expect "repack: a member held by another process" 1 '^ERROR: Could not open txt file!$' "$bin/zubrepack"
release
[ "$(sum)" = "$before" ] && ok "held member: archive set as it was" || bad "held member: archive set changed"
hold DATA/zubdata.idx
expect "repack: the index held by another process" 1 '^ERROR: Could not open zubdata.idx !$' "$bin/zubrepack"
release
cd /

# ---- A working directory that cannot be written -----------------------------------
if tmpfs readonly 4m; then
  cd "$d" && "$zubgen" . --texts 3 --shapes 2 --size 100 >/dev/null && cd /
  if mount -o remount,ro "$d" 2>/dev/null; then
    cd "$d"
    expect "unpack in a folder that cannot be written" 1 '^ERROR: Could not open shplist.txt!$' "$bin/zubunpack"
    [ ! -e shplist.txt ] && ok "nothing made in the read-only folder" || bad "made a file in a read-only folder"
    cd /
  else skip "read-only folder: remount refused"; fi
else skip "read-only folder: no tmpfs"; fi

# ---- Read-only archive files (root passes permission bits: use the immutable flag) ----
mkdir -p "$scratch/immutable" && cd "$scratch/immutable" && "$zubgen" . --texts 3 --shapes 2 --size 100 >/dev/null
"$bin/zubunpack" >/dev/null
if chattr +i DATA/shp.zub 2>/dev/null; then
  before=$(sum)
  expect "repack with a read-only shape blob is refused" 1 '^ERROR: Could not open shp.zub!$' "$bin/zubrepack"
  [ "$(sum)" = "$before" ] && ok "read-only blob: archive set as it was" || bad "read-only blob: archive set changed"
  chattr -i DATA/shp.zub
  chattr +i DATA/ext.idx
  expect "repack with a read-only table is refused" 1 '^ERROR: Could not open ext.idx!$' "$bin/zubrepack"
  [ "$(sum)" = "$before" ] && ok "read-only table: archive set as it was" || bad "read-only table: archive set changed"
  chattr -i DATA/ext.idx
else skip "read-only archive files: chattr +i is not supported here"; fi
cd /

# ---- No leak on the main paths ---------------------------------------------------
if [ -n "${ZUB_NO_VALGRIND:-}" ]; then
  skip "valgrind: not on sanitizer builds"
elif command -v valgrind >/dev/null; then
  mkdir -p "$scratch/memcheck" && cd "$scratch/memcheck" && "$zubgen" . --texts 30 --shapes 20 --size 300 >/dev/null
  for prog in zubunpack zubrepack; do
    if valgrind -q --leak-check=full --errors-for-leak-kinds=all --error-exitcode=9 "$bin/$prog" >/dev/null 2>"$scratch/vg.txt"; then
      ok "valgrind memcheck: $prog runs clean, no leak"
    else bad "valgrind memcheck: $prog: $(head -20 "$scratch/vg.txt")"; fi
  done
  rm DATA/shp.zub
  valgrind -q --leak-check=full --errors-for-leak-kinds=all --error-exitcode=9 "$bin/zubrepack" >/dev/null 2>"$scratch/vg.txt"
  [ $? = 1 ] && ok "valgrind memcheck: a failed repack runs clean, no leak" || bad "valgrind on a failed repack: $(head -20 "$scratch/vg.txt")"
  cd /
else skip "valgrind is not installed"; fi

echo "fault tests: $passed passed, $failed failed, $skipped skipped"
[ "$failed" = 0 ]
