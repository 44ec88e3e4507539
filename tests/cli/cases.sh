# The end-to-end cases, sourced by run_cli_tests.sh.

# Under Wine a program starts without address randomization
# (wine_unrandomized, tests/wine/session.sh): with it, now and then a start
# ends at once with status 1 and nothing said.
if [ "$mode" = windows ]; then
  wine cmd /c 'ping -n 3 127.0.0.1 >nul' >/dev/null 2>&1 &
  probe=$!
  for _ in $(seq 50); do case $(readlink "/proc/$probe/exe") in *wine*) break ;; esac; sleep 0.05; done
  if [[ $(readlink "/proc/$probe/exe") = *wine* ]] && wine_is_unrandomized "$probe"; then
    passed=$((passed + 1)); echo "ok   Wine starts programs without address randomization"
  else failed=$((failed + 1)); echo "FAIL Wine started $(readlink "/proc/$probe/exe") with personality $(cat "/proc/$probe/personality")"; fi
  wait "$probe"
fi

# Arguments: help and version exit 0; a usage error says what was wrong in
# getopt's words and exits 2; none touches a file.
fresh --texts 1 --shapes 1
expect_status=0; expect_err=""
help_heading() { run "$1" "${2:---help}" | head -1; }
help_options() { run "$1" --help | grep -E '^  (-|    --)' | cut -c1-22 | sed 's/ *$//'; }
help_example() { run "$1" --help | grep -F -- ' -C ~/'; }
version_lines() { run "$1" --version | grep -E '^(Copyright|License)' | cut -d' ' -f1; }
for prog in zubunpack zubrepack zubrestore; do
  expect_status=0; expect_err=""
  expect_out="Usage: $prog [OPTION]..."; check "$prog --help" help_heading $prog
  check "$prog -h" help_heading $prog -h
  check "$prog --he (an abbreviation)" help_heading $prog --he
  expect_out="  -C, --directory=DIR
  -q, --quiet
  -h, --help
      --version"; check "$prog --help lists every option" help_options $prog
  expect_out="  $prog -C ~/.steam/steam/steamapps/common/GAME"; check "$prog --help: the Steam example" help_example $prog
  expect_out="$prog (zubtools) 1.0.0"; check "$prog --version" help_heading $prog --version
  expect_out=$'Copyright\nLicense:'; check "$prog --version: copyright and licence" version_lines $prog
  expect_status=2; expect_out=""
  try="Try '$prog --help' for more information."
  expect_err="$prog: invalid option -- 'x'"$'\n'"$try"; check "$prog -x" run $prog -x
  check "$prog -qx (bundled)" run $prog -qx
  expect_err="$prog: unrecognized option '--bogus'"$'\n'"$try"; check "$prog --bogus" run $prog --bogus
  expect_err="$prog: option '--help' doesn't allow an argument"$'\n'"$try"; check "$prog --help=no" run $prog --help=no
  expect_err="$prog: option '--quiet' doesn't allow an argument"$'\n'"$try"; check "$prog --qu=1" run $prog --qu=1
  expect_err="$prog: extra operand 'extra'"$'\n'"$try"; check "$prog with an operand" run $prog extra
  expect_err="$prog: option requires an argument -- 'C'"$'\n'"$try"; check "$prog -C without a folder" run $prog -C
  check "$prog -qC without a folder" run $prog -qC
  expect_err="$prog: option '--directory' requires an argument"$'\n'"$try"
  check "$prog --directory without a folder" run $prog --directory
  expect_err="$prog: cannot change to directory 'missing': No such file or directory"$'\n'"$try"
  check "$prog -C a missing folder" run $prog -C missing
  check "$prog --directory=a missing folder" run $prog --directory=missing
  check "$prog --dir missing (an abbreviation)" run $prog --dir missing
  check "$prog -qCmissing (bundled)" run $prog -qCmissing
done
no_files "arguments touch no file"

# Output that cannot be written is an error, as with GNU tools: status 1
# and the reason, for help and version as for a job.
# (Wine gives the C runtime another reason than ENOSPC: the reason is not
# compared there.)
to_full() {
  "$@" 2>"$scratch/full" >/dev/full; local status=$?
  if [ "$mode" = windows ]; then cut -d: -f1-2 "$scratch/full" >&2; else cat "$scratch/full" >&2; fi
  return $status
}
full_error() { if [ "$mode" = windows ]; then echo "$1: write error"; else echo "$1: write error: No space left on device"; fi; }
if [ -w /dev/full ]; then
  expect_out=""
  for prog in zubunpack zubrepack zubrestore; do
    expect_status=1; expect_err=$(full_error $prog)
    check "$prog --help >/dev/full" to_full run $prog --help
    check "$prog --version >/dev/full" to_full run $prog --version
  done
fi

# -C DIR runs in DIR as if started there: the same run, from its parent.
fresh --texts 1 --shapes 1
mkdir game && mv DATA game/
expect_status=0; expect_err=""
expect_out='Unpacking...shp\S000000.shp
[shp] 100%
Unpacking...txt\T000000.txt
[txt] 100%
Done!'
check "unpack -C game" run zubunpack -C game
check "unpack --directory=game" run zubunpack --directory=game
if [ -f game/shplist.txt ] && [ ! -e shplist.txt ]; then passed=$((passed + 1)); echo "ok   -C writes in the folder it names";
else failed=$((failed + 1)); echo "FAIL -C wrote outside the folder it names"; fi

# A whole run in plain mode.
fresh --texts 2 --shapes 3 --size 10
expect_status=0; expect_err=""
expect_out='Unpacking...shp\S000000.shp
[shp] 33%
Unpacking...shp\S000001.shp
[shp] 66%
Unpacking...shp\S000002.shp
[shp] 100%
Unpacking...txt\T000000.txt
[txt] 50%
Unpacking...txt\T000001.txt
[txt] 100%
Done!'
check "unpack plain run" run zubunpack
file_is "unpack writes the shape list" shplist.txt $'S000000\nS000001\nS000002'
file_is "unpack writes the text list" txtlist.txt $'T000000\nT000001'
if [ -f shp/S000002.shp ] && [ -f txt/T000001.txt ]; then passed=$((passed + 1)); echo "ok   unpack member files";
else failed=$((failed + 1)); echo "FAIL unpack member files: $(ls -R)"; fi

# A failed job: the message on stderr after the program's name, status 1,
# what was done on stdout; with -q only the message.
fresh --texts 2 --shapes 1 --size 10
rm DATA/txt.zub
expect_status=1; expect_err="zubunpack: Could not open txt.zub!
The file is not there."
expect_out='Unpacking...shp\S000000.shp
[shp] 100%'
check "unpack failure" run zubunpack
expect_out=""
check "unpack -q failure" run zubunpack -q
check "unpack --quiet failure" run zubunpack --quiet

# Repack after an edit: plain lines, status 0, the change is in the blob.
fresh --texts 2 --shapes 2 --size 10
run zubunpack >/dev/null
cp DATA/txt.zub "$scratch/txt.before"
printf 'edited' > txt/T000001.txt
expect_status=0; expect_err=""
expect_out='Checking the lists and files...
[txt] 0/18
Repacking...txt\T000000.txt
[txt] 9/18
Repacking...txt\T000001.txt
[txt] 18/18
Repacking...shp\S000000.shp
[shp] 50%
Repacking...shp\S000001.shp
[shp] 100%
Done!'
expect_err="The game's own archive set is kept in zub-original."
check "repack plain run (the note on stderr)" run zubrepack
if grep -q edited DATA/txt.zub && ! cmp -s DATA/txt.zub "$scratch/txt.before"; then
  passed=$((passed + 1)); echo "ok   repack packs the edit"
else failed=$((failed + 1)); echo "FAIL repack packs the edit"; fi

# The restore: the game's own set back, the edit still among the loose files.
expect_status=0; expect_err=""
expect_out="Restoring the game's own archive set...
[shp] 25%
[shp] 50%
[shp] 75%
[shp] 100%
[txt] 25%
[txt] 50%
[txt] 75%
[txt] 100%
Done!"
check "restore plain run" run zubrestore
if cmp -s DATA/txt.zub "$scratch/txt.before" && grep -q edited txt/T000001.txt; then
  passed=$((passed + 1)); echo "ok   restore puts the game's own set back, loose files as they were"
else failed=$((failed + 1)); echo "FAIL restore"; fi
run zubrepack >/dev/null 2>&1

# A refused repack: message, status 1, archive set untouched.
rm txt/T000000.txt
sum_before=$(cat DATA/* | md5sum)
expect_status=1; expect_out="Checking the lists and files..."; expect_err='zubrepack: Could not open txt file!
txt\T000000.txt
The file is not there.'
check "repack refusal" run zubrepack
if [ "$(cat DATA/* | md5sum)" = "$sum_before" ]; then passed=$((passed + 1)); echo "ok   refusal leaves DATA as it was";
else failed=$((failed + 1)); echo "FAIL refusal changed DATA"; fi

# Nothing kept yet: the restore says so, status 1, nothing touched.
fresh --texts 1 --shapes 1
expect_status=1; expect_out="Restoring the game's own archive set..."
expect_err="zubrestore: There is nothing to restore: no game's own archive set is kept here.
The first zubrepack in this folder keeps it in zub-original."
check "restore with nothing kept" run zubrestore
no_files "a refused restore touches no file"

# Output that nobody reads to the end (a pipe closed early) does not stop
# the job halfway: it finishes, with status 0.
# Enough members to run past the first flush of the output (Wine makes
# files a hundred times slower).
many=20000; [ "$mode" = windows ] && many=1000
fresh --texts $many --shapes 4 --size 10
run zubunpack >/dev/null
printf 'changed' > txt/T000999.txt
run zubrepack 2>/dev/null | head -c 10 >/dev/null; status=${PIPESTATUS[0]}
if [ "$status" = 0 ] && grep -q changed DATA/txt.zub; then passed=$((passed + 1)); echo "ok   repack into a pipe closed early still finishes";
else failed=$((failed + 1)); echo "FAIL repack into a closed pipe: status $status"; fi

# A second unpack over an edit: the edit is moved to the backup folder first,
# a note on stderr says so (past >/dev/null and -q), in the platform's
# spelling of the folder, and an unchanged file stays as it is.
sep='/'; [ "$mode" = windows ] && sep='\'
for quiet in "" -q; do
  fresh --texts 3 --shapes 1 --size 10
  run zubunpack >/dev/null
  printf 'my edit' > txt/T000001.txt
  err=$(run zubunpack $quiet 2>&1 >/dev/null | tr -d '\r'); status=${PIPESTATUS[0]}
  kept=$(sed -n 's/^1 changed file kept in \(unpack-backup[\\/][0-9-]*\)$/\1/p' <<<"$err")
  if [ "$status" = 0 ] && [ "${kept:13:1}" = "$sep" ] && [ "$(sed -n 2p <<<"$err")" = "They are changes not yet repacked: to have them in the game, copy them back into place before the next repack." ] &&
     [ "$(cat "${kept//\\//}/txt/T000001.txt" 2>/dev/null)" = "my edit" ] && ! grep -q 'my edit' txt/T000001.txt; then
    passed=$((passed + 1)); echo "ok   second unpack $quiet keeps an edit in $kept and says so on stderr"
  else failed=$((failed + 1)); echo "FAIL second unpack $quiet: status $status, stderr '$err'"; fi
done

# -q: nothing but notes; the job is the same.
fresh --texts 2 --shapes 2 --size 10
expect_status=0; expect_out=""; expect_err=""
check "unpack -q says nothing" run zubunpack -q
printf 'edited' > txt/T000001.txt
expect_err="The game's own archive set is kept in zub-original."
check "repack -q says only the note" run zubrepack -q
if grep -q edited DATA/txt.zub; then passed=$((passed + 1)); echo "ok   repack -q packs the edit";
else failed=$((failed + 1)); echo "FAIL repack -q packs the edit"; fi
expect_err=""
check "restore --quiet says nothing" run zubrestore --quiet

# A job whose progress cannot be written: it does its work, then says what
# was lost, status 1.
if [ -w /dev/full ]; then
  fresh --texts 2 --shapes 1 --size 10
  expect_status=1; expect_out=""; expect_err=$(full_error zubunpack)
  check "unpack >/dev/full" to_full run zubunpack
  file_is "unpack >/dev/full still writes the list" txtlist.txt $'T000000\nT000001'
fi

# On a terminal of its own (script makes one, of the kind and width asked):
# plain lines where the terminal is dumb or unknown; otherwise the panel, each
# line cut to the width; a note or an error after the panel is cleared,
# never between two copies of it.
if [ "$mode" = native ] && command -v script >/dev/null; then
  on_terminal() {  # on_terminal TERM COLUMNS PROGRAM ARGS...
    local term=$1 cols=$2; shift 2
    TERM=$term script -qec "stty cols $cols rows 24; $(printf '%q ' "$dir/$1" "${@:2}")" /dev/null </dev/null
  }
  esc=$'\e'
  plain='Unpacking...shp\S000000.shp
[shp] 100%
Unpacking...txt\T000000.txt
[txt] 50%
Unpacking...txt\T000001.txt
[txt] 100%
Done!'
  for term in dumb unknown-kind; do
    fresh --texts 2 --shapes 1 --size 10
    out=$(on_terminal $term 80 zubunpack | tr -d '\r')
    if [ "$out" = "$plain" ]; then passed=$((passed + 1)); echo "ok   TERM=$term: plain lines, no escape";
    else failed=$((failed + 1)); echo "FAIL TERM=$term: $(cat -v <<<"$out")"; fi
  done

  # What a terminal shows of the output: escapes gone, each redraw's lines.
  shown_lines() { sed "s/$esc\[[0-9]*[A-Za-z]//g" | tr '\r' '\n' | grep -v '^$'; }
  for cols in 40 24; do
    fresh --texts 2 --shapes 1 --size 10
    out=$(on_terminal xterm $cols zubunpack)
    longest=$(shown_lines <<<"$out" | awk '{ if (length($0) > n) n = length($0) } END { print n + 0 }')
    last=$(shown_lines <<<"$out" | tail -6 | tr '\n' '|')
    if [[ "$out" == *"$esc[6A"* ]] && [ "$longest" -lt "$cols" ] && [[ "$last" == *"] 100%|"*"] 100%|Done!|" ]]; then
      passed=$((passed + 1)); echo "ok   a terminal of $cols columns: the panel in lines of $longest at most"
    else failed=$((failed + 1)); echo "FAIL a terminal of $cols columns: longest $longest, last '$last'"; fi
  done

  fresh --texts 2 --shapes 1 --size 10
  rm DATA/txt.zub
  out=$(on_terminal xterm 80 zubunpack)
  want="$esc[6A"$'\r'"$esc[Jzubunpack: Could not open txt.zub!"$'\r\n'"The file is not there."$'\r'  # $(...) drops the last \n
  if [[ "$out" == *"$want" ]]; then  # the message last: no panel after it
    passed=$((passed + 1)); echo "ok   an error on a terminal comes after the panel is cleared"
  else failed=$((failed + 1)); echo "FAIL an error on a terminal: $(cat -v <<<"$out" | tail -5)"; fi

  fresh --texts 2 --shapes 1 --size 10
  run zubunpack >/dev/null
  out=$(on_terminal xterm 80 zubrepack)
  note="The game's own archive set is kept in zub-original."
  after=${out##*"$note"}
  if [[ "$out" == *"$esc[6A"$'\r'"$esc[J$note"$'\r\n'* ]] && [[ "$after" == *"Zub repacker"*"Done!"* ]]; then
    passed=$((passed + 1)); echo "ok   a note on a terminal: the panel makes way and is drawn again below it"
  else failed=$((failed + 1)); echo "FAIL a note on a terminal: $(cat -v <<<"$out" | tail -9)"; fi

  # The terminal made narrower while the panel is drawn (SIGWINCH): it is
  # drawn again at once, what the old width left below it cleared, each line
  # cut to the new width.
  fresh --texts 30000 --shapes 10 --size 10
  out=$(python3 "$here/resize_panel.py" 30 "$dir/zubunpack" | tr '\r' '\n'); status=$?
  after=${out#*"$esc[J"}
  longest=$(shown_lines <<<"$after" | awk '{ if (length($0) > n) n = length($0) } END { print n + 0 }')
  if [ "$status" = 77 ]; then echo "skip a resized terminal: the unpack was done before the resize"
  elif [ "$status" = 0 ] && [ "$after" != "$out" ] && [ "$longest" -lt 30 ] && [ "$(shown_lines <<<"$after" | tail -1)" = "Done!" ]; then
    passed=$((passed + 1)); echo "ok   a terminal made narrower: the panel drawn again in lines of $longest at most"
  else failed=$((failed + 1)); echo "FAIL a terminal made narrower: status $status, longest $longest after the resize"; fi

  fresh --texts 2 --shapes 1 --size 10
  out=$(on_terminal xterm 80 zubunpack -q)
  if [ -z "$out" ]; then passed=$((passed + 1)); echo "ok   -q on a terminal: no panel";
  else failed=$((failed + 1)); echo "FAIL -q on a terminal: $(cat -v <<<"$out")"; fi
fi

# A list saved as UTF-8 without a mark, as Notepad saves it today: a name
# beyond ASCII reads as the letters it spells where only that file exists,
# and the index gets the name in the game's characters (T\xC4XT).
fresh --texts 2 --shapes 1 --size 10
run zubunpack >/dev/null
printf 'T\xc3\x84XT\r\n' >> txtlist.txt
printf 'a text of its own' > "txt/TÄXT.txt"
run zubrepack >"$scratch/out" 2>&1; status=$?
if [ "$status" = 0 ] && LC_ALL=C grep -q $'T\xc4XT\0' DATA/zubdata.idx && grep -q 'a text of its own' DATA/txt.zub; then
  passed=$((passed + 1)); echo "ok   a UTF-8 list without a mark names the file its letters spell"
else failed=$((failed + 1)); echo "FAIL a UTF-8 list without a mark: status $status, $(tr -d '\r' <"$scratch/out" | tail -3)"; fi

# An unpack cut off after its record, whose new folder another program holds
# (as its working folder): on Windows the next start cannot put it in place,
# names it and says what to do, and nothing is lost; once the folder is let
# go, the next start finishes it. (On Linux a held folder is renamed.)
if [ "$mode" = windows ]; then
  fresh --texts 3 --shapes 2 --size 10
  run zubunpack >/dev/null
  want=$(cat txt/T000001.txt)
  mv txt txt.zubnew && : > zubunpack.unfinished
  python3 -c "
import zlib
body = 'zubunpack commit 1\nfolder txt\n'
open('zubunpack.commit', 'w', newline='').write(body + 'crc32 %08x\n' % zlib.crc32(body.encode()))"
  wine cmd /c 'cd /d txt.zubnew && echo held> ..\held.txt && ping -n 6 127.0.0.1 >nul' >/dev/null 2>&1 &
  holder=$!
  for _ in $(seq 100); do [ -e held.txt ] && break; sleep 0.2; done
  expect_status=1; expect_out="Finishing the interrupted unpack..."
  expect_err="zubunpack: Could not write txt!
txt.zubnew
It is in use by another program: close that program and try again.
Nothing is lost: once that is put right, run zubunpack again, which finishes the unpack."
  check "a held new folder is named, and nothing is lost" run zubunpack
  file_is "its files still there" txt.zubnew/T000001.txt "$want"
  wait "$holder"
  run zubunpack >/dev/null; status=$?
  if [ "$status" = 0 ] && [ ! -e txt.zubnew ] && [ ! -e zubunpack.commit ] && [ ! -e zubunpack.unfinished ] &&
     [ "$(cat txt/T000001.txt)" = "$want" ]; then passed=$((passed + 1)); echo "ok   let go, the next start finishes it"
  else failed=$((failed + 1)); echo "FAIL let go: status $status, $(ls)"; fi
fi

# Links where the tools write (docs/links.md), as a modder's folder or a
# planted one may hold them. Under Wine a Unix link to a folder is a reparse
# point, as a junction is on Windows, and a hard link a second name of one
# file; Wine 8 makes no junction of its own.
# plant_case NAME TOOL STATUS ERR SETUP: in a folder unpacked once (an edit
# after it), SETUP plants a link to $outside; TOOL must end with STATUS (and
# say ERR, where one is given), and leave everything in $outside as it was.
outside="$scratch/outside"
plant_case() {
  local name=$1 tool=$2 want_status=$3 want_err=$4 setup=$5
  fresh --texts 3 --shapes 2 --size 10
  run zubunpack >/dev/null
  printf 'my edit' > txt/T000001.txt
  rm -rf "$outside"; mkdir -p "$outside/folder"; printf 'bytes of a file elsewhere' > "$outside/victim"
  $setup
  local before; before=$(cd "$outside" && find . -printf '%p %s\n' | sort; cat victim)
  local err status
  run "$tool" >/dev/null 2>"$scratch/err"; status=$?
  err=$(tr -d '\r' <"$scratch/err")
  local after; after=$(cd "$outside" && find . -printf '%p %s\n' | sort; cat victim)
  # A job that goes through may say notes on stderr: only a refusal's text is compared.
  if [ "$status" = "$want_status" ] && { [ -z "$want_err" ] || [ "$err" = "$want_err" ]; } && [ "$after" = "$before" ]; then
    passed=$((passed + 1)); echo "ok   $name"
  else failed=$((failed + 1)); echo "FAIL $name: status $status, stderr '$err', outside changed: $([ "$after" = "$before" ] && echo no || echo yes)"; fi
}
refused() { echo "$1: $2 is a link to another folder: the tools write only inside the game's folder; make $2 a folder of its own."; }
link_txt() { rm -rf txt; ln -s "$outside/folder" txt; }
link_backup() { ln -s "$outside/folder" unpack-backup; }
link_kept() { ln -s "$outside/folder" zub-original; }
link_kept_data() { mkdir zub-original; ln -s "$outside/folder" zub-original/DATA; }
second_name() { rm -f "$1"; ln "$outside/victim" "$1"; }
plant_case "txt a link: the unpack refuses" zubunpack 1 "$(refused zubunpack txt)" link_txt
plant_case "unpack-backup a link: the second unpack refuses" zubunpack 1 "$(refused zubunpack unpack-backup)" link_backup
plant_case "zub-original a link: the repack refuses" zubrepack 1 "$(refused zubrepack zub-original)" link_kept
plant_case "zub-original\\DATA a link: the repack refuses" zubrepack 1 "$(refused zubrepack 'zub-original\DATA')" link_kept_data
plant_case "the mark a second name of a file elsewhere: made anew" zubunpack 0 "" "second_name zubunpack.unfinished"
plant_case "temp.bin a second name of a file elsewhere: made anew" zubrepack 0 "" "second_name temp.bin"
plant_case "the commit record a second name of a file elsewhere: removed by name" zubrepack 0 "" \
  "second_name DATA/zubrepack.commit"
