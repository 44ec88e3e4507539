#!/usr/bin/env bash
# Both tools on the file systems where game folders live, each mounted here
# for the run: loop images of ext4, xfs and btrfs, a tmpfs, and NTFS
# (ntfs-3g, case-sensitive and with ignore_case) and exFAT through FUSE.
# A file system that cannot be mounted on this machine (no root, no loop
# device, no FUSE, a missing tool) is skipped with the reason. FAT32 through
# fusefat is too slow for the test command; docs/linux-file-layer.md says how it behaves.
#   run_fs_tests.sh NATIVE_BUILD_DIR ZUBGEN
set -u
bin=$(cd "$1" && pwd); zubgen=$(realpath "$2")
scratch=$(mktemp -d /tmp/zubfs-XXXXXX)
passed=0; failed=0; skipped=0
mounted=()
cleanup() {
  for m in "${mounted[@]}"; do [ -n "$m" ] && { umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null; }; done
  for img in "$scratch"/*.img; do
    [ -e "$img" ] && losetup -j "$img" | cut -d: -f1 | xargs -r -n1 losetup -d 2>/dev/null
  done
  rm -rf "$scratch"
}
trap cleanup EXIT

ok() { passed=$((passed + 1)); echo "ok   [$fs] $1"; }
bad() { failed=$((failed + 1)); echo "FAIL [$fs] $1"; }
verdict() { local what=$1; shift; if "$@"; then ok "$what"; else bad "$what"; fi; }
archive_sum() { cat "$1"/ext.idx "$1"/zubdata.idx "$1"/txt.zub "$1"/shp.zub | md5sum; }

# mount_fs KIND DIR: 0 when mounted, else prints why not.
mount_fs() {
  local kind=$1 dir=$2 img="$scratch/$1.img"
  mkdir -p "$dir"
  [ "$(id -u)" = 0 ] || { echo "not root"; return 1; }
  case $kind in
    tmpfs) mount -t tmpfs -o size=200m tmpfs "$dir" 2>&1 && return 0 ;;
    ext4|xfs|btrfs)
      command -v "mkfs.$kind" >/dev/null || { echo "no mkfs.$kind"; return 1; }
      truncate -s 320M "$img"
      local quiet=-q; [ "$kind" = ext4 ] && quiet=-qF
      "mkfs.$kind" $quiet "$img" >/dev/null 2>&1 || { echo "mkfs.$kind failed"; return 1; }
      mount -o loop "$img" "$dir" 2>&1 && return 0 ;;
    ntfs|ntfs-ignore-case)
      command -v mkntfs >/dev/null || { echo "no mkntfs (ntfs-3g)"; return 1; }
      [ -e /dev/fuse ] || { echo "no /dev/fuse"; return 1; }
      truncate -s 200M "$img"
      mkntfs -F -Q "$img" >/dev/null 2>&1 || { echo "mkntfs failed"; return 1; }
      if [ "$kind" = ntfs ]; then ntfs-3g "$img" "$dir" 2>&1 && return 0
      else lowntfs-3g -o ignore_case "$img" "$dir" 2>&1 && return 0; fi ;;
    exfat)
      command -v mkfs.exfat >/dev/null && command -v mount.exfat-fuse >/dev/null ||
        { echo "no mkfs.exfat or exfat-fuse"; return 1; }
      [ -e /dev/fuse ] || { echo "no /dev/fuse"; return 1; }
      truncate -s 200M "$img"
      mkfs.exfat "$img" >/dev/null 2>&1 || { echo "mkfs.exfat failed"; return 1; }
      local loop; loop=$(losetup -f --show "$img" 2>&1) || { echo "no loop device: $loop"; return 1; }
      mount.exfat-fuse "$loop" "$dir" 2>&1 && return 0 ;;
  esac
  return 1
}

run_cases() {
  local top=$1 work
  # Letter case: a file made as "probe" found as "PROBE" means the file
  # system ignores it.
  touch "$top/probe"; local folds=no; [ -e "$top/PROBE" ] && folds=yes; rm -f "$top/probe"
  echo "info [$fs] ignores letter case: $folds"

  # An unchanged repack gives the set back byte for byte; so does one after
  # a text was added and removed again.
  work="$top/round"; mkdir -p "$work"; "$zubgen" "$work" --texts 40 --shapes 30 --size 300 >/dev/null
  local sum; sum=$(archive_sum "$work/DATA")
  (cd "$work" && "$bin/zubunpack" >/dev/null && "$bin/zubrepack" >/dev/null)
  verdict "unchanged repack is byte-identical" test "$(archive_sum "$work/DATA")" = "$sum"

  # A second unpack over edits that look like a write cut short (a text
  # shortened within the second, one emptied) and over an unchanged file:
  # the edits are kept byte for byte, whatever the file system's clock, the
  # unchanged file stays the same file, and nothing of the unpack's own
  # folders or record is left.
  work="$top/edits"; mkdir -p "$work"; "$zubgen" "$work" --texts 6 --shapes 3 --size 300 >/dev/null
  (cd "$work" && "$bin/zubunpack" >/dev/null)
  local whole0 whole1 same; whole0=$(cat "$work/txt/T000000.txt"); whole1=$(cat "$work/txt/T000001.txt")
  same=$(stat -c %i "$work/txt/T000002.txt")
  head -c 100 <<<"$whole0" > "$work/txt/T000000.txt"; : > "$work/txt/T000001.txt"
  (cd "$work" && "$bin/zubunpack" >/dev/null); code=$?
  local kept; kept=$(ls -d "$work"/unpack-backup/*/ 2>/dev/null | head -n 1)
  verdict "a shortened and an emptied text are kept, the texts written anew" \
    test "$code" = 0 -a "$(cat "${kept}txt/T000000.txt" 2>/dev/null)" = "$(head -c 100 <<<"$whole0")" \
      -a -e "${kept}txt/T000001.txt" -a ! -s "${kept}txt/T000001.txt" \
      -a "$(cat "$work/txt/T000000.txt")" = "$whole0" -a "$(cat "$work/txt/T000001.txt")" = "$whole1"
  verdict "an unchanged text stays the same file" test "$(stat -c %i "$work/txt/T000002.txt")" = "$same"
  verdict "no new file of the unpack is left" \
    test ! -e "$work/txt/zubnew" -a ! -e "$work/txt.zubnew" -a ! -e "$work/shp.zubnew" -a ! -e "$work/zubunpack.commit"

  # The set in a folder spelled "Data": both tools find it, and every
  # spelling of it reads the same bytes afterwards.
  work="$top/spelling"; mkdir -p "$work"; "$zubgen" "$work" --texts 20 --shapes 10 --size 100 >/dev/null
  mv "$work/DATA" "$work/tmp-data" && mv "$work/tmp-data" "$work/Data"
  (cd "$work" && "$bin/zubunpack" >/dev/null)
  printf 'a new text' > "$work/txt/NEWTEXT.txt"; printf 'NEWTEXT\r\n' >> "$work/txtlist.txt"
  (cd "$work" && "$bin/zubrepack" >/dev/null); local code=$?
  verdict "repack into a folder spelled Data" test "$code" = 0 -a ! -e "$work/Data/zubrepack.commit"
  if [ "$folds" = yes ]; then
    local one two; one=$(cat "$work/Data/ext.idx" "$work/Data/zubdata.idx" | md5sum); two=$(cat "$work/DATA/ext.idx" "$work/DATA/zubdata.idx" | md5sum)
    verdict "Data/ and DATA/ read the same bytes after the repack" test "$one" = "$two"
  fi
  (cd "$work" && "$bin/zubunpack" >/dev/null)
  verdict "the next unpack lists the new text" grep -q '^NEWTEXT' "$work/txtlist.txt"

  # The game's own set: kept by the first repack (a second name where the
  # file system has them, else a copy) and put back byte for byte.
  work="$top/kept"; mkdir -p "$work"; "$zubgen" "$work" --texts 20 --shapes 10 --size 200 >/dev/null
  sum=$(archive_sum "$work/DATA"); local inode; inode=$(stat -c %i "$work/DATA/txt.zub")
  (cd "$work" && "$bin/zubunpack" >/dev/null); printf 'edited' > "$work/txt/T000003.txt"
  out=$(cd "$work" && "$bin/zubrepack" 2>&1)  # the note on stderr
  verdict "the first repack keeps the game's own set" grep -qF "The game's own archive set is kept in zub-original." <<<"$out"
  verdict "kept byte for byte" test "$(archive_sum "$work/zub-original/DATA")" = "$sum"
  if [ "$(stat -c %i "$work/zub-original/DATA/txt.zub")" = "$inode" ]; then echo "info [$fs] kept by a second name";
  else echo "info [$fs] kept by a copy"; fi
  (cd "$work" && "$bin/zubrestore" >/dev/null); code=$?
  verdict "zubrestore gives it back byte for byte" test "$code" = 0 -a "$(archive_sum "$work/DATA")" = "$sum"
  verdict "and leaves the edit" grep -q edited "$work/txt/T000003.txt"
  # A game update after the restore: the repack refuses to pack the old
  # lists over it; after an unpack the next repack keeps it as the game's
  # own; a later update is kept by a restore, which puts back no mod over it.
  "$zubgen" "$work" --texts 24 --shapes 10 --size 200 --seed 9 >/dev/null; local update; update=$(archive_sum "$work/DATA")
  err=$(cd "$work" && "$bin/zubrepack" 2>&1 >/dev/null); code=$?
  verdict "a repack after an update refuses and writes nothing" \
    test "$code" = 1 -a "$(archive_sum "$work/DATA")" = "$update" -a -n "$(grep -F 'The archive set has changed since it was unpacked' <<<"$err")"
  (cd "$work" && "$bin/zubunpack" >/dev/null); out=$(cd "$work" && "$bin/zubrepack" 2>&1)
  verdict "after an unpack the repack keeps the update" \
    test "$(archive_sum "$work/zub-original/DATA")" = "$update" -a -n "$(grep -F 'kept in zub-original as the game' <<<"$out")"
  "$zubgen" "$work" --texts 24 --shapes 12 --size 200 --seed 10 >/dev/null; update=$(archive_sum "$work/DATA")
  out=$(cd "$work" && "$bin/zubrestore"); code=$?
  verdict "a restore after an update keeps it" \
    test "$code" = 0 -a "$(archive_sum "$work/DATA")" = "$update" -a "$(archive_sum "$work/zub-original/DATA")" = "$update"
  # Both DATA and data beside each other (only where the file system keeps
  # them apart): refused, with both names, and nothing written.
  work="$top/twofolders"; mkdir -p "$work"; "$zubgen" "$work" --texts 5 --shapes 5 --size 50 >/dev/null
  (cd "$work" && "$bin/zubunpack" >/dev/null)
  if mkdir "$work/data" 2>/dev/null && [ "$folds" = no ]; then
    sum=$(archive_sum "$work/DATA")
    local err; err=$(cd "$work" && "$bin/zubrepack" 2>&1 >/dev/null); code=$?
    verdict "DATA and data: refused with both names" test "$code" = 1 -a -n "$(grep -F 'The names DATA and data differ only in letter case' <<<"$err")"
    verdict "DATA and data: nothing written" test "$(archive_sum "$work/DATA")" = "$sum" -a -z "$(ls "$work/data")"
  else
    echo "skip [$fs] DATA and data: one folder on this file system"
  fi

  # Names that share one file: listed twice, and in two letter cases, of
  # ASCII and of Windows-1252 (E with acute, 0xC9 and 0xE9).
  work="$top/shared"; mkdir -p "$work"; "$zubgen" "$work" --texts 5 --shapes 5 --size 50 >/dev/null
  (cd "$work" && "$bin/zubunpack" >/dev/null)
  printf 'T000001\r\nt000002\r\n\xc9\r\n\xe9\r\n' >> "$work/txtlist.txt"
  printf 'capital E with acute' > "$work/txt/$(printf '\xc3\x89').txt"
  local out; out=$(cd "$work" && "$bin/zubrepack" 2>&1)
  verdict "repack reports names that share a file" grep -qF '3 names share their file with another name (letter case does not count), first txt/T000001.txt.' <<<"$out"
  out=$(cd "$work" && "$bin/zubunpack" 2>&1)
  verdict "unpack reports names that share a file" grep -qF '3 names share their file with another name (letter case does not count), first txt/T000001.txt.' <<<"$out"

  # A name byte above 0x7F: the file is named by its Windows-1252 character
  # in UTF-8, and comes back to the same byte.
  work="$top/latin1"; mkdir -p "$work"; "$zubgen" "$work" --texts 3 --shapes 3 --size 50 >/dev/null
  (cd "$work" && "$bin/zubunpack" >/dev/null)
  printf 'gr\xfcn' > "$work/txt/GRÜN.txt"; printf 'GR\xdcN\r\n' >> "$work/txtlist.txt"
  (cd "$work" && "$bin/zubrepack" >/dev/null); code=$?
  verdict "repack of a text named GR\\xdcN" test "$code" = 0
  rm -rf "$work/txt"; (cd "$work" && "$bin/zubunpack" >/dev/null); code=$?
  verdict "unpack makes txt/GRÜN.txt (UTF-8) and lists the byte 0xDC" \
    test "$code" = 0 -a "$(cat "$work/txt/GRÜN.txt" 2>/dev/null)" = 'gr'$'\xfc''n' -a -n "$(LC_ALL=C grep -a $'^GR\xdcN\r$' "$work/txtlist.txt")"
  sum=$(archive_sum "$work/DATA"); (cd "$work" && "$bin/zubrepack" >/dev/null)
  verdict "and repacks to the same bytes" test "$(archive_sum "$work/DATA")" = "$sum"

  # A member name with a "?", which Windows and exFAT do not take: the
  # unpack says so and names the member.
  work="$top/refused"; mkdir -p "$work"; cp -a "$odd/DATA" "$work/"
  err=$(cd "$work" && "$bin/zubunpack" 2>&1 >/dev/null); code=$?
  if [ -f "$work/txt/A?B.txt" ]; then
    verdict "a name with ? is taken here and unpacked" test "$code" = 0
  else
    verdict "a name with ? is refused, naming the member" \
      test "$code" = 1 -a "$err" = "$(printf 'zubunpack: Could not open txt file!\ntxt\\A?B.txt\nThe file system does not take this name.')"
  fi

  # Another process holds an archive file open, without any lock (a game
  # under Wine): refused, naming it, and nothing written.
  work="$top/held"; mkdir -p "$work"; "$zubgen" "$work" --texts 5 --shapes 5 --size 50 >/dev/null
  (cd "$work" && "$bin/zubunpack" >/dev/null)
  sum=$(archive_sum "$work/DATA")
  sleep 30 < "$work/DATA/zubdata.idx" & local holder=$!
  sleep 0.2
  err=$(cd "$work" && "$bin/zubrepack" 2>&1 >/dev/null); code=$?
  kill "$holder" 2>/dev/null; wait "$holder" 2>/dev/null
  verdict "archive file open in another process: refused, naming it" \
    test "$code" = 1 -a "$err" = "zubrepack: DATA/zubdata.idx is open in sleep (pid $holder): close the game first!"
  verdict "and nothing written" test "$(archive_sum "$work/DATA")" = "$sum" -a -z "$(ls "$work/DATA" | grep -E 'zubnew|commit')"
}

# A set whose index names a text "A?B", made where such a name is taken.
odd="$scratch/odd"; mkdir -p "$odd"; "$zubgen" "$odd" --texts 2 --shapes 1 --size 20 >/dev/null
(cd "$odd" && "$bin/zubunpack" >/dev/null && printf 'x' > 'txt/A?B.txt' && printf 'A?B\r\n' >> txtlist.txt &&
  "$bin/zubrepack" >/dev/null) || echo "FAIL could not make the set with A?B"

for fs in ext4 xfs btrfs tmpfs ntfs ntfs-ignore-case exfat; do
  dir="$scratch/mnt-$fs"
  if why=$(mount_fs "$fs" "$dir"); then
    mounted+=("$dir")
    run_cases "$dir"
    umount "$dir" 2>/dev/null; mounted=("${mounted[@]/$dir}")
  else
    skipped=$((skipped + 1)); echo "skip [$fs] cannot mount here: ${why:-unknown reason}"
  fi
done
echo "file systems: $passed passed, $failed failed, $skipped skipped"
[ "$failed" = 0 ]
