#!/usr/bin/env bash
# The Windows test command: installs what it needs (mingw-w64 and GoogleTest's
# sources for the cross build, what Debian's source packages of the decoder's
# libraries need to build, wine, sox and PulseAudio for the tests); builds the
# decoder's libraries from Debian's sources (packaging/windows/deps/build.sh,
# cached outside the clone); cross-builds tapetone.exe, tapetone-decode.exe and
# their suites (in build-win/), runs them under wine, the decoder against the
# Linux tapetone-decode of build/ (built first if it is not there), and makes
# the zip.
# Usage: tests/run-windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."

tests/install-packages.sh cmake make g++ pkg-config libsndfile1-dev portaudio19-dev \
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix googletest wine wine64 unzip zip \
  dpkg-dev debian-archive-keyring patch xz-utils bzip2 python3 \
  sox libsox-fmt-all pulseaudio pulseaudio-utils util-linux procps

jobs=${JOBS:-$(nproc)}
[ "$jobs" -gt 8 ] && jobs=8

# The Linux programs that the Windows decoder is compared against.
if [ ! -x build/tapetone-decode ] || [ ! -x build/tapetone ]; then
  cmake -S . -B build -DTAPETONE_DECODER=ON
  cmake --build build -j"$jobs" --target tapetone tapetone-decode
fi

start=$SECONDS
deps=$(JOBS=$jobs packaging/windows/deps/build.sh | tail -n1)
echo "tapetone: the decoder's Windows libraries in $deps ($((SECONDS - start)) s)"

cmake -S . -B build-win --toolchain cmake/mingw-w64-x86_64.cmake -DTAPETONE_WERROR=ON \
  -DTAPETONE_TESTS=ON -DTAPETONE_DECODER=ON -DTAPETONE_WIN_DEPS="$deps" \
  -DTAPETONE_LINUX_BUILD="$PWD/build"
cmake --build build-win -j"$jobs"
ctest --test-dir build-win --output-on-failure --no-tests=error -j"$jobs"
(cd build-win && cpack -G ZIP)
