#!/usr/bin/env bash
# Builds the benchmarks and prints, for each marker set, the library's time
# per marker against the cell-by-cell walk's (medians of interleaved
# repetitions, both timed in the same run), then the work per call.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target allele_test_bench cells_per_call >/dev/null
build/bench/allele_test_bench --benchmark_min_time=0.05 --benchmark_repetitions=31 "$@" |
  sed -n '/^marker set/,$p'
echo
build/bench/cells_per_call
