#!/usr/bin/env bash
# Runs a fuzz target for a bounded time (and, with RUNS, a bounded number of
# executions, whichever ends first) from its seeds, and reports what it did; a
# finding fails with the reproducer's path.
#
#   run_fuzz.sh FUZZER SEED_DIR WORK_DIR SECONDS WHAT MAX_LEN [RUNS [LIBFUZZER_FLAG...]]
#
# WHAT names the code fuzzed in the report.  MAX_LEN bounds an input's bytes.
# RUNS 0 leaves the number of executions unbounded.  When MAX_LEN is 24 the
# input is six 32-bit counts, and a reproducer is also printed as those counts.
set -uo pipefail

fuzzer=$1 seeds=$2 work=$3 seconds=$4 what=$5 max_len=$6 runs=${7:-0}
shift $(($# < 7 ? $# : 7))
rm -rf "$work"
mkdir -p "$work/corpus"
log=$work/fuzz.log

run_limit=()
[ "$runs" -gt 0 ] && run_limit=(-runs="$runs")
start=$(date +%s.%N)
# -timeout: no input may take longer.
"$fuzzer" -max_len="$max_len" -timeout=30 -max_total_time="$seconds" "${run_limit[@]}" "$@" \
  -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" "$seeds" >"$log" 2>&1
status=$?
end=$(date +%s.%N)

stat() { sed -n "s/^stat::$1: *//p" "$log"; }
execs=$(stat number_of_executed_units)
elapsed=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')
nseeds=$(find "$seeds" -type f | wc -l)
ncorpus=$(find "$work/corpus" -type f | wc -l)

if [ $status -ne 0 ]; then
  echo "FAIL: the fuzz target for $what stopped with status $status after ${elapsed} s; its log ends:" >&2
  tail -n 60 "$log" >&2
  for artifact in "$work"/crash-* "$work"/timeout-* "$work"/oom-* "$work"/leak-*; do
    [ -f "$artifact" ] || continue
    echo "reproducer: $artifact (re-run: $fuzzer $artifact)" >&2
    if [ "$max_len" -eq 24 ]; then
      echo "  counts $(od -An -v -t d4 -N 24 "$artifact" | tr -s ' \n' ' ')" >&2
    fi
  done
  exit 1
fi
if [ -z "$execs" ] || [ "$execs" -lt "$nseeds" ]; then
  echo "FAIL: the fuzz target for $what ran ${execs:-no} inputs, fewer than its $nseeds seeds; log:" >&2
  tail -n 40 "$log" >&2
  exit 1
fi
echo "fuzzed $what: $execs executions in ${elapsed} s ($(stat average_exec_per_sec) exec/s)," \
  "from $nseeds seeds to $ncorpus new corpus inputs, slowest input $(stat slowest_unit_time_sec) s:" \
  "no findings"
