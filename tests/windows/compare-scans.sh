#!/bin/sh
# Runs tesmora-scan from the Linux and the Windows build on the same markers
# and compares the rows: names, counts, frequencies and odds ratios identical,
# p-values within 1e-12
# (the two C runtimes may round log and exp differently in the last bit), and
# the results 1 and NA identical.
# usage: compare-scans.sh LINUX_SCAN WINDOWS_SCAN MARKERS
set -eu
linux_scan=${1:?usage: compare-scans.sh LINUX_SCAN WINDOWS_SCAN MARKERS}
windows_scan=${2:?usage: compare-scans.sh LINUX_SCAN WINDOWS_SCAN MARKERS}
markers=${3:?usage: compare-scans.sh LINUX_SCAN WINDOWS_SCAN MARKERS}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$linux_scan" "$markers" >"$work/linux" 2>"$work/linux.err"
"$windows_scan" "$markers" >"$work/windows" 2>"$work/windows.err"
if ! cmp -s "$work/linux.err" "$work/windows.err"; then
  echo "FAIL: standard error differs"
  diff "$work/linux.err" "$work/windows.err" || true
  exit 1
fi
paste "$work/linux" "$work/windows" | awk -F'\t' '
  function sentinel(p) { return p == "1" || p == "NA" }
  {
    same = NF == 22
    for (i = 1; i <= 10; i++) if ($i != $(i + 11)) same = 0
    if (NR == 1 && $11 != $22) same = 0
    if (!same) { print "FAIL line " NR " differs in its name, counts, allele columns or header: " $0; bad++; next }
    if (NR == 1) next
    rows++
    l = $11; w = $22; d = l - w; if (d < 0) d = -d
    if (l == w) verdict = "identical"
    else if (sentinel(l) || sentinel(w)) { verdict = "FAIL: sentinels must be identical"; bad++ }
    else if (d > 1e-12) { verdict = "FAIL: beyond 1e-12"; bad++ }
    else verdict = sprintf("differs by %.3g", d)
    printf "%-16s %-24s %-24s %s\n", $1, l, w, verdict
  }
  END {
    if (rows == 0) { print "FAIL: no rows"; exit 1 }
    if (bad) { print bad " row(s) disagree"; exit 1 }
    print rows " markers agree"
  }'
[ "$(wc -l <"$work/linux")" -eq "$(wc -l <"$work/windows")" ] || { echo "FAIL: row counts differ"; exit 1; }
