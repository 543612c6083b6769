#!/usr/bin/env bash
# The native test command: installs what the native build and its tests need
# (Debian packages, as root or through sudo), configures with every part asked
# for, so that a missing library is a configure error instead of a part left
# out, builds tapetone, tapetone-decode, the tests and the benchmarks, and runs
# every test. Tests that need root (a read-only bind mount, a second uid) skip,
# saying so, when run as another user.
# Usage: tests/run-native.sh [BUILD_DIR]   (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=$(nproc)

# The build (cmake g++ make pkg-config), the decoder (libsndfile; PortAudio for
# the sound card), the tests (GoogleTest; sox for their recordings, python3
# for its strict JSON parser; an audio server for live input), the benchmarks.
tests/install-packages.sh cmake g++ make pkg-config libsndfile1-dev portaudio19-dev \
  libgtest-dev sox libsox-fmt-all python3 pulseaudio pulseaudio-utils libasound2-plugins \
  libbenchmark-dev groff-base man-db

cmake -S . -B "$build" -DTAPETONE_WERROR=ON -DTAPETONE_TESTS=ON -DTAPETONE_DECODER=ON \
  -DTAPETONE_BENCH=ON
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure --no-tests=error -j"$jobs"
