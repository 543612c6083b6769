#!/usr/bin/env bash
# tapetone.exe on the largest image against the floor built for Windows (the
# same bytes put in memory and written in one request), both under wine, side by
# side. Each time includes wine's start of a process; a figure, not Windows'.
# Usage: bench/run-win.sh [RUNS]   (default 21 paired runs)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-21}
build=$PWD/build-win-bench
cmake -S . -B "$build" --toolchain cmake/mingw-w64-x86_64.cmake -DTAPETONE_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target tapetone floor >/dev/null
export WINEPREFIX=$build/wineprefix WINEDEBUG=-all
out=$(mktemp -d /tmp/tapetone-bench-XXXXXX)
trap 'wineserver -k 2>/dev/null || true; rm -rf "$out"' EXIT
wineboot -i >/dev/null 2>&1
wineserver -p || true  # one server for all runs
cd "$out"

# The largest image: name, address and length with every bit set, and the whole
# image buffer's payload 0xFF.
head -c 32768 /dev/zero | tr '\0' '\377' >largest.bin
wine "$build/tapetone.exe" largest.bin >/dev/null
bytes=$(stat -c %s largest.wav)

# Milliseconds of one run of the command.
ms() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}

t=() f=()
for ((k = 0; k < runs; k++)); do
  if ((k % 2 == 0)); then
    t+=("$(ms wine "$build/tapetone.exe" largest.bin)")
    f+=("$(ms wine "$build/bench/floor.exe" "$bytes" floor.out)")
  else
    f+=("$(ms wine "$build/bench/floor.exe" "$bytes" floor.out)")
    t+=("$(ms wine "$build/tapetone.exe" largest.bin)")
  fi
done
median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
mt=$(median "${t[@]}") mf=$(median "${f[@]}")
awk -v t="$mt" -v f="$mf" -v b="$bytes" -v n="$runs" 'BEGIN {
  printf "output            %d bytes, %d paired runs under wine\n", b, n
  printf "wall time median  tapetone.exe %.1f ms, floor.exe %.1f ms, ratio %.3f\n",
    t / 1000, f / 1000, t / f }'
