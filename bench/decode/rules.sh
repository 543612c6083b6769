#!/usr/bin/env bash
# The price of each of the decoder's rules (src/decode/core/rules.h): the
# hearing grid and the decoder's tests run with the rule switched off, in a
# measuring build (TAPETONE_RULE_SWITCHES=ON, made here in BUILD). Prints, a
# rule a row, the grid's ok programs and broken promises without it (against
# all rules on) and the tests that fail without it: the rows that pin it.
# Usage: bench/decode/rules.sh [BUILD] [SEEDS] [RULE...]   (default build-rules, 16 seeds, all)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-rules}
seeds=${2:-16}
shift $(($# < 2 ? $# : 2))
rules=("$@")
if [ ${#rules[@]} -eq 0 ]; then
  mapfile -t rules < <(sed -n '/^constexpr const char\* NAMES/,/};/p' src/decode/core/rules.cpp |
    grep -o '"[a-z_]*"' | tr -d '"')
fi
cmake -S . -B "$build" -DTAPETONE_TESTS=ON -DTAPETONE_DECODER=ON -DTAPETONE_BENCH=OFF \
  -DTAPETONE_RULE_SWITCHES=ON >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
jobs=$(($(nproc) > 2 ? $(nproc) / 2 : 1))
# The grid's totals: programs ok damaged missing wrong-ok outside.
grid() { nice -n 10 "$build/tests/decode/channel_grid" --seeds "$seeds" | awk '$1 == "all" { print $2, $3, $4, $5, $6, $7 }'; }
read -r programs ok damaged missing wrong outside < <(TAPETONE_RULES_OFF= grid)
echo "all rules on: $programs programs, $ok ok, $damaged damaged, $missing missing, $wrong wrong ok, $outside outside"
printf '%-16s %8s %8s %8s  %s\n' rule "ok" "wrong-ok" "outside" "tests that fail without it"
for rule in "${rules[@]}"; do
  read -r _ r_ok _ _ r_wrong r_outside < <(TAPETONE_RULES_OFF=$rule grid)
  failed=$(cd "$build" && TAPETONE_RULES_OFF=$rule ctest -j"$jobs" -E 'Listen|Layers' 2>/dev/null |
    sed -n 's/^[[:space:]]*[0-9]* - \([^ ]*\) (Failed).*/\1/p' | paste -sd ' ' || true)
  printf '%-16s %+8d %8d %8d  %s\n' "$rule" $((r_ok - ok)) "$r_wrong" "$r_outside" "${failed:-none}"
done
