#!/usr/bin/env bash
# tapetone.exe on a real console: wine gives one when it runs on a pseudo-terminal
# (system code page 1252, console code page 437). Usage: windows_console.sh TAPETONE_EXE
set -euo pipefail
exe=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail=0

# An image whose ten-byte name is `name` (printf format), start 0x1234, length 3.
image() {
  { printf '\0\0\0\0\0'; printf "$1"; printf '\0\x34\x12\x03\x00'; head -c 238 /dev/zero; printf '\0\377\125'; } >"$2"
}

# The text that reached the terminal, without the console's cursor and mode sequences.
on_terminal() {
  (cd "$dir" && script -qec "wine '$exe' game.bin" /dev/null </dev/null) |
    sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\x1b\][^\x07]*\x07//g' | tr -d '\r\n'
}

expect() {
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1"; printf '  got:      %s\n' "$2" | od -c | head -5
    printf '  expected: %s\n' "$3" | od -c | head -5
    fail=1
  else
    echo "ok: $1"
  fi
}

# e acute (0xE9 in 1252) reaches the terminal as itself; the currency sign (0xA4,
# not in 437) as the console's default character; ESC as '?'.
image 'caf\351\244\033[2JA' "$dir/game.bin"
expect "console: converted, default character, control shown as ?" \
  "$(on_terminal)" 'Saving "café??[2JA" O 1234 0003'

# Into a pipe and into a file the same name goes out byte for byte.
expect "pipe: bytes unchanged" \
  "$(cd "$dir" && wine "$exe" game.bin | od -An -tx1 | tr -d ' \n')" \
  "$(printf 'Saving "caf\351\244\033[2JA" O 1234 0003' | od -An -tx1 | tr -d ' \n')"

# Standard output on a full device: the first write fails with Disk Full.
set +e
err=$(cd "$dir" && wine "$exe" game.bin 2>&1 >/dev/full)
status=$?
set -e
expect "full device: status" "$status" 217
expect "full device: message" "$(printf '%s' "$err" | sed -n 2p | tr -d '\r')" "EInOutError: Disk Full"

exit $fail
