#!/usr/bin/env bash
# Runs one of the scan's fuzz targets for a bounded time from its seeds and
# reports what it did; a finding fails with the reproducer's path.
#
#   run_scan_fuzz.sh FUZZER SEED_DIR WORK_DIR SECONDS [WHAT]
#
# WHAT names the code fuzzed in the report (default: the fileset reader).
set -uo pipefail
fuzzer=$1 seeds=$2 work=$3 seconds=$4 what=${5:-the fileset reader}
rm -rf "$work"
mkdir -p "$work/corpus"
log=$work/fuzz.log
# -max_len: room for a few people and variants in each of a fileset's four
# parts, or a VCF line of a few hundred samples.
"$fuzzer" -max_len=4096 -timeout=30 -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$work/" "$work/corpus" "$seeds" >"$log" 2>&1
status=$?
stat() { sed -n "s/^stat::$1: *//p" "$log"; }
execs=$(stat number_of_executed_units)
nseeds=$(find "$seeds" -type f | wc -l)
if [ $status -ne 0 ]; then
  echo "FAIL: the fuzz target for $what stopped with status $status; its log ends:" >&2
  tail -n 60 "$log" >&2
  for artifact in "$work"/crash-* "$work"/timeout-* "$work"/oom-* "$work"/leak-*; do
    [ -f "$artifact" ] && echo "reproducer: $artifact (re-run: $fuzzer $artifact)" >&2
  done
  exit 1
fi
if [ -z "$execs" ] || [ "$execs" -lt "$nseeds" ]; then
  echo "FAIL: the fuzz target for $what ran ${execs:-no} inputs, fewer than its $nseeds seeds" >&2
  tail -n 40 "$log" >&2
  exit 1
fi
echo "fuzzed $what: $execs executions in $seconds s from $nseeds seeds," \
  "$(find "$work/corpus" -type f | wc -l) corpus inputs, no findings"
