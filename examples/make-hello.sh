#!/bin/sh
# Writes hello.bin, the example image: the name "HELLO", load address 0x8000 and
# a 13-byte payload, laid out as the converter reads an image.
set -eu
cd "$(dirname "$0")"
{
  printf '\000\000\000\000\000'          # 0-4: not read
  printf 'HELLO     '                    # 5-14: name, ten bytes
  printf '\000'                          # 15: not read
  printf '\000\200'                      # 16-17: load address 0x8000
  printf '\015\000'                      # 18-19: length 13
  head -c 238 /dev/zero                  # 20-257: not read
  printf 'HELLO, TAPE!\r'                # 258-: payload
} > hello.bin
