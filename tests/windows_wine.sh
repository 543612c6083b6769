#!/usr/bin/env bash
# tapetone.exe in what only the Linux side can set up for it: a real console (wine
# gives one on a pseudo-terminal; system code page 1252, console code page 437),
# a full device as standard output, and links.
# Usage: windows_wine.sh TAPETONE_EXE WITH_CODE_PAGE_EXE
set -euo pipefail
exe=$1
with_code_page=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail=0

# An image whose ten-byte name is `name` (printf format), start 0x1234, length 3.
image() {
  { printf '\0\0\0\0\0'; printf "$1"; printf '\0\x34\x12\x03\x00'; head -c 238 /dev/zero; printf '\0\377\125'; } >"$2"
}

# The text that reached the terminal from COMMAND, without the console's cursor
# and mode sequences.
on_terminal() {
  (cd "$dir" && script -qec "$1" /dev/null </dev/null) |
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
  "$(on_terminal "wine '$exe' game.bin")" 'Saving "café??[2JA" O 1234 0003'

# Consoles of other code pages: 850 has the currency sign; 65001 has every
# character and may count a write in characters, which is no short write; 1252
# is the system's own, so the bytes go unchanged but for the control character.
for cp in 850 65001 1252; do
  expect "console $cp: converted, status 0" \
    "$(on_terminal "wine '$with_code_page' $cp '$exe' game.bin; echo \" status \$?\"")" \
    'Saving "café¤?[2JA" O 1234 0003 status 0'
done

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

# A link to a file counts; a dangling link is no file.
cp "$dir/game.bin" "$dir/target.bin"
ln -s target.bin "$dir/link.bin"
ln -s nowhere.bin "$dir/dangling.bin"
expect "link to a file: converts" "$(cd "$dir" && wine "$exe" link.bin >/dev/null; echo $?)" 0
expect "link to a file: its output" "$(cmp "$dir/link.wav" "$dir/game.wav" && echo same)" same
set +e
out=$(cd "$dir" && wine "$exe" dangling.bin)
status=$?
set -e
expect "dangling link: File not found" "$status $out" "$(printf '1 File not found\r')"

exit $fail
