#!/usr/bin/env bash
# Installs the Debian packages named that are not installed yet, as root or
# through sudo, saying which; does nothing when all are there.
# Usage: tests/install-packages.sh PACKAGE...
set -euo pipefail
missing=()
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=(env)
elif command -v sudo >/dev/null; then
  as_root=(sudo env)
else
  echo "tapetone: these packages are missing and neither root nor sudo can install them:" >&2
  echo "  apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "tapetone: installing Debian packages: ${missing[*]}"
"${as_root[@]}" DEBIAN_FRONTEND=noninteractive apt-get update
"${as_root[@]}" DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
