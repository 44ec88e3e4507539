# The end-to-end cases, sourced by run_cli_tests.sh.

# Arguments: help and version exit 0; a usage error says what was wrong in
# the manner of GNU tools and exits 2; none touches a file.
fresh --texts 1 --shapes 1
expect_status=0; expect_err=""
help_heading() { run "$1" --help | head -1; }
for prog in zubunpack zubrepack zubrestore; do
  expect_status=0; expect_err=""
  expect_out="Usage: $prog [-C DIR] [--help | --version]"; check "$prog --help" help_heading $prog
  expect_out="$prog 1.0.0"; check "$prog --version" run $prog --version
  expect_status=2; expect_out=""
  try="Try '$prog --help' for more information."
  expect_err="$prog: unrecognized option '-x'"$'\n'"$try"; check "$prog -x" run $prog -x
  expect_err="$prog: unrecognized option '--help=no'"$'\n'"$try"; check "$prog --help=no" run $prog --help=no
  expect_err="$prog: extra operand 'extra'"$'\n'"$try"; check "$prog with an operand" run $prog extra
  expect_err="$prog: option requires an argument -- 'C'"$'\n'"$try"; check "$prog -C without a folder" run $prog -C
  expect_err="$prog: cannot change to directory 'missing': No such file or directory"$'\n'"$try"
  check "$prog -C a missing folder" run $prog -C missing
  check "$prog --directory=a missing folder" run $prog --directory=missing
done
no_files "arguments touch no file"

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

# A failed job: the message on stderr, status 1, what was done on stdout.
fresh --texts 2 --shapes 1 --size 10
rm DATA/txt.zub
expect_status=1; expect_err="ERROR: Could not open txt.zub!
The file is not there."
expect_out='Unpacking...shp\S000000.shp
[shp] 100%'
check "unpack failure" run zubunpack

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
'"The game's own archive set is kept in zub-original."'
Done!'
check "repack plain run" run zubrepack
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
run zubrepack >/dev/null

# A refused repack: message, status 1, archive set untouched.
rm txt/T000000.txt
sum_before=$(cat DATA/* | md5sum)
expect_status=1; expect_out="Checking the lists and files..."; expect_err='ERROR: Could not open txt file!
txt\T000000.txt
The file is not there.'
check "repack refusal" run zubrepack
if [ "$(cat DATA/* | md5sum)" = "$sum_before" ]; then passed=$((passed + 1)); echo "ok   refusal leaves DATA as it was";
else failed=$((failed + 1)); echo "FAIL refusal changed DATA"; fi

# Nothing kept yet: the restore says so, status 1, nothing touched.
fresh --texts 1 --shapes 1
expect_status=1; expect_out="Restoring the game's own archive set..."
expect_err="ERROR: There is nothing to restore: no game's own archive set is kept here.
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
run zubrepack | head -c 10 >/dev/null; status=${PIPESTATUS[0]}
if [ "$status" = 0 ] && grep -q changed DATA/txt.zub; then passed=$((passed + 1)); echo "ok   repack into a pipe closed early still finishes";
else failed=$((failed + 1)); echo "FAIL repack into a closed pipe: status $status"; fi

# A second unpack over an edit: the edit is moved to the backup folder first,
# the line before "Done!" says so, and an unchanged file stays as it is.
fresh --texts 3 --shapes 1 --size 10
run zubunpack >/dev/null
printf 'my edit' > txt/T000001.txt
out=$(run zubunpack | tr -d '\r'); status=$?
kept=$(sed -n 's/^1 changed file kept in \(unpack-backup\\[0-9-]*\)$/\1/p' <<<"$out")
if [ "$status" = 0 ] && [ -n "$kept" ] && [ "$(tail -1 <<<"$out")" = "Done!" ] &&
   [ "$(cat "${kept//\\//}/txt/T000001.txt" 2>/dev/null)" = "my edit" ] && ! grep -q 'my edit' txt/T000001.txt; then
  passed=$((passed + 1)); echo "ok   second unpack keeps an edit in $kept"
else failed=$((failed + 1)); echo "FAIL second unpack: status $status, out '$out'"; fi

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
