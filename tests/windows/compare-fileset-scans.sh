#!/bin/sh
# Runs tesmora-scan from the Linux and the Windows build on the same PLINK
# fileset (made by plink1.9 --simulate, with missing calls) at 1 and at 4
# threads: labels, counts, frequencies and odds ratios identical, P within
# 1e-12 (the two C runtimes may round log and exp differently in the last
# bit), 1 identical.  Then --vcf and a .gz output on Windows must say plainly
# that this build lacks them.
# usage: compare-fileset-scans.sh LINUX_SCAN WINDOWS_SCAN PLINK
set -eu
linux_scan=${1:?usage: compare-fileset-scans.sh LINUX_SCAN WINDOWS_SCAN PLINK}
windows_scan=${2:?usage: compare-fileset-scans.sh LINUX_SCAN WINDOWS_SCAN PLINK}
plink=${3:?usage: compare-fileset-scans.sh LINUX_SCAN WINDOWS_SCAN PLINK}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '380 null 0.02 0.5 1.0 1.0\n20 disease 0.05 0.5 1.8 mult\n' >"$work/sim.txt"
"$plink" --simulate "$work/sim.txt" --simulate-ncases 300 --simulate-ncontrols 340 \
  --simulate-missing 0.02 --seed 4242 --make-bed --out "$work/set" >/dev/null
"$linux_scan" --bfile "$work/set" --quiet --threads 1 >"$work/linux"
for threads in 1 4; do
  "$windows_scan" --bfile "$work/set" --quiet --threads $threads >"$work/windows.$threads"
done
cmp -s "$work/windows.1" "$work/windows.4" || { echo "FAIL: Windows output differs between 1 and 4 threads"; exit 1; }
paste "$work/linux" "$work/windows.1" | awk -F'\t' '
  {
    same = NF == 32
    for (i = 1; i <= 15; i++) if ($i != $(i + 16)) same = 0
    if (NR == 1 && $16 != $32) same = 0
    if (!same) { print "FAIL line " NR " differs in its labels, counts, allele columns or header: " $0; bad++; next }
    if (NR == 1) next
    rows++
    l = $16; w = $32; d = l - w; if (d < 0) d = -d
    if (l != w && (l == "1" || w == "1")) { print "FAIL line " NR ": 1 must be identical"; bad++ }
    else if (d > 1e-12) { print "FAIL line " NR ": P beyond 1e-12: " l " " w; bad++ }
    else if (l != w) differ++
  }
  END {
    if (rows != 400) { print "FAIL: " rows " rows, not 400"; exit 1 }
    if (bad) { print bad " row(s) disagree"; exit 1 }
    print rows " variants agree with the Linux scan (" differ + 0 " P values differ in the last digits)"
  }'
[ "$(wc -l <"$work/linux")" -eq "$(wc -l <"$work/windows.1")" ] || { echo "FAIL: row counts differ"; exit 1; }

status=0
"$windows_scan" --vcf "$work/set.bim" --pheno "$work/set.fam" >"$work/out" 2>"$work/err" || status=$?
if [ $status -ne 1 ] || ! grep -q "this build of tesmora-scan has no VCF/BCF support" "$work/err"; then
  echo "FAIL: --vcf on Windows: exit $status, stderr: $(cat "$work/err")"
  exit 1
fi
echo "--vcf on Windows: $(cat "$work/err")"

status=0
"$windows_scan" --bfile "$work/set" --out "$work/out.tsv.gz" >"$work/out" 2>"$work/err" || status=$?
if [ $status -ne 1 ] || ! grep -q "cannot write bgzipped output" "$work/err" || [ -e "$work/out.tsv.gz" ]; then
  echo "FAIL: --out .gz on Windows: exit $status, stderr: $(cat "$work/err")"
  exit 1
fi
echo "--out .gz on Windows: $(cat "$work/err")"
