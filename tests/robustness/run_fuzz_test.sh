#!/usr/bin/env bash
# run_fuzz.sh with a stand-in fuzz target: a passing run leaves no folder; a
# failing one keeps its folder with the artifact, the log and the command
# line, names it in its message, and survives the runs after it.
#
#   run_fuzz_test.sh RUN_FUZZ WORK_DIR
set -euo pipefail
run_fuzz=$1 work=$2
rm -rf "$work"
mkdir -p "$work/seeds"
echo seed >"$work/seeds/one"

# The stand-in takes libFuzzer's flags; FAKE_FUZZ=crash writes a crash
# artifact where -artifact_prefix says and fails as libFuzzer does.
fake=$work/fake_fuzzer
cat >"$fake" <<'EOF'
#!/usr/bin/env bash
for arg; do case $arg in -artifact_prefix=*) prefix=${arg#-artifact_prefix=} ;; esac; done
if [ "${FAKE_FUZZ:-}" = crash ]; then
  printf 'bad input' >"${prefix}crash-0123"
  echo "==1==ERROR: AddressSanitizer: heap-buffer-overflow"
  exit 1
fi
echo "stat::number_of_executed_units: 5"
echo "stat::average_exec_per_sec: 5"
echo "stat::slowest_unit_time_sec: 0"
EOF
chmod +x "$fake"

fail() { echo "FAIL: $*" >&2; exit 1; }
runs() { find "$work/runs" -mindepth 1 -maxdepth 1 -type d -name 'run-*' 2>/dev/null | sort; }

"$run_fuzz" "$fake" "$work/seeds" "$work/runs" 5 "the stand-in" 64 0 -some_flag=1 >"$work/pass.out" 2>&1 ||
  fail "a passing run failed: $(cat "$work/pass.out")"
[ -z "$(runs)" ] || fail "a passing run left $(runs)"

if FAKE_FUZZ=crash "$run_fuzz" "$fake" "$work/seeds" "$work/runs" 5 "the stand-in" 64 0 -some_flag=1 \
     >"$work/crash.out" 2>&1; then
  fail "a crashing run passed"
fi
kept=$(runs)
[ "$(echo "$kept" | grep -c .)" = 1 ] || fail "a crashing run should keep one folder, not: $kept"
grep -qF "kept in $kept" "$work/crash.out" || fail "the message does not name $kept: $(cat "$work/crash.out")"
grep -qF "reproducer: $kept/crash-0123" "$work/crash.out" || fail "the message does not name the artifact"
[ "$(cat "$kept/crash-0123")" = "bad input" ] || fail "the artifact was not kept"
grep -q heap-buffer-overflow "$kept/fuzz.log" || fail "the log was not kept"
grep -qF -- "-some_flag=1" "$kept/command" || fail "the command line was not kept: $(cat "$kept/command")"
grep -qF "$kept/crash-0123" "$kept/command" || fail "the command file does not say how to re-run the artifact"

# A later passing run leaves the failed run's folder alone.
"$run_fuzz" "$fake" "$work/seeds" "$work/runs" 5 "the stand-in" 64 0 >"$work/pass2.out" 2>&1 ||
  fail "the second passing run failed: $(cat "$work/pass2.out")"
[ "$(runs)" = "$kept" ] || fail "a later run removed or added folders: $(runs)"
echo "run_fuzz.sh: a passing run cleans up, a failing one keeps $kept"
