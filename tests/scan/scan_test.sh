#!/usr/bin/env bash
# End-to-end checks of tesmora-scan: the bundled markers, input forms, and
# every kind of bad line.
set -uo pipefail
scan=${1:?usage: scan_test.sh TESMORA_SCAN MARKERS_FILE}
markers=${2:?usage: scan_test.sh TESMORA_SCAN MARKERS_FILE}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The bundled markers: a header and one row per marker, in order.
"$scan" "$markers" >"$work/out" 2>"$work/err"
[ $? -eq 0 ] || fail "bundled markers: non-zero exit"
[ "$(head -1 "$work/out")" = "$(printf 'marker\tgroup1AA\tgroup1AB\tgroup1BB\tgroup2AA\tgroup2AB\tgroup2BB\tp')" ] ||
  fail "header line: $(head -1 "$work/out")"
expected_rows=$(grep -v -e '^[[:space:]]*#' -e '^[[:space:]]*$' "$markers" | wc -l)
[ "$(tail -n +2 "$work/out" | wc -l)" -eq "$expected_rows" ] || fail "row count"
awk -F'\t' 'NR > 1 && NF != 8 { bad = 1 } END { exit bad }' "$work/out" || fail "rows must have 8 fields"
p_of() { awk -F'\t' -v m="$1" '$1 == m { print $8 }' "$work/out"; }
[ "$(p_of chr7:55019)" = "-1" ] || fail "beyond the table must print -1, got $(p_of chr7:55019)"
[ "$(p_of chr6:3112)" = "1" ] || fail "monomorphic marker must print 1, got $(p_of chr6:3112)"
[ "$(p_of .)" != "" ] || fail "an unnamed marker is written with the name ."
awk -v p="$(p_of chr1:2450113)" 'BEGIN { exit !(p > 0 && p < 1e-6) }' || fail "significant marker: $(p_of chr1:2450113)"
[ "$(grep -c 'log factorial needed too high (n=50000)' "$work/err")" -eq 1 ] ||
  fail "exactly one refusal message expected on stderr"
# Full precision: the p-values read back as the same doubles (17 digits).
awk -F'\t' 'NR > 1 && $8 !~ /^(-1|0|1|[0-9]\.[0-9]+(e-[0-9]+)?)$/ { bad = 1 } END { exit bad }' "$work/out" ||
  fail "p-values must be plain decimals"

# Standard input, tabs, CRLF line ends and trailing comments.
printf 'm1\t3\t1\t0\t0\t1\t3\r\n\n  # comment only\n2 0 0 0 0 2 # trailing comment\n' >"$work/in"
"$scan" - <"$work/in" >"$work/out" 2>"$work/err" || fail "stdin input: non-zero exit"
[ "$(sed -n 2p "$work/out" | cut -f1-7)" = "$(printf 'm1\t3\t1\t0\t0\t1\t3')" ] || fail "stdin row 1: $(sed -n 2p "$work/out")"
awk -F'\t' 'NR == 2 { d = $8 - 2/35 } NR == 3 { e = $8 - 1/3 }
  END { exit !(d < 1e-13 && d > -1e-13 && e < 1e-13 && e > -1e-13) }' "$work/out" || fail "stdin p-values"
[ -s "$work/err" ] && fail "stdin input: unexpected stderr: $(cat "$work/err")"

# Bad lines stop the scan at their line, with FILE:LINE: reason.
check_bad() {  # content, expected line number, expected reason
  printf '# header\n\nok 1 2 3 4 5 6\n%s\n7 8 9 10 11 12\n' "$1" >"$work/bad.txt"
  "$scan" "$work/bad.txt" >"$work/out" 2>"$work/err"
  local status=$?
  [ $status -ne 0 ] || fail "'$1': exit status 0"
  [ "$(cat "$work/err")" = "$work/bad.txt:$2: $3" ] || fail "'$1': stderr was '$(cat "$work/err")'"
  grep -q '^ok' "$work/out" || fail "'$1': rows before the bad line must be written"
  grep -q '^\.' "$work/out" && fail "'$1': nothing after the bad line may be written"
}
check_bad "a 1 2 3" 4 "expected six counts, optionally after a marker name, but found 4 fields"
check_bad "m 1 2 3 4 5 6 7" 4 "expected six counts, optionally after a marker name, but found 8 fields"
check_bad "m 1 2 3 4 5 x" 4 "'x' is not an integer"
check_bad "m 1 2 3.0 4 5 6" 4 "'3.0' is not an integer"
check_bad "1 2 3 4 5 2147483648" 4 "'2147483648' is outside the 32-bit integer range"
check_bad "m 1 2 3 4 5 -99999999999" 4 "'-99999999999' is outside the 32-bit integer range"
check_bad "m 1 -2 3 4 5 6" 4 "'-2' is a negative count"

# A module that cannot be loaded, and a file that cannot be opened.
"$scan" --library "$work/no-such-module.so" "$markers" >/dev/null 2>&1 && fail "missing module: exit 0"
"$scan" "$work/no-such-file" >/dev/null 2>&1 && fail "missing file: exit 0"

if [ $failures -eq 0 ]; then echo "tesmora-scan: all checks passed"; exit 0; fi
echo "tesmora-scan: $failures check(s) failed"; exit 1
