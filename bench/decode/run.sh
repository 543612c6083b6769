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

build-bench/bench/decode/make_images "$out"
parts=()
total=0
for p in $(seq -w 0 17); do
  build-bench/tapetone "$out/prog$p.bin" >/dev/null
  sox -V1 "$out/prog$p.wav" -r 48000 -b 16 "$out/prog$p.48k.wav" vol 0.7
  parts+=("$out/prog$p.48k.wav" "$out/noise$p.wav")
  total=$(awk -v t="$total" -v d="$(soxi -D "$out/prog$p.48k.wav")" 'BEGIN { print t + d }')
done
gap=$(awk -v t="$total" 'BEGIN { printf "%.3f", (1200 - t) / 18 }')
for p in $(seq -w 0 17); do
  sox -V1 -n -r 48000 -b 16 -c 1 "$out/noise$p.wav" synth "$gap" whitenoise vol 0.05
done
sox -V1 "${parts[@]}" "$out/recording.wav"
echo "recording         $(soxi -D "$out/recording.wav") s, 48,000 Hz, 16-bit, 18 programs, ${gap} s of noise after each"
mkdir -p "$out/check"
found=$(build-bench/tapetone-decode -d "$out/check" "$out/recording.wav" | grep -c '  ok  ' || true)
echo "programs ok       $found of 18"
[ "$found" = 18 ] || { echo "decode_bench: not every program decoded" >&2; exit 1; }
build-bench/bench/decode/decode_pairs "$runs" "$out/images" build-bench/tapetone-decode \
  build-bench/bench/decode/read_floor "$out/recording.wav"

# Two recordings of the same tape, the second 3% fast, 6 dB quieter and at
# 44,100 Hz: heard in turn, each program's two copies merged into one image.
sox -V1 -R "$out/recording.wav" -r 44100 "$out/second.wav" speed 1.03 vol 0.5
found=$(build-bench/tapetone-decode -n "$out/recording.wav" "$out/second.wav" |
  grep -c '^ *2 copies, the first in ' || true)
echo "two recordings    $found of 18 programs heard twice and merged"
[ "$found" = 18 ] || { echo "decode_bench: not every program merged" >&2; exit 1; }
build-bench/bench/decode/decode_pairs "$runs" "$out/images" build-bench/tapetone-decode \
  build-bench/bench/decode/read_floor "$out/recording.wav" "$out/second.wav"
