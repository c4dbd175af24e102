#!/usr/bin/env bash
# End-to-end checks of tesmora-scan's counts-file mode: the bundled markers,
# input forms, every kind of bad line, and failed reads and writes.
set -uo pipefail
# MODULE_P prints the module's own p-values (tests/scan/module_p.cpp);
# CLASSIC_MODULE is a module without tesmora_allele_test.  Either may be
# empty, as for the Windows build, whose rows are compared with Linux's.
usage="usage: scan_test.sh TESMORA_SCAN MARKERS_FILE [MODULE_P [CLASSIC_MODULE]]"
scan=${1:?$usage}
markers=${2:?$usage}
module_p=${3:-}
classic_module=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The bundled markers: a header and one row per marker, in order.
"$scan" "$markers" >"$work/out" 2>"$work/err"
[ $? -eq 0 ] || fail "bundled markers: non-zero exit"
[ "$(head -1 "$work/out")" = "$(printf 'marker\tgroup1AA\tgroup1AB\tgroup1BB\tgroup2AA\tgroup2AB\tgroup2BB\tgroup1Afreq\tgroup2Afreq\toddsratio\tp\tlog10_p')" ] ||
  fail "header line: $(head -1 "$work/out")"
expected_rows=$(grep -v -e '^[[:space:]]*#' -e '^[[:space:]]*$' "$markers" | wc -l)
[ "$(tail -n +2 "$work/out" | wc -l)" -eq "$expected_rows" ] || fail "row count"
awk -F'\t' 'NR > 1 && NF != 12 { bad = 1 } END { exit bad }' "$work/out" || fail "rows must have 12 fields"
p_of() { awk -F'\t' -v m="$1" '$1 == m { print $11 }' "$work/out"; }
[ "$(p_of chr6:3112)" = "1" ] || fail "monomorphic marker must print 1, got $(p_of chr6:3112)"
[ "$(p_of .)" != "" ] || fail "an unnamed marker is written with the name ."
awk -v p="$(p_of chr1:2450113)" 'BEGIN { exit !(p > 0 && p < 1e-6) }' || fail "significant marker: $(p_of chr1:2450113)"
# Every P, the 50,000-person marker's included, is the module's own
# tesmora_allele_test on the row's counts, and nothing goes to standard error.
if [ -n "$module_p" ]; then
  tail -n +2 "$work/out" | cut -f2-7 | tr '\t' ' ' | "$module_p" >"$work/module_p"
  [ "$(tail -n +2 "$work/out" | cut -f11)" = "$(cat "$work/module_p")" ] ||
    fail "P differs from the module's tesmora_allele_test: $(tail -n +2 "$work/out" | cut -f11 | diff - "$work/module_p" | head -3)"
fi
awk -v p="$(p_of chr7:55019)" 'BEGIN { exit !(p ~ /^[0-9]/ && p > 0 && p <= 1) }' ||
  fail "the 50,000-person marker must be tested, got P $(p_of chr7:55019)"
[ -s "$work/err" ] && fail "bundled markers: unexpected stderr: $(cat "$work/err")"

# A module without tesmora_allele_test: the classic test, whose table covers
# 49,999 people.  The marker beyond it gets NA and one warning naming it, and
# is never passed to the module (whose refusal line would name no marker).
if [ -n "$classic_module" ]; then
  "$scan" --library "$classic_module" "$markers" >"$work/classic" 2>"$work/err" || fail "classic module: non-zero exit"
  [ "$(awk -F'\t' '$1 == "chr7:55019" { print $11 }' "$work/classic")" = "NA" ] ||
    fail "classic module: beyond the table must print NA"
  # -log10 p is then the scan's own from P, which may differ in its last digit.
  diff <(grep -v '^chr7:55019' "$work/out" | cut -f1-11) <(grep -v '^chr7:55019' "$work/classic" | cut -f1-11) >/dev/null ||
    fail "classic module: the rows within the table must equal the new export's"
  line_of_refused=$(grep -n '^chr7:55019[[:space:]]' "$markers" | cut -d: -f1)
  [ "$(cat "$work/err")" = "tesmora-scan: warning: $markers:$line_of_refused: marker 'chr7:55019' has 50000 individuals, more than the 49999 the exact test covers; its P is NA" ] ||
    fail "classic module: one warning naming FILE:LINE expected, stderr: $(cat "$work/err")"
  # Without tesmora_allele_test_ex there is no mid-p: one line says so.
  "$scan" --library "$classic_module" --midp "$markers" >/dev/null 2>"$work/err"
  [ $? -eq 1 ] && [ "$(cat "$work/err")" = "tesmora-scan: --midp: the module has no tesmora_allele_test_ex (it predates the mid-p)" ] ||
    fail "classic module --midp: exit 1 and one line expected, stderr: $(cat "$work/err")"
fi

# --version names the module's own build of the sums, asked of the module
# (an older module without tesmora_instruction_set: unknown), and apart from
# it the scan's own choice of genotype counting.
version=$("$scan" --version)
module_file=$(printf '%s\n' "$version" | sed -n 's/^module: //p')
# (A Windows path from a scan under Wine is not a file here: no check.)
if command -v nm >/dev/null && [ -f "$module_file" ]; then
  if nm -D --defined-only "$module_file" | grep -qw tesmora_instruction_set; then
    printf '%s\n' "$version" | grep -Eqx 'module instruction set: [[:alnum:]_.+-]+' &&
      ! printf '%s\n' "$version" | grep -qx 'module instruction set: unknown' ||
      fail "--version: the module exports tesmora_instruction_set, its answer expected, got: $version"
  else
    printf '%s\n' "$version" | grep -qx 'module instruction set: unknown' ||
      fail "--version: a module without tesmora_instruction_set must say unknown, got: $version"
  fi
fi
printf '%s\n' "$version" | grep -Eqx 'genotype counting: (avx2|popcnt|portable)' ||
  fail "--version: the genotype counting in use expected, got: $version"
if [ -n "$classic_module" ]; then
  "$scan" --library "$classic_module" --version | grep -qx 'module instruction set: unknown' ||
    fail "--version: a module without tesmora_instruction_set must say unknown"
fi
# Full precision: the p-values read back as the same doubles (17 digits).
awk -F'\t' 'NR > 1 && $11 !~ /^(NA|0|1|[0-9]\.[0-9]+(e-[0-9]+)?)$/ { bad = 1 } END { exit bad }' "$work/out" ||
  fail "p-values must be plain decimals"

# Standard input, tabs, CRLF line ends and trailing comments.
printf 'm1\t3\t1\t0\t0\t1\t3\r\n\n  # comment only\n2 0 0 0 0 2 # trailing comment\n' >"$work/in"
"$scan" - <"$work/in" >"$work/out" 2>"$work/err" || fail "stdin input: non-zero exit"
[ "$(sed -n 2p "$work/out" | cut -f1-7)" = "$(printf 'm1\t3\t1\t0\t0\t1\t3')" ] || fail "stdin row 1: $(sed -n 2p "$work/out")"
# A's frequency in each group, 7/8 and 1/8, and the odds ratio 7x7 / 1x1.
[ "$(sed -n 2p "$work/out" | cut -f8-10)" = "$(printf '0.875\t0.125\t49')" ] ||
  fail "stdin row 1: allele columns $(sed -n 2p "$work/out" | cut -f8-10)"
awk -F'\t' 'NR == 2 { d = $11 - 2/35 } NR == 3 { e = $11 - 1/3 }
  END { exit !(d < 1e-13 && d > -1e-13 && e < 1e-13 && e > -1e-13) }' "$work/out" || fail "stdin p-values"
[ -s "$work/err" ] && fail "stdin input: unexpected stderr: $(cat "$work/err")"

# Bad lines stop the scan at their line, with FILE:LINE: reason.
check_bad() {  # content, expected line number, expected reason
  printf '# header\n\nok 1 2 3 4 5 6\n%s\n7 8 9 10 11 12\n' "$1" >"$work/bad.txt"
  "$scan" "$work/bad.txt" >"$work/out" 2>"$work/err"
  local status=$?
  [ $status -ne 0 ] || fail "'$1': exit status 0"
  [ $status -eq 1 ] || fail "'$1': exit status $status, not 1"
  [ "$(cat "$work/err")" = "tesmora-scan: $work/bad.txt:$2: $3" ] || fail "'$1': stderr was '$(cat "$work/err")'"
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
check_bad "m1 1 2 3 4 5" 4 "marker 'm1' has 5 counts; a count is missing (six are needed)"

# A module that cannot be loaded, a file that cannot be opened, a directory.
"$scan" --library "$work/no-such-module.so" "$markers" >/dev/null 2>&1 && fail "missing module: exit 0"
check_unreadable() {  # path, expected message after "PATH: "
  "$scan" "$1" >"$work/out" 2>"$work/err"
  local status=$?
  [ $status -eq 1 ] || fail "$1: exit status $status, not 1"
  case "$(cat "$work/err")" in
    "tesmora-scan: $1: $2"*) ;;
    *) fail "$1: stderr was '$(cat "$work/err")'" ;;
  esac
}
check_unreadable "$work/no-such-file" "cannot open"
mkdir "$work/a-directory"
check_unreadable "$work/a-directory" "is a directory"

# Write errors: a message and exit status 1, with standard output or --out.
# (Not through a wrapper that holds standard output itself, as under Wine.)
if [ -w /dev/full ] && [ -z "${TESMORA_SCAN_WRAPPED:-}" ]; then
  "$scan" "$markers" >/dev/full 2>"$work/err"
  status=$?
  [ $status -eq 1 ] || fail "full disk: exit status $status, not 1"
  grep -q "^tesmora-scan: cannot write to standard output: " "$work/err" ||
    fail "full disk: stderr was '$(cat "$work/err")'"
fi
"$scan" --out "$work/copy.tsv" "$markers" 2>/dev/null || fail "--out: non-zero exit"
"$scan" "$markers" 2>/dev/null | cmp -s - "$work/copy.tsv" || fail "--out: the file differs from standard output"
"$scan" --out "$work/no-such-dir/out.tsv" "$markers" >/dev/null 2>"$work/err" && fail "--out in a missing directory: exit 0"
grep -q "^tesmora-scan: $work/no-such-dir/out.tsv: cannot create the output file" "$work/err" ||
  fail "--out in a missing directory: stderr was '$(cat "$work/err")'"

if [ $failures -eq 0 ]; then echo "tesmora-scan: all checks passed"; exit 0; fi
echo "tesmora-scan: $failures check(s) failed"; exit 1
