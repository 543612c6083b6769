#!/usr/bin/env bash
# What a decoder makes of a folder of recordings, as one text to compare before
# and after a change that must keep behaviour: for each recording (in name
# order) the JSON lines of tapetone-decode and the SHA-256 of every image it
# wrote, under the name it gave. Two decoders that print the same snapshot gave
# every verdict, problem, byte range and byte alike.
# Usage: tests/decode/verdict_snapshot.sh DECODER DIR [JOBS] > SNAPSHOT
# (DIR holds the recordings, e.g. from `channel_grid --dump DIR --dump-all 1`.)
set -euo pipefail
decoder=$(realpath "$1")
dir=$(realpath "$2")
jobs=${3:-4}
work=$(mktemp -d /tmp/tapetone-snapshot-XXXXXX)
trap 'rm -rf "$work"' EXIT
export decoder work
one() {
  local name out
  name=$(basename "$1")
  out="$work/$name.d"
  mkdir "$out"
  {
    echo "== $name"
    "$decoder" --json -d "$out" "$1" 2>&1 | sed "s#$out/##g" || echo "exit $?"
    (cd "$out" && find . -type f -printf '%P\n' | LC_ALL=C sort | xargs -r sha256sum)
  } >"$work/$name.txt"
  rm -rf "$out"
}
export -f one
find "$dir" -maxdepth 1 -type f \( -name '*.wav' -o -name '*.flac' -o -name '*.ogg' -o -name '*.mp3' \) |
  LC_ALL=C sort | xargs -r -P "$jobs" -I{} bash -c 'one "$1"' _ {}
find "$work" -maxdepth 1 -name '*.txt' -printf '%f\n' | LC_ALL=C sort | while read -r f; do
  cat "$work/$f"
done
