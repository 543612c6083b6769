#!/usr/bin/env bash
# The decoder's speed and memory benchmark: a 20-minute, 48,000 Hz, 16-bit
# recording of 18 programs with noise between them, decoded by tapetone-decode
# and read by the floor (read_floor.c: libsndfile reads every sample as a float
# and sums them) in alternating runs.
# Usage: bench/decode/run.sh [RUNS]   (default 11 paired runs)
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-11}
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTAPETONE_TESTS=OFF >/dev/null
cmake --build build-bench -j2 --target tapetone tapetone-decode make_images decode_pairs \
  read_floor >/dev/null
out=$(mktemp -d /tmp/tapetone-decode-bench-XXXXXX)
trap 'rm -rf "$out"' EXIT

bench/decode/make_recording.sh build-bench "$out"
mkdir -p "$out/check"
found=$(build-bench/tapetone-decode -d "$out/check" "$out/recording.wav" | grep -c '  ok  ' || true)
echo "programs ok       $found of 18"
[ "$found" = 18 ] || { echo "decode_bench: not every program decoded" >&2; exit 1; }
build-bench/bench/decode/decode_pairs "$runs" "$out/images" build-bench/tapetone-decode \
  build-bench/bench/decode/read_floor "$out/recording.wav"

# Two recordings of the same tape, the second 3% fast, 6 dB quieter and at
# 44,100 Hz: heard in turn, each program's two copies merged into one image.
sox -V1 -R "$out/recording.wav" -r 44100 "$out/second.wav" speed 1.03 vol 0.5
# (The table shows a copy only where it changed the program: count the
# copies in each program's last JSON object.)
found=$(build-bench/tapetone-decode -n --json "$out/recording.wav" "$out/second.wav" |
  python3 -c 'import json, sys
last = {}
for line in sys.stdin:
    o = json.loads(line)
    last[o["program"]] = o
print(sum(len({c["recording"] for c in o["copies"]}) == 2 for o in last.values()))')
echo "two recordings    $found of 18 programs heard twice and merged"
[ "$found" = 18 ] || { echo "decode_bench: not every program merged" >&2; exit 1; }
build-bench/bench/decode/decode_pairs "$runs" "$out/images" build-bench/tapetone-decode \
  build-bench/bench/decode/read_floor "$out/recording.wav" "$out/second.wav"

# The same recording in stereo, the right channel 0.16 ms behind the left (a
# head's azimuth): heard as three tracks (left, right, their aligned sum),
# each program once; the floor reads the same stereo file.
sox -V1 -R "$out/recording.wav" "$out/stereo.wav" remix 1 1 delay 0 0.00016
found=$(build-bench/tapetone-decode -d "$out/check" "$out/stereo.wav" | grep -c '  ok  ' || true)
echo "stereo            $found of 18 programs ok, heard on three tracks"
[ "$found" = 18 ] || { echo "decode_bench: not every program decoded in stereo" >&2; exit 1; }
build-bench/bench/decode/decode_pairs "$runs:2.5" "$out/images" build-bench/tapetone-decode \
  build-bench/bench/decode/read_floor "$out/stereo.wav"
