#!/bin/sh
# Writes note.bin, a second example image (the name "NOTE", load address 0x8100,
# a 36-byte payload), and tape.flac, the example recording: hello.bin and
# note.bin converted by tapetone, as a tape that holds HELLO once and NOTE saved
# twice, half a second of silence before the first and a second after each.
# Usage: examples/make-tape.sh [TAPETONE]   (default build/tapetone)
set -eu
tapetone=$(realpath "${1:-build/tapetone}")
cd "$(dirname "$0")"
{
  printf '\000\000\000\000\000'          # 0-4: not read
  printf 'NOTE      '                    # 5-14: name, ten bytes
  printf '\000'                          # 15: not read
  printf '\000\201'                      # 16-17: load address 0x8100
  printf '\044\000'                      # 18-19: length 36
  head -c 238 /dev/zero                  # 20-257: not read
  printf 'SAVED TWICE: A SECOND COPY FOLLOWS.\r'  # 258-: payload
} > note.bin

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp hello.bin note.bin "$work/"
"$tapetone" "$work/hello.bin" >/dev/null
"$tapetone" "$work/note.bin" >/dev/null
# sox -R: the same file every time (no random dither).
sox -R "$work/hello.wav" "$work/first.wav" pad 0.5 1
sox -R "$work/note.wav" "$work/second.wav" pad 0 1
sox -R "$work/first.wav" "$work/second.wav" "$work/second.wav" tape.flac
