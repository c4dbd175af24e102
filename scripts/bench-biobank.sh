#!/usr/bin/env bash
# Times tesmora-scan against plink1.9 --assoc fisher on a plink1.9 --simulate
# fileset of 500,000 people (250,000 cases) x 10,000 variants with 1% missing
# calls, fixed seed: the scan with all cores and with one thread, RUNS times
# each (default 5), interleaved, with GNU time; prints each run, the medians,
# the speed relative to plink1.9 and the peak resident memory.
#
#   scripts/bench-biobank.sh [SCAN]   (default: build/scan/tesmora-scan, else build-scan/scan/tesmora-scan)
#
# The fileset (1.25 GB of .bed) is kept in WORK (default
# /tmp/tesmora-bench-biobank) for later runs.  Needs plink1.9 and GNU time.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/scan-binary.sh "${1:-}"
command -v plink1.9 >/dev/null || { echo "plink1.9 not found (Debian package plink1.9)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "GNU time not found (Debian package time)" >&2; exit 1; }
runs=${RUNS:-5}
work=${WORK:-/tmp/tesmora-bench-biobank}
cores=$(nproc)
prefix=$work/sim500k
mkdir -p "$work"
if [ ! -s "$prefix.bed" ]; then
  echo "making the fileset (seed 20261222) in $work ..." >&2
  printf '9500 null 0.01 0.5 1.0 1.0\n500 disease 0.05 0.5 1.2 mult\n' >"$prefix.sim"
  plink1.9 --simulate "$prefix.sim" --simulate-ncases 250000 --simulate-ncontrols 250000 \
    --simulate-missing 0.01 --seed 20261222 --make-bed --out "$prefix" >/dev/null
fi

declare -A seconds rss
names=("tesmora-scan --bfile, $cores threads" "tesmora-scan --bfile, 1 thread" "plink1.9 --assoc fisher")
run_one() {
  local name=$1
  shift
  local out
  out=$(/usr/bin/time -f '%e %M' "$@" 2>&1 >/dev/null | tail -1)
  seconds[$name]+="${out% *} "
  rss[$name]=${out#* }
}
for ((r = 1; r <= runs; r++)); do
  run_one "${names[0]}" "$scan" --bfile "$prefix" --threads "$cores" --quiet --out "$work/scan.tsv"
  run_one "${names[1]}" "$scan" --bfile "$prefix" --threads 1 --quiet --out "$work/scan.tsv"
  run_one "${names[2]}" plink1.9 --bfile "$prefix" --assoc fisher --threads "$cores" --out "$work/plink"
done
median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
reference=$(echo "${seconds[${names[2]}]}" | median)
echo "500,000 people x 10,000 variants, $runs interleaved runs, $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| command | runs (s) | median s | speed vs plink1.9 --assoc fisher | peak RSS |"
echo "|---|---|---:|---:|---:|"
for name in "${names[@]}"; do
  med=$(echo "${seconds[$name]}" | median)
  printf '| %s | %s | %s | %.2fx | %d MB |\n' "$name" "${seconds[$name]% }" "$med" \
    "$(echo "$reference / $med" | bc -l)" $((rss[$name] / 1024))
done
