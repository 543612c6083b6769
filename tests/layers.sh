#!/usr/bin/env bash
# The layers, checked on the sources' includes: a lower layer never includes a
# higher one, and the decoder's core (which the web page builds too) includes
# no sound library, no terminal and no platform header. Prints each include
# that breaks a rule; fails when there is one.
# Usage: tests/layers.sh [SOURCE_DIR]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}/src"
status=0
# FOLDER ALLOWED: every project include of FOLDER's files must match ALLOWED.
rule() {
  local folder=$1 allowed=$2 line
  while IFS= read -r line; do
    echo "layers: $line (a file of $folder/ may include only $allowed)"
    status=1
  done < <(grep -Hn '^#include "' "$folder"/*.h "$folder"/*.cpp | grep -Ev "#include \"($allowed)/")
}
rule runtime 'runtime'
rule signal 'signal|runtime'
rule converter 'converter|signal|runtime'
rule decode/core 'decode/core|signal'
rule decode/report 'decode/report|decode/core|signal'
rule decode/cli 'decode/cli|decode/report|decode/core|signal'
# System headers the core and the report must do without: files, sound, terminal.
while IFS= read -r line; do
  echo "layers: $line (the decoder's core and report use only the standard library)"
  status=1
done < <(grep -Hn '^#include <' decode/core/* decode/report/* |
  grep -E '<(sndfile|portaudio|unistd|fcntl|termios|signal|windows|io)\.h>|<sys/|<pthread|<fstream>|<iostream>' || true)
exit $status
