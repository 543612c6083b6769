#!/usr/bin/env bash
# The Windows test command: installs what it needs (mingw-w64 and GoogleTest's
# sources for the cross build, wine for the tests), cross-builds tapetone.exe
# and its suite (in build-win/), runs the suite under wine and makes the zip.
# Usage: tests/run-windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."

tests/install-packages.sh cmake make g++-mingw-w64-x86-64-posix googletest wine wine64 unzip

cmake -S . -B build-win --toolchain cmake/mingw-w64-x86_64.cmake -DTAPETONE_WERROR=ON \
  -DTAPETONE_TESTS=ON
cmake --build build-win -j"$(nproc)"
ctest --test-dir build-win --output-on-failure --no-tests=error -j"$(nproc)"
(cd build-win && cpack -G ZIP)
