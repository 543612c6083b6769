#!/usr/bin/env bash
# The web page against the native programs, in one run: the largest image
# converted by the page and by tapetone, the decoder benchmark's 20-minute
# recording (made as bench/decode/run.sh makes it) decoded by the page and by
# tapetone-decode, and Listen's cost in CPU time while chromium's fake capture
# device plays the bundled example three times over. Prints medians and ratios.
# Usage: bench/web/run.sh [RUNS]   (default 7)
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-7}
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTAPETONE_TESTS=OFF >/dev/null
cmake --build build-bench -j2 --target tapetone tapetone-decode make_images >/dev/null
emcmake cmake -S . -B build-web >/dev/null
cmake --build build-web >/dev/null
(cd web && [ -d node_modules ] || npm ci --no-audit --no-fund >/dev/null)
out=$(mktemp -d /tmp/tapetone-web-bench-XXXXXX)
trap 'rm -rf "$out"' EXIT

bench/decode/make_recording.sh build-bench "$out"
# Listen hears the bundled example three times over, at 48,000 Hz.
cp examples/hello.bin "$out/hello.bin"
build-bench/tapetone "$out/hello.bin" >/dev/null
sox -V1 "$out/hello.wav" "$out/hello.wav" "$out/hello.wav" -r 48000 -b 16 "$out/listen.wav" vol 0.7

TAPETONE_NATIVE_DIR=$PWD/build-bench node web/bench.mjs "$runs" "$out"
