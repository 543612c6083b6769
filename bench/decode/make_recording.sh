#!/usr/bin/env bash
# Makes the decoder benchmark's recording in OUT: 18 programs (10,000 to 13,000
# bytes each, images in OUT by make_images) converted by tapetone, at 48,000 Hz
# 16-bit, with white noise after each to fill 20 minutes: OUT/recording.wav.
# Usage: bench/decode/make_recording.sh BUILD OUT   (BUILD holds tapetone and make_images)
set -euo pipefail
build=$1
out=$2
"$build/bench/decode/make_images" "$out"
parts=()
total=0
for p in $(seq -w 0 17); do
  "$build/tapetone" "$out/prog$p.bin" >/dev/null
  sox -V1 -R "$out/prog$p.wav" -r 48000 -b 16 "$out/prog$p.48k.wav" vol 0.7
  parts+=("$out/prog$p.48k.wav" "$out/noise$p.wav")
  total=$(awk -v t="$total" -v d="$(soxi -D "$out/prog$p.48k.wav")" 'BEGIN { print t + d }')
done
gap=$(awk -v t="$total" 'BEGIN { printf "%.3f", (1200 - t) / 18 }')
for p in $(seq -w 0 17); do
  sox -V1 -R -n -r 48000 -b 16 -c 1 "$out/noise$p.wav" synth "$gap" whitenoise vol 0.05
done
sox -V1 -R "${parts[@]}" "$out/recording.wav"
echo "recording         $(soxi -D "$out/recording.wav") s, 48,000 Hz, 16-bit, 18 programs, ${gap} s of noise after each"
