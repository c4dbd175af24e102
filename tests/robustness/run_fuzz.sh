#!/usr/bin/env bash
# Runs the fuzz target for a bounded time or number of executions, whichever
# ends first, from the seed corpus, and reports what it did.
#
#   run_fuzz.sh FUZZER SEED_DIR WORK_DIR SECONDS RUNS
set -uo pipefail

fuzzer=$1 seeds=$2 work=$3 seconds=$4 runs=$5
rm -rf "$work"
mkdir -p "$work/corpus"
log=$work/fuzz.log

start=$(date +%s.%N)
# -max_len: the six counts.  -timeout: no input may take longer (the slowest
# samples take about half a second natively).  Samples near the table's limit
# with wide central ranges cost up to a million times a trivial one, so inputs
# are scheduled with their run time in mind, or a few of them would take the
# whole budget.
"$fuzzer" -max_len=24 -timeout=30 -max_total_time="$seconds" -runs="$runs" \
  -entropic_scale_per_exec_time=1 -print_final_stats=1 -artifact_prefix="$work/" \
  "$work/corpus" "$seeds" >"$log" 2>&1
status=$?
end=$(date +%s.%N)

stat() { sed -n "s/^stat::$1: *//p" "$log"; }
execs=$(stat number_of_executed_units)
elapsed=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')
nseeds=$(find "$seeds" -type f | wc -l)
ncorpus=$(find "$work/corpus" -type f | wc -l)

if [ $status -ne 0 ]; then
  echo "FAIL: the fuzz target stopped with status $status after ${elapsed} s; its log ends:" >&2
  tail -n 60 "$log" >&2
  for artifact in "$work"/crash-* "$work"/timeout-* "$work"/oom-* "$work"/leak-*; do
    [ -f "$artifact" ] || continue
    echo "reproducer $artifact: counts $(od -An -v -t d4 -N 24 "$artifact" | tr -s ' \n' ' ')" >&2
    echo "  re-run: $fuzzer $artifact" >&2
  done
  exit 1
fi
if [ -z "$execs" ] || [ "$execs" -lt "$nseeds" ]; then
  echo "FAIL: the fuzz target ran ${execs:-no} inputs, fewer than its $nseeds seeds; log:" >&2
  tail -n 40 "$log" >&2
  exit 1
fi
echo "fuzzed $execs executions in ${elapsed} s ($(stat average_exec_per_sec) exec/s)," \
  "from $nseeds seeds to $ncorpus new corpus inputs, slowest input $(stat slowest_unit_time_sec) s:" \
  "no findings"
