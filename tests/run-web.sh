#!/usr/bin/env bash
# The web page's test command: installs what it needs (emscripten and acorn for
# the build; chromium, sox and npm for the tests), builds the native tapetone
# and tapetone-decode that the page is compared with (in build/), builds the
# page with emscripten (in build-web/), and runs its tests in headless chromium
# through npm's puppeteer-core.
# Usage: tests/run-web.sh
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ make pkg-config libsndfile1-dev portaudio19-dev emscripten node-acorn chromium sox libsox-fmt-all)
command -v npm >/dev/null || packages+=(npm)
tests/install-packages.sh "${packages[@]}"

cmake -S . -B build -DTAPETONE_WERROR=ON -DTAPETONE_DECODER=ON
cmake --build build -j"$(nproc)" --target tapetone tapetone-decode
emcmake cmake -S . -B build-web -DTAPETONE_WERROR=ON
cmake --build build-web
cd web
npm ci --no-audit --no-fund
node --test test/
