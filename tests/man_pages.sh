#!/usr/bin/env bash
# The man pages as built (the version filled in), each read by troff with every
# warning on and by man as lintian reads them: no message at all.
# Usage: tests/man_pages.sh PAGE...
set -uo pipefail
status=0
for page in "$@"; do
  out=$(groff -ww -z -man "$page" 2>&1)
  out+=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  if [ -n "$out" ]; then
    echo "$page:"
    echo "$out"
    status=1
  fi
  grep -n '@[A-Z_]*@' "$page" && { echo "$page: a value left unfilled"; status=1; }
done
exit $status
