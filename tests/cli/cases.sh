# The end-to-end cases, sourced by run_cli_tests.sh.

# Arguments: help and version exit 0, anything else 2; none touches a file.
fresh --texts 1 --shapes 1
expect_status=0; expect_err=""
help_heading() { run "$1" --help | head -1; }
expect_out="Usage: zubunpack [--help | --version]"; check "unpack --help" help_heading zubunpack
expect_out="zubunpack 1.0.0"; check "unpack --version" run zubunpack --version
expect_status=2; expect_out=""
expect_err=$(run zubunpack --help 2>/dev/null | tr -d '\r')
check "unpack with an argument" run zubunpack extra
check "unpack with two arguments" run zubunpack --help --version
no_files "arguments touch no file"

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
expect_status=1; expect_err="ERROR: Could not open txt.zub!"
expect_out='Unpacking...shp\S000000.shp
[shp] 100%'
check "unpack failure" run zubunpack
