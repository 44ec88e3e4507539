#!/usr/bin/env bash
# The built programs under faults of the machine: a full disk, files held by
# another process, a folder that cannot be written, read-only archive
# files; and valgrind's memcheck on the main paths of both tools.
# Usage: run_fault_tests.sh PROGRAM_DIR ZUBGEN    (as root, for mount and chattr)
#   ZUB_NO_VALGRIND=1 leaves valgrind out, ZUB_NO_CUT=1 the repacks cut off by
#   signals on a large set (both for the sanitizer build).
set -u
bin=$(cd "$1" && pwd); zubgen=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)  # the valgrind suppressions beside this script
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
# says NAME LINE: the last stderr holds LINE, whole, under the message.
says() { if grep -qxF -- "$2" <<<"$err"; then ok "$1"; else bad "$1: stderr '$err'"; fi; }
in_use="It is in use by another program: close that program and try again."
denied="Access is denied: the folder may be write-protected (as under Program Files); copy the game to a folder of your own."
denied_file="Access is denied: the file itself is write-protected (read-only): clear Read-only in its Properties and try again."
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

# room_for_half_the_blobs EXPECTED KEPT PREFIX: in a set on a small tmpfs,
# with room for half of both blobs beside them, the repack is refused by
# the bytes missing (EXPECTED) and leaves the set as it was and no copy
# (KEPT); the message says what is missing, not all the repack needs (more
# than both blobs): that much more room, and a page for each file, and it
# goes through (PREFIX before those lines).
room_for_half_the_blobs() {
  blobs=$(( $(stat -c %s DATA/txt.zub) + $(stat -c %s DATA/shp.zub) ))
  free=$(df --output=avail -B1 . | tail -1)
  head -c $((free - blobs / 2)) /dev/zero > filler 2>/dev/null
  before=$(sum)
  expect "$1" 1 '^zubrepack: Not enough disk space' "$bin/zubrepack"
  [ "$(sum)" = "$before" ] && [ -z "$(ls DATA | grep zubnew)" ] && ok "$2: the set as it was, no copy left" \
    || bad "$2: the set changed or a copy was left"
  missing=$(sed -nE 's/^zubrepack: Not enough disk space: the repack needs ([0-9]+) more bytes!$/\1/p' <<<"$err")
  if [ -n "$missing" ] && [ "$missing" -lt "$blobs" ]; then
    truncate -s $(( $(stat -c %s filler) - missing - 16 * 4096 )) filler
    "$bin/zubrepack" >/dev/null 2>&1 && ok "$3the room said missing ($missing bytes) is what was missing" ||
      bad "$3repack refused with $missing bytes more room"
  else bad "$3the room check says '$missing' bytes missing, with $blobs bytes of blobs"; fi
}

# ---- A full disk ------------------------------------------------------------
if tmpfs full-unpack 600k; then
  cd "$d" && "$zubgen" . --texts 20 --shapes 20 --size 5000 >/dev/null   # about 200 KB of members
  head -c 150000 /dev/zero > filler                                       # leaves too little for all of them
  expect "unpack on a full disk: status 1 and the file it could not write" 1 \
    '^zubunpack: Could not write (shp|txt)\\[A-Z0-9]+\.(shp|txt)!$' "$bin/zubunpack"
  says "and says the disk is full" "The disk is full."
  # Members are made ahead on other threads: none after the failed one may
  # be left (the shapes come first, then the texts).
  failed_at=$(sed -nE 's/^zubunpack: Could not write (shp|txt)\\[ST]([0-9]+)\.(shp|txt)!$/\1 \2/p' <<<"$err")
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
  expect "repack refused when the room is known to be short" 1 '^zubrepack: Not enough disk space' "$bin/zubrepack"
  [ "$(sum)" = "$before" ] && ok "refused repack left the archive set as it was" || bad "refused repack changed the archive set"
  # An unchanged repack grows no file, but its new copies lie beside the old
  # ones until the commit: with room for less than that it is refused too.
  rm -f filler; cp txt/T000000.txt txt/T000003.txt
  room_for_half_the_blobs "repack refused when the new copies would not fit beside the old" "no room for the copies" ""
  cd /
else skip "full disk under repack: no tmpfs"; fi

# A set of many members is checked while it is packed: it finds the disk
# full halfway through its new copies, and refuses all the same, by the
# bytes missing, with the set as it was and no copy left.
if tmpfs full-repack-many 8m; then
  cd "$d" && "$zubgen" . --texts 300 --shapes 20 --size 5000 >/dev/null
  "$bin/zubunpack" >/dev/null
  room_for_half_the_blobs "repack of many members refused when the disk fills during the packing" \
    "disk full while packing" "disk full while packing: "
  cd /
else skip "full disk under a repack of many members: no tmpfs"; fi

# ---- Files held by another process ----------------------------------------------
mkdir -p "$scratch/held" && cd "$scratch/held" && "$zubgen" . --texts 3 --shapes 2 --size 100 >/dev/null
hold DATA/txt.zub
expect "unpack: a blob held by another process" 1 '^zubunpack: Could not open txt.zub!$' "$bin/zubunpack"
says "and says it is in use" "$in_use"
release
"$bin/zubunpack" >/dev/null || bad "unpack after the holder let go"
before=$(sum)
hold txt/T000001.txt
expect "repack: a member held by another process" 1 '^zubrepack: Could not open txt file!$' "$bin/zubrepack"
says "and names the member" 'txt\T000001.txt'
says "and says it is in use" "$in_use"
release
[ "$(sum)" = "$before" ] && ok "held member: archive set as it was" || bad "held member: archive set changed"
hold DATA/zubdata.idx
expect "repack: the index held by another process" 1 '^zubrepack: Could not open zubdata.idx !$' "$bin/zubrepack"
says "and says it is in use" "$in_use"
release
# The table held by a program named as our repack (flock under that name):
# the others say a repack is at work.
cp "$(command -v flock)" "$scratch/zubrepack"
"$scratch/zubrepack" -n DATA/ext.idx sleep 30 & holder=$!; sleep 0.3
expect "unpack while a repack holds the set" 1 '^zubunpack: Could not open ext.idx!$' "$bin/zubunpack"
says "and says a repack is still running" "A repack is still running: wait until it has finished!"
release
cd /

# ---- A working directory that cannot be written -----------------------------------
if tmpfs readonly 4m; then
  cd "$d" && "$zubgen" . --texts 3 --shapes 2 --size 100 >/dev/null && cd /
  if mount -o remount,ro "$d" 2>/dev/null; then
    cd "$d"
    # The unpack's mark is the first file it makes.
    expect "unpack in a folder that cannot be written" 1 '^zubunpack: Could not make zubunpack.unfinished, the mark that keeps the repack away from an unpack not yet done!$' "$bin/zubunpack"
    says "and says access is denied" "$denied"
    [ ! -e shplist.txt ] && ok "nothing made in the read-only folder" || bad "made a file in a read-only folder"
    cd /
  else skip "read-only folder: remount refused"; fi
else skip "read-only folder: no tmpfs"; fi

# ---- A sticky DATA folder whose files belong to another user ---------------------
# The files are writable by all, so they open for writing; but the folder
# lets only their owner rename over them: the repack must refuse in its
# checks, not leave a record that no start can finish.
if command -v setpriv >/dev/null; then
  mkdir -p "$scratch/sticky" && cd "$scratch/sticky" && "$zubgen" . --texts 3 --shapes 2 --size 100 >/dev/null
  "$bin/zubunpack" >/dev/null
  chmod 1777 DATA; chmod 0666 DATA/*; chmod -R a+rwX . ; chmod 1777 DATA
  before=$(sum)
  expect "repack in a sticky DATA of another user is refused" 1 '^zubrepack: Could not write ext.idx!$' \
    setpriv --reuid=65534 --regid=65534 --clear-groups "$bin/zubrepack"
  says "and says why" "The system says: the folder DATA lets only a file's owner replace it, and this one belongs to another user"
  [ "$(sum)" = "$before" ] && [ ! -e DATA/zubrepack.commit ] && [ -z "$(ls DATA | grep zubnew)" ] &&
    ok "sticky folder: archive set as it was, no record" || bad "sticky folder: the set or a record changed"
  cd /
else skip "sticky folder: no setpriv"; fi

# ---- Read-only archive files (root passes permission bits: use the immutable flag) ----
mkdir -p "$scratch/immutable" && cd "$scratch/immutable" && "$zubgen" . --texts 3 --shapes 2 --size 100 >/dev/null
"$bin/zubunpack" >/dev/null
if chattr +i DATA/shp.zub 2>/dev/null; then
  before=$(sum)
  expect "repack with a read-only shape blob is refused" 1 '^zubrepack: Could not open shp.zub!$' "$bin/zubrepack"
  says "and says the file, not the folder, is write-protected" "$denied_file"
  [ "$(sum)" = "$before" ] && ok "read-only blob: archive set as it was" || bad "read-only blob: archive set changed"
  chattr -i DATA/shp.zub
  chattr +i DATA/ext.idx
  expect "repack with a read-only table is refused" 1 '^zubrepack: Could not open ext.idx!$' "$bin/zubrepack"
  says "and says the file is write-protected" "$denied_file"
  [ "$(sum)" = "$before" ] && ok "read-only table: archive set as it was" || bad "read-only table: archive set changed"
  chattr -i DATA/ext.idx
else skip "read-only archive files: chattr +i is not supported here"; fi
cd /

# ---- Folders mounted in the game's folder ------------------------------------------
# A txt on a volume of its own, or another folder mounted there (a bind
# mount, which a link check alone does not see), is refused before anything
# is written: what the tools write stays in the game's folder. So are a
# DATA and a zub-original mounted for the repack.
mounted_here="is another volume or folder mounted here: the tools write only inside the game's folder"
if tmpfs volume/txt 4m; then
  cd "$scratch/volume" && "$zubgen" . --texts 3 --shapes 2 --size 100 >/dev/null
  listing=$(ls -AR)
  expect "unpack with txt on a volume of its own is refused" 1 \
    "^zubunpack: txt $mounted_here; make txt a folder of its own.\$" "$bin/zubunpack"
  [ "$(ls -AR)" = "$listing" ] && ok "txt on a volume of its own: nothing written" || bad "txt on a volume of its own: files written"
  cd /
else skip "txt on a volume of its own: tmpfs cannot be mounted here"; fi
mkdir -p "$scratch/bound/game" "$scratch/bound/elsewhere"
cd "$scratch/bound/game" && "$zubgen" . --texts 3 --shapes 2 --size 100 >/dev/null && "$bin/zubunpack" >/dev/null
cp -a DATA "$scratch/bound/set"
for folder in shp DATA zub-original; do
  mkdir -p "$folder"
  if mount --bind "$scratch/bound/elsewhere" "$folder" 2>/dev/null; then
    mounts+=("$scratch/bound/game/$folder")
    [ "$folder" = DATA ] && cp -a "$scratch/bound/set/." DATA/
    tool=zubrepack; [ "$folder" = shp ] && tool=zubunpack
    elsewhere=$(ls -AR "$scratch/bound/elsewhere")
    expect "$tool with another folder mounted at $folder is refused" 1 \
      "^$tool: $folder $mounted_here; make $folder a folder of its own.\$" "$bin/$tool"
    [ "$(ls -AR "$scratch/bound/elsewhere")" = "$elsewhere" ] && ok "$folder mounted: nothing written there" ||
      bad "$folder mounted: written into the folder mounted there"
    umount "$folder"; rm -rf "$scratch/bound/elsewhere/"*
  else skip "$folder as a bind mount: mount --bind refused"; fi
done
cd /

# ---- A repack cut off by a signal, an unpack cut off ------------------------------
# Tens of thousands of members, so that the kills land all over a real run.
if [ -n "${ZUB_NO_CUT:-}" ]; then
  skip "repacks cut off by signals: not on sanitizer builds"
else
mkdir -p "$scratch/cut/work" && cd "$scratch/cut/work"
"$zubgen" . --texts 12000 --shapes 12000 --size 30 >/dev/null
"$bin/zubunpack" >/dev/null
sed -i '2d' txtlist.txt; printf 'NEWTEXT\r\n' >> txtlist.txt; printf 'a new text' > txt/NEWTEXT.txt
printf 'changed' > shp/S000007.shp
old=$(sum)
cp -a DATA ../DATA.old
t0=$(date +%s%N); "$bin/zubrepack" >/dev/null; run_ns=$(( $(date +%s%N) - t0 ))
new=$(sum)
[ "$old" != "$new" ] || bad "the edited round changes the set"
leftovers() { ls DATA | grep -E 'zubnew|commit' ; }
# cut SIGNAL DELAY_NS: zubrepack of the edited round, on the old set, cut off
# there. The loose files stay; only the archive set is put back each time,
# and the set the timed repack kept goes (DATA's own record says none is).
cut() {
  cd "$scratch/cut/work" && rm -rf DATA zub-original && cp -a ../DATA.old DATA
  "$bin/zubrepack" >out.txt 2>/dev/null & local pid=$!
  sleep "$(awk -v ns="$2" 'BEGIN { printf "%.3f", ns / 1e9 }')"
  kill -"$1" "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; cut_status=$?
}
# The next start, in a folder of its own with that archive set: an unpack.
# The set is DATA, the kept game's own set beside it and the set record
# (zub-set.txt, and its new version): a commit record names files of all
# of them, and the next start finishes or undoes them together.
next_start() {
  rm -rf "$scratch/cut/next" && mkdir "$scratch/cut/next" && cp -a "$scratch/cut/work/DATA" "$scratch/cut/next/" &&
    { [ ! -d "$scratch/cut/work/zub-original" ] || cp -a "$scratch/cut/work/zub-original" "$scratch/cut/next/"; } &&
    for f in zub-set.txt zub-set.txt.zubnew; do
      [ ! -e "$scratch/cut/work/$f" ] || cp -a "$scratch/cut/work/$f" "$scratch/cut/next/" || return 1
    done &&
    cd "$scratch/cut/next" && "$bin/zubunpack" >/dev/null 2>unpack.err
}
mixes=0; olds=0; news=0
for i in 1 2 3 4 5 6 7 8 9 10 11 12; do
  # Some past the end: the new set. A cut repack reads the copied set once
  # to know it (its stamps are new), which the timed one did not.
  cut KILL $(( run_ns * i / 8 + RANDOM % 20 * 1000000 ))
  next_start || { bad "unpack after a kill at $i/10: $(cat unpack.err)"; continue; }
  now=$(sum)
  if [ "$now" != "$old" ] && [ "$now" != "$new" ] || [ -n "$(leftovers)" ]; then mixes=$((mixes + 1));
  elif [ "$now" = "$old" ]; then olds=$((olds + 1)); else news=$((news + 1)); fi
done
[ "$mixes" = 0 ] && ok "SIGKILL at 12 moments of a 24,000-member repack: after the next start the old set $olds times, the new $news" \
  || bad "SIGKILL: $mixes of 12 kills left a mix or leftovers"
for sig in INT TERM; do
  want=130; [ "$sig" = TERM ] && want=143
  # A repack that ran faster than the one timed above may be done before
  # the signal comes: then once more, earlier.
  delay=$(( run_ns / 2 ))
  for try in 1 2 3 4; do cut "$sig" "$delay"; [ "$cut_status" = 0 ] || break; delay=$(( delay / 2 )); done
  last=$(tail -n 1 out.txt); now=$(sum)
  if [ "$cut_status" = "$want" ] && { { [ "$last" = "The archive set is as it was." ] && [ "$now" = "$old" ]; } ||
       { [ "$last" = "The repack is complete." ] && [ "$now" = "$new" ]; }; } && [ -z "$(leftovers)" ]; then
    ok "SIG$sig halfway: status $want, '$last', and the set says so"
  else bad "SIG$sig halfway: status $cut_status, last line '$last', set $( [ "$now" = "$old" ] && echo old || { [ "$now" = "$new" ] && echo new || echo mixed; })"; fi
done
cd "$scratch/cut/work" && rm -rf txt shp; "$bin/zubunpack" >/dev/null & pid=$!
sleep "$(awk -v ns="$run_ns" 'BEGIN { printf "%.3f", ns / 2e9 }')"; kill -KILL "$pid"; wait "$pid" 2>/dev/null
before=$(sum)
expect "repack after an unpack cut off halfway is refused" 1 '^zubrepack: The last unpack did not finish: run zubunpack again!$' "$bin/zubrepack"
[ "$(sum)" = "$before" ] && ok "refused after a cut-off unpack: the set as it was" || bad "refused after a cut-off unpack: the set changed"
cd / && rm -rf "$scratch/cut"
fi

# ---- No leak on the main paths ---------------------------------------------------
if [ -n "${ZUB_NO_VALGRIND:-}" ]; then
  skip "valgrind: not on sanitizer builds"
elif command -v valgrind >/dev/null; then
  mkdir -p "$scratch/memcheck" && cd "$scratch/memcheck" && "$zubgen" . --texts 30 --shapes 20 --size 300 >/dev/null
  # valgrind sees a program's allocations only through a shared C library:
  # the static programs' twins that load it.
  shared() { if [ -x "$bin/$1-shared-libc" ]; then echo "$bin/$1-shared-libc"; else echo "$bin/$1"; fi; }
  for prog in zubunpack zubrepack; do
    if valgrind -q --num-callers=40 --leak-check=full --errors-for-leak-kinds=all --error-exitcode=9 --suppressions="$here/cxx-runtime.supp" "$(shared $prog)" >/dev/null 2>"$scratch/vg.txt"; then
      ok "valgrind memcheck: $prog runs clean, no leak"
    else bad "valgrind memcheck: $prog: $(head -20 "$scratch/vg.txt")"; fi
  done
  rm DATA/shp.zub
  valgrind -q --num-callers=40 --leak-check=full --errors-for-leak-kinds=all --error-exitcode=9 --suppressions="$here/cxx-runtime.supp" "$(shared zubrepack)" >/dev/null 2>"$scratch/vg.txt"
  [ $? = 1 ] && ok "valgrind memcheck: a failed repack runs clean, no leak" || bad "valgrind on a failed repack: $(head -20 "$scratch/vg.txt")"
  cd /
else skip "valgrind is not installed"; fi

echo "fault tests: $passed passed, $failed failed, $skipped skipped"
[ "$failed" = 0 ]
