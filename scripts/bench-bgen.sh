#!/usr/bin/env bash
# Times tesmora-scan --bgen against the floor (every genotype block of the
# file decompressed and nothing else, bench/bgen_inflate) and plink2's
# import of the same file (--bgen ... --make-pgen), at one thread and at all
# cores, in one run: an 8-bit zlib BGEN v1.2 of 49,999 people x 10,000
# variants exported by plink2 from plink2 --dummy with dosages (fixed seed).
#
#   scripts/bench-bgen.sh [SCAN]   (default: build/scan/tesmora-scan, else build-scan/scan/tesmora-scan)
#
# Each command runs RUNS times (default 5), interleaved with the others; the
# table gives medians of wall-clock seconds, the scan's ratio to the floor at
# the same threads, and the machine's load (uptime) before and after.  The
# targets: the scan within 2x of the floor and faster than plink2's import,
# at one thread and at all.  The file is kept in WORK (default
# /tmp/tesmora-bench-bgen).  Needs plink2.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/scan-binary.sh "${1:-}"
inflate=$(dirname "$scan")/../bench/bgen_inflate
[ -x "$inflate" ] || { echo "$inflate not built (it is built with the benchmarks, with BGEN support)" >&2; exit 1; }
command -v plink2 >/dev/null || { echo "plink2 not found (Debian package plink2)" >&2; exit 1; }
runs=${RUNS:-5}
work=${WORK:-/tmp/tesmora-bench-bgen}
cores=$(nproc)
mkdir -p "$work"
bgen=$work/bench.bgen sample=$work/bench.sample
if [ ! -s "$bgen" ]; then
  echo "making the BGEN file in $work ..." >&2
  plink2 --dummy 49999 10000 dosage-freq=0.5 --seed 5 --out "$work/dummy" >/dev/null
  plink2 --pfile "$work/dummy" --export bgen-1.2 bits=8 --out "$work/bench" >/dev/null
fi

seconds() { local start end; start=$(date +%s.%N); "$@" >/dev/null 2>&1; end=$(date +%s.%N); echo "$start $end" | awk '{ printf "%.3f", $2 - $1 }'; }
median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { printf "%.3f", v[int((NR + 1) / 2)] }'; }

declare -A times
load_before=$(uptime)
for ((r = 1; r <= runs; r++)); do
  for t in 1 "$cores"; do
    times[floor,$t]+=" $(seconds "$inflate" "$bgen" "$t")"
    times[scan,$t]+=" $(seconds "$scan" --bgen "$bgen" ref-last --sample "$sample" --threads "$t" --quiet --out "$work/rows.tsv")"
    times[plink2,$t]+=" $(seconds plink2 --bgen "$bgen" ref-last --sample "$sample" --make-pgen --threads "$t" --out "$work/imported")"
  done
done
load_after=$(uptime)

status=0
printf '%-46s %8s %8s %10s\n' "command ($runs runs, medians)" threads seconds "vs floor"
for t in 1 "$cores"; do
  floor=$(echo "${times[floor,$t]}" | median)
  for what in floor scan plink2; do
    case $what in
      floor) label="decompress every block (the floor)" ;;
      scan) label="tesmora-scan --bgen" ;;
      plink2) label="plink2 --bgen ... --make-pgen" ;;
    esac
    value=$(echo "${times[$what,$t]}" | median)
    printf '%-46s %8s %8s %9.2fx\n' "$label" "$t" "$value" "$(awk -v a="$value" -v b="$floor" 'BEGIN { print a / b }')"
  done
  scan_t=$(echo "${times[scan,$t]}" | median) plink_t=$(echo "${times[plink2,$t]}" | median)
  awk -v s="$scan_t" -v f="$floor" 'BEGIN { exit !(s <= 2 * f) }' || { echo "MISSED: $t thread(s): the scan is more than 2x the floor"; status=1; }
  awk -v s="$scan_t" -v p="$plink_t" 'BEGIN { exit !(s < p) }' || { echo "MISSED: $t thread(s): the scan is not faster than plink2's import"; status=1; }
done
echo "load before: $load_before"
echo "load after:  $load_after"
exit $status
