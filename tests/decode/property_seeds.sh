#!/usr/bin/env bash
# The property tests (property_test.cpp) over many more seeds than a run of the
# suite gives them, in a few runs at once, each over its own range of seeds.
# Fails when any run fails; each run's output is kept in BUILD/property-N.log.
# The property test through codecs stays at its own seeds: it breaks on some of
# the others today (its DISABLED_ twin lists them), a class still to be mended.
# Usage: tests/decode/property_seeds.sh [BUILD] [SEEDS] [RUNS]   (build 2000 4)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
seeds=${2:-2000}
runs=${3:-4}
tests="$build/tests/decode/tapetone_decode_tests"
[ -x "$tests" ] || { echo "no $tests: build the tests first" >&2; exit 2; }
each=$(((seeds + runs - 1) / runs))
pids=()
for ((k = 0; k < runs; ++k)); do
  TAPETONE_PROPERTY_FIRST=$((1 + k * each)) TAPETONE_PROPERTY_SEEDS=$each \
    "$tests" --gtest_filter='Verdict.*IsNamed:-Verdict.TapeChannelThroughCodecs*' \
    >"$build/property-$k.log" 2>&1 &
  pids+=($!)
done
status=0
for ((k = 0; k < runs; ++k)); do
  if wait "${pids[$k]}"; then
    grep "seeds:" "$build/property-$k.log" | sed "s/^/seeds from $((1 + k * each)): /"
  else
    status=1
    echo "seeds $((1 + k * each)) to $(((k + 1) * each)) broke a promise:" >&2
    cat "$build/property-$k.log" >&2
  fi
done
exit $status
