#!/usr/bin/env bash
# Times tesmora-plot on a synthetic scan output of ROWS variants (default
# 10,000,000; scripts/make-scan-output.py, fixed seed), plain and bgzipped,
# on one core, with and without labels: wall time and peak resident memory
# from /usr/bin/time -v.
# usage: scripts/bench-plot.sh [TESMORA_PLOT [ROWS [CORE]]]
set -euo pipefail
plot=${1:-tesmora-plot} rows=${2:-10000000} core=${3:-0}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/make-scan-output.py" "$rows" "$work/scan.tsv"
bgzip -c "$work/scan.tsv" > "$work/scan.tsv.gz"
printf '| input | flags | seconds | peak RSS |\n|---|---|---:|---:|\n'
for input in scan.tsv scan.tsv.gz; do
  for flags in "" "--label 10"; do
    # shellcheck disable=SC2086
    taskset -c "$core" /usr/bin/time -v "$plot" "$work/$input" --out "$work/out" $flags 2> "$work/time.txt"
    seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$work/time.txt")
    peak=$(awk -F': ' '/Maximum resident set size/ {printf "%.0f MB", $2 / 1024}' "$work/time.txt")
    printf '| %s | %s | %s | %s |\n' "$input" "${flags:-none}" "$seconds" "$peak"
  done
done
