#!/usr/bin/env bash
# Builds and runs the hearing grid (channel_grid.cpp) at low priority, and
# keeps its report in FILE. Usage: tests/decode/channel_grid.sh [BUILD] [FILE] [ARGS...]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
out=${2:-/dev/stdout}
shift $(($# < 2 ? $# : 2))
cmake --build "$build" -j2 --target channel_grid tapetone >/dev/null
nice -n 10 "$build/tests/decode/channel_grid" "$@" | tee "$out"
