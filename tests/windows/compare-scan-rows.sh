#!/bin/sh
# Compares two outputs of tesmora-scan, from the Linux and the Windows build,
# row by row: the header and every column but the last (P) identical, P within
# 1e-12 (the two C runtimes may round log and exp differently in the last bit),
# and the results 1 and NA identical.  Rows whose P differs are listed.
# usage: compare-scan-rows.sh LINUX_OUTPUT WINDOWS_OUTPUT NOUN [EXPECTED_ROWS]
# NOUN names the rows in the summary ("markers", "variants").
set -eu
usage="usage: compare-scan-rows.sh LINUX_OUTPUT WINDOWS_OUTPUT NOUN [EXPECTED_ROWS]"
linux=${1:?$usage}
windows=${2:?$usage}
noun=${3:?$usage}
expected=${4:-}
[ "$(wc -l <"$linux")" -eq "$(wc -l <"$windows")" ] || { echo "FAIL: row counts differ"; exit 1; }
paste "$linux" "$windows" | awk -F'\t' -v noun="$noun" -v expected="$expected" '
  function sentinel(p) { return p == "1" || p == "NA" }
  {
    if (NR == 1) columns = int(NF / 2)
    same = columns > 0 && NF == 2 * columns
    for (i = 1; i < columns; i++) if ($i != $(i + columns)) same = 0
    if (NR == 1 && $columns != $NF) same = 0
    if (!same) { print "FAIL line " NR " differs in its labels, counts, allele columns or header: " $0; bad++; next }
    if (NR == 1) next
    rows++
    l = $columns; w = $NF; d = l - w; if (d < 0) d = -d
    if (l == w) next
    if (sentinel(l) || sentinel(w)) { print "FAIL line " NR ": sentinels must be identical: " l " " w; bad++ }
    else if (d > 1e-12) { print "FAIL line " NR ": P beyond 1e-12: " l " " w; bad++ }
    else { printf "%-16s %-24s %-24s differs by %.3g\n", $1, l, w, d; differ++ }
  }
  END {
    if (rows == 0) { print "FAIL: no rows"; exit 1 }
    if (expected != "" && rows != expected) { print "FAIL: " rows " rows, not " expected; exit 1 }
    if (bad) { print bad " row(s) disagree"; exit 1 }
    print rows " " noun " agree with the Linux scan (" differ + 0 " P values differ in the last digits)"
  }'
