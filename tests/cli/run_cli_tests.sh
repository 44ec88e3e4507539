#!/usr/bin/env bash
# End-to-end runs of the built programs in plain mode: output, files and exit
# status. Usage: run_cli_tests.sh PROGRAM_DIR native|windows ZUBGEN
#   windows: runs PROGRAM_DIR/zub*.exe under Wine in a prefix of its own.
set -u
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../wine/session.sh"
[ "${2:-}" = windows ] && wine_unrandomized "$0" "$@"
dir=$(cd "$1" && pwd); mode=$2; zubgen=$(realpath "$3")
scratch=$(mktemp -d)
passed=0; failed=0
trap 'wine_session_stop; rm -rf "$scratch"' EXIT

if [ "$mode" = windows ]; then
  wine_session_start 96 || exit 1
  run() { local prog=$1; shift; timeout 60 wine "$dir/$prog-cli.exe" "$@"; }
else
  run() { local prog=$1; shift; timeout 60 "$dir/$prog" "$@"; }
fi

# check NAME COMMAND...: runs in a fresh folder made by the case's setup
# function; compares exit status, stdout and stderr with the expectations.
expect_status=0; expect_out=""; expect_err=""
check() {
  local name=$1; shift
  local out err status
  out=$("$@" 2>"$scratch/err" | tr -d '\r'; exit "${PIPESTATUS[0]}"); status=$?
  err=$(tr -d '\r' <"$scratch/err")
  local problems=""
  [ "$status" = "$expect_status" ] || problems+=" status $status (want $expect_status)"
  [ "$out" = "$expect_out" ] || problems+=$'\n--- stdout:\n'"$out"$'\n--- wanted:\n'"$expect_out"
  [ "$err" = "$expect_err" ] || problems+=$'\n--- stderr:\n'"$err"$'\n--- wanted:\n'"$expect_err"
  if [ -z "$problems" ]; then passed=$((passed + 1)); echo "ok   $name";
  else failed=$((failed + 1)); echo "FAIL $name:$problems"; fi
}
file_is() {  # file_is NAME PATH EXPECTED-CONTENT
  if [ "$(cat "$2" 2>/dev/null | tr -d '\r')" = "$3" ]; then passed=$((passed + 1)); echo "ok   $1";
  else failed=$((failed + 1)); echo "FAIL $1: $2 holds '$(cat "$2" 2>/dev/null)'"; fi
}
no_files() {  # no_files NAME: the working folder holds nothing but DATA
  local extra; extra=$(ls -A | grep -v '^DATA$')
  if [ -z "$extra" ]; then passed=$((passed + 1)); echo "ok   $1";
  else failed=$((failed + 1)); echo "FAIL $1: left $extra"; fi
}
fresh() { rm -rf "$scratch/work"; mkdir -p "$scratch/work"; cd "$scratch/work" || exit 1; "$zubgen" . "$@" >/dev/null; }

source "$here/cases.sh"

echo "cli ($mode): $passed passed, $failed failed"
[ "$failed" = 0 ]
