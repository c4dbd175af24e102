#!/usr/bin/env bash
# Runs a fuzz target for a bounded time (and, with RUNS, a bounded number of
# executions, whichever ends first) from its seeds, and reports what it did.
#
#   run_fuzz.sh FUZZER SEED_DIR WORK_DIR SECONDS WHAT MAX_LEN [RUNS [LIBFUZZER_FLAG...]]
#
# WHAT names the code fuzzed in the report.  MAX_LEN bounds an input's bytes.
# RUNS 0 leaves the number of executions unbounded.  When MAX_LEN is 24 the
# input is six 32-bit counts, and a reproducer is also printed as those counts.
#
# Each run works in a folder of its own under WORK_DIR (run-TIME-PID-XXXX):
# its log, the corpus it grew, the artifacts libFuzzer writes (crash-*,
# timeout-*, oom-*, leak-*, slow-unit-*) and, in `command`, the exact command
# line and how to re-run each artifact.  A passing run removes its folder; a
# failing or interrupted one keeps it and names it, so that a later run (or
# a second ctest at the same time) never deletes a reproducer.
set -uo pipefail

fuzzer=$1 seeds=$2 work=$3 seconds=$4 what=$5 max_len=$6 runs=${7:-0}
shift $(($# < 7 ? $# : 7))
mkdir -p "$work" || exit 1
run_dir=$(mktemp -d "$work/run-$(date -u +%Y%m%dT%H%M%S)-$$-XXXX") || exit 1
mkdir -p "$run_dir/corpus"
log=$run_dir/fuzz.log

run_limit=()
[ "$runs" -gt 0 ] && run_limit=(-runs="$runs")
# -timeout: no input may take longer.
command=("$fuzzer" -max_len="$max_len" -timeout=30 -max_total_time="$seconds" "${run_limit[@]}" "$@"
         -print_final_stats=1 -artifact_prefix="$run_dir/" "$run_dir/corpus" "$seeds")
{
  echo "# run from $PWD:"
  printf '%q ' "${command[@]}"
  echo
} >"$run_dir/command"
# Named first: a run ended by SIGKILL (ctest's time limit) still says where
# its folder is.
echo "fuzzing $what in $run_dir"

# Lists the artifacts and how to re-run each, on standard error and in
# `command`.
report_artifacts() {
  local artifact found=0
  for artifact in "$run_dir"/crash-* "$run_dir"/timeout-* "$run_dir"/oom-* "$run_dir"/leak-* \
                  "$run_dir"/slow-unit-*; do
    [ -f "$artifact" ] || continue
    found=1
    echo "reproducer: $artifact (re-run: $fuzzer $artifact)" >&2
    printf '# re-run one artifact:\n%q %q\n' "$fuzzer" "$artifact" >>"$run_dir/command"
    if [ "$max_len" -eq 24 ]; then
      echo "  counts $(od -An -v -t d4 -N 24 "$artifact" | tr -s ' \n' ' ')" >&2
    fi
  done
  [ $found = 1 ] || echo "no artifact was written (see the log for the cause)" >&2
}

# ctest ends a test past its time limit with a signal: the fuzz target is
# stopped, and what it wrote is kept.
fuzzer_pid=""
interrupted() {
  [ -n "$fuzzer_pid" ] && kill -TERM "$fuzzer_pid" 2>/dev/null && wait "$fuzzer_pid" 2>/dev/null
  echo "FAIL: the fuzz target for $what was interrupted by signal $1; kept: $run_dir" >&2
  tail -n 30 "$log" >&2
  report_artifacts
  exit 1
}
trap 'interrupted TERM' TERM
trap 'interrupted INT' INT
trap 'interrupted HUP' HUP

start=$(date +%s.%N)
"${command[@]}" >"$log" 2>&1 &
fuzzer_pid=$!
wait "$fuzzer_pid"
status=$?
fuzzer_pid=""
end=$(date +%s.%N)

stat() { sed -n "s/^stat::$1: *//p" "$log"; }
execs=$(stat number_of_executed_units)
elapsed=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')
nseeds=$(find "$seeds" -type f | wc -l)
ncorpus=$(find "$run_dir/corpus" -type f | wc -l)

if [ $status -ne 0 ]; then
  echo "FAIL: the fuzz target for $what stopped with status $status after ${elapsed} s;" \
       "its log, corpus, artifacts and command line are kept in $run_dir; the log ends:" >&2
  tail -n 60 "$log" >&2
  report_artifacts
  exit 1
fi
if [ -z "$execs" ] || [ "$execs" -lt "$nseeds" ]; then
  echo "FAIL: the fuzz target for $what ran ${execs:-no} inputs, fewer than its $nseeds seeds;" \
       "kept in $run_dir; the log ends:" >&2
  tail -n 40 "$log" >&2
  exit 1
fi
echo "fuzzed $what: $execs executions in ${elapsed} s ($(stat average_exec_per_sec) exec/s)," \
  "from $nseeds seeds to $ncorpus new corpus inputs, slowest input $(stat slowest_unit_time_sec) s:" \
  "no findings"
rm -rf "$run_dir"
