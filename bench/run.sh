#!/usr/bin/env bash
# The speed and memory benchmark: tapetone on the largest image against the floor
# (the same bytes put in memory and written in one request), side by side.
# Usage: bench/run.sh [RUNS]   (default 31 paired runs)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-31}
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTAPETONE_TESTS=OFF >/dev/null
cmake --build build-bench -j2 >/dev/null
out=$(mktemp -d /tmp/tapetone-bench-XXXXXX)
trap 'rm -rf "$out"' EXIT

build-bench/bench/pairs "$runs" "$out" build-bench/tapetone build-bench/bench/floor
bytes=$(stat -c %s "$out/largest.wav")

instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
if command -v valgrind >/dev/null; then
  ti=$(instructions build-bench/tapetone "$out/largest.bin")
  fi=$(instructions build-bench/bench/floor "$bytes" "$out/floor.out")
  awk -v t="$ti" -v f="$fi" -v b="$bytes" 'BEGIN {
    printf "instructions      tapetone %d (%.3f per output byte; limit 1.0), floor %d (%.3f)\n",
      t, t / b, f, f / b }'
fi
build-bench/bench/tapetone_bench --benchmark_min_time=0.5 2>/dev/null | grep -E '^BM_'
