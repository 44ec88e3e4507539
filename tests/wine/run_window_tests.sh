#!/usr/bin/env bash
# The windowed programs under Wine in Xvfb, driven by windriver.exe.
# Usage: run_window_tests.sh WINDOWS_BUILD_DIR ZUBGEN [SHOT_DIR]
set -u
here=$(cd "$(dirname "$0")" && pwd)
source "$here/session.sh"
wine_unrandomized "$0" "$@"
build=$(cd "$1" && pwd); zubgen=$(realpath "$2"); shots=${3:-$build/shots}
trap wine_session_stop EXIT
mkdir -p "$shots"
passed=0; failed=0
work=$(mktemp -d /tmp/zubwin-XXXXXX)
trap 'wine_session_stop; rm -rf "$work"' EXIT

winpath() { winepath -w "$1" 2>/dev/null; }
# drive NAME ARGS...: runs the driver in $work/case and counts its lines.
drive() {
  local name=$1; shift
  local out
  out=$(cd "${DRIVE_IN:-$work/case}" && env ${DRIVE_ENV:-} timeout "${DRIVE_TIMEOUT:-120}" wine "$build/tests/windriver.exe" "$@" 2>&1 | tr -d '\r')
  local ok fail
  ok=$(grep -c '^ok' <<<"$out"); fail=$(grep -c '^FAIL' <<<"$out")
  [ "$ok" -gt 0 ] || fail=$((fail + 1))
  passed=$((passed + ok)); failed=$((failed + fail))
  sed "s/^/[$name] /" <<<"$out"
}
verdict() {  # verdict NAME CONDITION...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); echo "ok   $name"; else failed=$((failed + 1)); echo "FAIL $name"; fi
}
fresh() { rm -rf "$work/case"; mkdir -p "$work/case"; "$zubgen" "$work/case" "$@" >/dev/null; }
same_archive() { [ "$(cd "$work/case" && cat DATA/*.idx DATA/*.zub | md5sum)" = "$1" ]; }

wine_session_start 120 || exit 1
unpack=$(winpath "$build/zubunpack.exe"); repack=$(winpath "$build/zubrepack.exe"); restore=$(winpath "$build/zubrestore.exe")

# A finished unpack, then a finished repack of what it left.
fresh --texts 4 --shapes 3 --size 40
sum=$(cd "$work/case" && cat DATA/*.idx DATA/*.zub | md5sum)
drive unpack-finish finish "$unpack" unpack 'Z:\tmp\zubunpack-done.bmp'
verdict "unpack window left both lists and every member" \
  test -f "$work/case/txtlist.txt" -a -f "$work/case/shplist.txt" -a -f "$work/case/txt/T000003.txt" -a -f "$work/case/shp/S000002.shp"
drive repack-finish finish "$repack" repack 'Z:\tmp\zubrepack-done.bmp' "Done!  The game's own archive set is kept in zub-original."
verdict "repack window gives the canonical set back byte for byte" same_archive "$sum"
verdict "repack window leaves temp.bin" test -f "$work/case/temp.bin"
# After an edit and a repack, the restore window puts the game's own set back.
printf 'edited' > "$work/case/txt/T000001.txt"
(cd "$work/case" && timeout 60 wine "$build/zubrepack-cli.exe" >/dev/null)
verdict "the repack kept the game's own set" test -f "$work/case/zub-original/DATA/txt.zub"
verdict "an edit changed the set" bash -c "! (cd '$work/case' && cat DATA/*.idx DATA/*.zub | md5sum | grep -q '${sum%% *}')"
drive restore-finish finish "$restore" restore 'Z:\tmp\zubrestore-done.bmp'
verdict "restore window gives the game's own set back byte for byte" same_archive "$sum"
verdict "restore window leaves the edit among the loose files" grep -q edited "$work/case/txt/T000001.txt"
# Nothing kept yet: the box says so plainly.
fresh --texts 4 --shapes 3 --size 40
drive restore-nothing failure "$restore" restore "There is nothing to restore: no game's own archive set is kept here.|The first zubrepack in this folder keeps it in zub-original." "Restoring the game's own archive set..."

# An unpack that fails at the third text: the gauges stand at 100 and 50.
fresh --texts 4 --shapes 3 --size 40
mkdir -p "$work/case/txt/T000002.txt"
drive unpack-failure failure "$unpack" unpack 'Could not open txt file!|txt\T000002.txt|It is not a plain file.' 'Unpacking...txt\T000001.txt' 'Z:\tmp\zubunpack-failure.bmp'
for shot in zubunpack-done zubrepack-done zubrestore-done zubunpack-failure; do
  [ -f "/tmp/$shot.bmp" ] && convert "/tmp/$shot.bmp" "$shots/$shot.png" && rm -f "/tmp/$shot.bmp"
done

# Space and Return typed during an unpack that fails at its last text: the
# box still shows. The job must outlast the typing by a margin (keys typed
# once the box is up close it, as on Windows): 8,000 texts take some 6 s
# under Wine here, the typing ends 3 s after the window shows.
fresh --texts 8000 --shapes 2 --size 40
mkdir -p "$work/case/txt/T007999.txt"
type_during_job() {  # Space and Return into the window, 2 s after it shows, for 1 s
  local id=""
  for _ in $(seq 150); do id=$(xdotool search --name "Zub unpacker" 2>/dev/null | head -1); [ -n "$id" ] && break; sleep 0.1; done
  sleep 2
  for _ in $(seq 10); do xdotool key --window "$id" space Return 2>/dev/null; sleep 0.1; done
  echo "info 40 key events typed into window $id during the job"
}
type_during_job & typist=$!
drive keys keys "$unpack" 'Could not open txt file!|txt\T007999.txt|It is not a plain file.'
wait "$typist"

# A refused repack: the box, nothing changed.
fresh --texts 2 --shapes 2 --size 40
(cd "$work/case" && timeout 60 wine "$build/zubunpack-cli.exe" >/dev/null)
sum=$(cd "$work/case" && cat DATA/*.idx DATA/*.zub | md5sum)
rm "$work/case/shp/S000001.shp"
drive repack-failure failure "$repack" repack 'Could not open shp file!|shp\S000001.shp|The file is not there.' "Checking the lists and files..."
verdict "refused repack leaves the archive set as it was" same_archive "$sum"

# Files held by another program, without sharing: the Win32 file layer's
# opens are exclusive.
fresh --texts 2 --shapes 2 --size 40
in_use='It is in use by another program: close that program and try again.'
drive unpack-held failure "$unpack" unpack "Could not open shp.zub!|$in_use" "" - 'DATA\shp.zub'
(cd "$work/case" && timeout 60 wine "$build/zubunpack-cli.exe" >/dev/null)
sum=$(cd "$work/case" && cat DATA/*.idx DATA/*.zub | md5sum)
drive repack-held failure "$repack" repack "Could not open txt file!|txt\\T000001.txt|$in_use" "Checking the lists and files..." - 'txt\T000001.txt'
verdict "repack refused for a held member leaves the archive set as it was" same_archive "$sum"

# An exception escaping the job: the standard display, and the window stays.
fresh --texts 1 --shapes 1
drive exception exception "$(winpath "$build/tests/Zubthrow.exe")" "Zubthrow" "Out of memory."

# A repack window ended mid-job, as "End task" ends it (every process of the
# prefix killed at once), then the unpacker: the old set or the new one.
fresh --texts 1500 --shapes 1500 --size 40
(cd "$work/case" && timeout 120 wine "$build/zubunpack-cli.exe" >/dev/null)
(cd "$work/case" && sed -i '2d' txtlist.txt && printf 'changed' > shp/S000007.shp)
old=$(cd "$work/case" && cat DATA/*.idx DATA/*.zub | md5sum)
rm -rf "$work/start" && cp -a "$work/case" "$work/start"
t0=$(date +%s%N); (cd "$work/case" && timeout 120 wine "$build/zubrepack-cli.exe" >/dev/null); run_ms=$(( ($(date +%s%N) - t0) / 1000000 ))
new=$(cd "$work/case" && cat DATA/*.idx DATA/*.zub | md5sum)
cut_results=""
echo "info the terminal repack took $run_ms ms under Wine"
for part in 3 6 9 14 20 40; do
  rm -rf "$work/case" && cp -a "$work/start" "$work/case"
  (cd "$work/case" && exec wine "$build/zubrepack.exe") & pid=$!
  # The window starts its job some 1 s after it shows (prefix, activation, the start timer).
  sleep "$(awk -v ms="$run_ms" -v p="$part" 'BEGIN { printf "%.2f", 1 + ms * p / 10000 }')"
  wineserver -k >/dev/null 2>&1; wait "$pid" 2>/dev/null; timeout 10 wineserver -w >/dev/null 2>&1
  (cd "$work/case" && timeout 120 wine "$build/zubunpack-cli.exe" >/dev/null 2>&1)
  now=$(cd "$work/case" && cat DATA/*.idx DATA/*.zub | md5sum)
  if [ "$now" = "$old" ]; then cut_results+=" old"; elif [ "$now" = "$new" ]; then cut_results+=" new"; else cut_results+=" MIX"; fi
  [ -z "$(ls "$work/case/DATA" | grep -E 'zubnew|commit')" ] || cut_results+="+leftovers"
done
verdict "repack window ended at six moments, then the unpacker:$cut_results" test -n "$cut_results" -a "${cut_results//[^MIX+]/}" = ""

# At every density the font, the places inside and the window scale with
# the text height as measured (MS Sans Serif is 20 high from 168 dpi up): the
# same window, smaller or larger, no control over another or the status
# line. A second unpack over an edit there: its notes stay in a box until
# OK, the status line keeps a short form that fits.
kept_back="They are changes not yet repacked: to have them in the game, copy them back into place before the next repack."
for dpi in 96 120 144 168 192 240; do
  wine_set_dpi $dpi
  fresh --texts 2 --shapes 2 --size 40
  drive unpack-${dpi}dpi finish "$unpack" unpack "Z:\\tmp\\zubunpack-${dpi}dpi.bmp"
  drive repack-${dpi}dpi finish "$repack" repack - "Done!  The game's own archive set is kept in zub-original."
  printf 'my edit' > "$work/case/txt/T000001.txt"
  drive unpack-notes-${dpi}dpi notes "$unpack" unpack zubunpack "1 changed file kept in unpack-backup\\*|$kept_back" \
    "Done!  1 changed file kept in unpack-backup" "Z:\\tmp\\zubunpack-notes-${dpi}dpi.bmp"
  verdict "the edit at ${dpi} dpi is in the backup, the game's text back in txt" \
    bash -c "grep -q 'my edit' '$work'/case/unpack-backup/*/txt/T000001.txt && ! grep -q 'my edit' '$work/case/txt/T000001.txt'"
  for shot in zubunpack-${dpi}dpi zubunpack-notes-${dpi}dpi zubunpack-notes-${dpi}dpi.bmp.box; do
    [ -f "/tmp/$shot.bmp" ] && convert "/tmp/$shot.bmp" "$shots/${shot/.bmp./-}.png" && rm -f "/tmp/$shot.bmp"
  done
done
wine_set_dpi 120

# A game update over a repacked set: the next repack keeps it anew as the
# game's own, which changes what the restore puts back: the box says so.
fresh --texts 3 --shapes 2 --size 40
(cd "$work/case" && timeout 60 wine "$build/zubunpack-cli.exe" >/dev/null && printf 'mod' > txt/T000001.txt &&
  timeout 60 wine "$build/zubrepack-cli.exe" >/dev/null)
"$zubgen" "$work/case" --texts 3 --shapes 2 --size 40 --update 1 >/dev/null
(cd "$work/case" && timeout 60 wine "$build/zubunpack-cli.exe" >/dev/null)
updated=$(cd "$work/case" && cat DATA/*.idx DATA/*.zub | md5sum)
drive repack-kept-anew notes "$repack" repack zubrepack \
  "The archive set had changed since the last repack (a game update?): it is kept in zub-original as the game's own now." \
  "Done!  The changed set is kept anew as the game's own" "Z:\\tmp\\zubrepack-kept-anew.bmp"
for shot in zubrepack-kept-anew zubrepack-kept-anew.bmp.box; do
  [ -f "/tmp/$shot.bmp" ] && convert "/tmp/$shot.bmp" "$shots/${shot/.bmp./-}.png" && rm -f "/tmp/$shot.bmp"
done
verdict "the update is the kept set now" \
  test "$(cd "$work/case/zub-original" && cat DATA/*.idx DATA/*.zub | md5sum)" = "$updated"

# A game update over a modded set, both changing the same texts: the unpack
# carries the mod over and shows each conflict in the box that stays until
# OK; the modder's files stay, the update's versions are kept beside them.
fresh --texts 24 --shapes 2 --size 40
(cd "$work/case" && timeout 60 wine "$build/zubunpack-cli.exe" >/dev/null &&
  for f in txt/*.txt; do printf 'mine' > "$f"; done && timeout 60 wine "$build/zubrepack-cli.exe" >/dev/null)
"$zubgen" "$work/case" --texts 24 --shapes 2 --size 40 --update 1 >/dev/null
drive unpack-conflict notes "$unpack" unpack zubunpack \
  "*The game update was carried over: * conflict*: *|Conflict: txt\\T* was changed by you and by the update: your file stays in place; the update's version is in unpack-backup\\*\\update\\txt\\T*" \
  "Done!  *" "Z:\\tmp\\zubunpack-conflict.bmp"
for shot in zubunpack-conflict zubunpack-conflict.bmp.box; do
  [ -f "/tmp/$shot.bmp" ] && convert "/tmp/$shot.bmp" "$shots/${shot/.bmp./-}.png" && rm -f "/tmp/$shot.bmp"
done
verdict "the modder's texts stay, the update's versions are kept beside them" \
  bash -c "grep -qx mine '$work/case/txt/T000000.txt' && ls '$work'/case/unpack-backup/*/update/txt/*.txt >/dev/null"

# Folders in Cyrillic and Japanese letters, under the code pages 1252, 1251
# and 932: the messages name the folder in its letters (the ANSI calls give
# "?" for those outside the code page), and the jobs work there.
locales=$(mktemp -d /tmp/zublocales-XXXXXX)
for l in ru_RU ja_JP; do localedef -i $l -f UTF-8 "$locales/$l.UTF-8" >/dev/null 2>&1; done
# Wine reads the folders' names in the Unix locale's characters: UTF-8 in
# each.
for cp in 1252:C.UTF-8 1251:ru_RU.UTF-8 932:ja_JP.UTF-8; do
  lang=${cp#*:}; cp=${cp%%:*}
  if [ "$lang" != C.UTF-8 ] && [ ! -d "$locales/$lang" ]; then echo "info no $lang locale here: code page $cp not tried"; continue; fi
  wineserver -k >/dev/null 2>&1; timeout 10 wineserver -w >/dev/null 2>&1
  for folder in "Игры" "ゲーム"; do
    mkdir -p "$work/$folder/Leer"
    shown="Z:${work//\//\\}\\$folder\\Leer"
    DRIVE_ENV="LANG=$lang LC_ALL=$lang LOCPATH=$locales" DRIVE_IN="$work/$folder/Leer" drive "no-data-$cp-$folder" failure "$unpack" unpack \
      "Could not open ext.idx!|There is no DATA folder in $shown: start the program in the game's folder, the one that holds DATA." ""
    rm -rf "$work/$folder"; mkdir -p "$work/$folder"; "$zubgen" "$work/$folder/Zub" --texts 3 --shapes 2 --size 40 >/dev/null
    DRIVE_ENV="LANG=$lang LC_ALL=$lang LOCPATH=$locales" DRIVE_IN="$work/$folder/Zub" drive "unpack-$cp-$folder" finish "$unpack" unpack
    verdict "the unpack in $folder under code page $cp wrote its files" test -f "$work/$folder/Zub/txt/T000002.txt"
    rm -rf "$work/$folder"
  done
done
wineserver -k >/dev/null 2>&1; timeout 10 wineserver -w >/dev/null 2>&1
rm -rf "$locales"

# A set of 50,000 texts and 50,000 shapes: the repack window holds no more
# files open than any system gives, and goes through to "Done!" (unpacked
# by the Linux program: the same files, in a fraction of the time).
fresh --texts 50000 --shapes 50000 --size 40
(cd "$work/case" && "$(dirname "$zubgen")/zubunpack" >/dev/null)
sum=$(cd "$work/case" && cat DATA/*.idx DATA/*.zub | md5sum)
t0=$(date +%s)
DRIVE_TIMEOUT=960 drive big-repack watch "$repack" 900
echo "info the 50,000 + 50,000 repack window took $(( $(date +%s) - t0 )) s"
verdict "and gives the set back byte for byte" same_archive "$sum"

echo "window tests: $passed passed, $failed failed"
[ "$failed" = 0 ]
