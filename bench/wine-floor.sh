#!/usr/bin/env bash
# The Windows repack and the Windows floor side by side under Wine, in turn,
# each after a sync, on sets our generator makes:
#   bench/wine-floor.sh WINDOWS_BUILD ZUBGEN [ROUNDS] [COUNT...]
# Each set is unpacked by the Linux program (the same files), repacked once
# by zubrepack-cli.exe (which keeps the game's own set) and copied for the
# floor, which works on a copy of its own.
# With ZUB_WINE_JOB=unpack it holds the first unpack instead:
# zubunpack-cli.exe and "floor.exe unpack", each in a fresh copy of the set
# that holds DATA alone (copied outside the time taken).
set -eu
build=$(cd "$1" && pwd); zubgen=$(realpath "$2"); rounds=${3:-5}; shift 3 || shift $#
counts=("${@:-2000 10000}")
job=${ZUB_WINE_JOB:-repack}
export WINEDEBUG=-all WINEPREFIX=$(mktemp -d /tmp/zubwinebench-XXXXXX)
work=$(mktemp -d /tmp/zubwinesets-XXXXXX)
trap 'wineserver -k 2>/dev/null; rm -rf "$WINEPREFIX" "$work"' EXIT
wineboot -i >/dev/null 2>&1 || true
wineserver -p 2>/dev/null || true  # keep one server for every run
for count in ${counts[@]}; do
  d=$work/set$count
  "$zubgen" "$d" --texts $((count / 2)) --shapes $((count - count / 2)) --size 2048 >/dev/null
  if [ "$job" = repack ]; then
    (cd "$d" && "$(dirname "$zubgen")/zubunpack" >/dev/null && wine "$build/zubrepack-cli.exe" >/dev/null)
    cp -a "$d" "$d-floor"
  fi
  for i in $(seq "$rounds"); do
    if [ "$job" = unpack ]; then
      rm -rf "$d-tool" "$d-floor"; cp -a "$d" "$d-tool"; cp -a "$d" "$d-floor"
      sync; s=$(date +%s%N); (cd "$d-tool" && wine "$build/zubunpack-cli.exe" >/dev/null); a=$(($(date +%s%N) - s))
      sync; s=$(date +%s%N); (cd "$d-floor" && wine "$build/floor.exe" unpack .); b=$(($(date +%s%N) - s))
    else
      sync; s=$(date +%s%N); (cd "$d" && wine "$build/zubrepack-cli.exe" >/dev/null); a=$(($(date +%s%N) - s))
      sync; s=$(date +%s%N); (cd "$d-floor" && wine "$build/floor.exe" repack .); b=$(($(date +%s%N) - s))
    fi
    echo "$a $b"
  done | python3 -c '
import statistics, sys
runs = [tuple(map(int, line.split())) for line in sys.stdin]
tool, floor = (statistics.median(r[i] for r in runs) / 1e9 for i in (0, 1))
ratio = statistics.median(a / b for a, b in runs)
print(f"'"$count"' members under Wine: zub'"$job"'-cli.exe {tool:.2f} s, floor.exe '"$job"' {floor:.2f} s, ratio {ratio:.2f}")'
  rm -rf "$d" "$d-tool" "$d-floor"
done
