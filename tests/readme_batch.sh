#!/usr/bin/env bash
# The README's example for a whole collection, taken from the README as it
# stands and run three times over 16 images with as many conversions at once
# as there are images: every line whole, one for each image, naming it.
# Usage: tests/readme_batch.sh README TAPETONE HELLO_BIN
set -euo pipefail
readme=$1 tapetone=$2 hello=$3
command=$(sed -n '/^    find images -name/{N;s/^    //;s/\n    */\n/;p;}' "$readme")
[ -n "$command" ] || { echo "no batch example in $readme"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/images/more"
ln -s "$(realpath "$tapetone")" "$work/bin/tapetone"
for k in $(seq -w 1 16); do
  if [ "$k" -le 8 ]; then cp "$hello" "$work/images/game$k.bin"; else cp "$hello" "$work/images/more/prog $k.bin"; fi
done
expected=$(cd "$work" && find images -name '*.bin' | sort | sed 's/$/: Saving "HELLO     " O 8000 000D/')
for run in 1 2 3; do
  got=$(cd "$work" && PATH="$work/bin:$PATH" bash -c "${command//'"\$(nproc)"'/16}")
  if [ "$(sort <<<"$got")" != "$expected" ]; then
    echo "run $run gave:"
    echo "$got"
    exit 1
  fi
done
