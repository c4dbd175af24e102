#!/bin/sh
# Runs tesmora-scan from the Linux and the Windows build on the same PLINK
# fileset (made by plink1.9 --simulate, with missing calls) at 1 and at 4
# threads: the rows compared by compare-scan-rows.sh.  Then --vcf and a .gz output on Windows must say plainly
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
"$(dirname "$0")/compare-scan-rows.sh" "$work/linux" "$work/windows.1" variants 400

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
