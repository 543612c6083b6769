#!/usr/bin/env bash
# Builds and runs the tuning and the held-out sets (verdict_sets.cpp) at low
# priority on four threads, and keeps the report in FILE.
# Usage: tests/decode/verdict_sets.sh [BUILD] [FILE] [ARGS...]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
out=${2:-/dev/stdout}
shift $(($# < 2 ? $# : 2))
cmake --build "$build" -j4 --target verdict_sets tapetone >/dev/null
nice -n 10 "$build/tests/decode/verdict_sets" --jobs 4 "$@" | tee "$out"
