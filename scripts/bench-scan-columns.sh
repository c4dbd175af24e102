#!/usr/bin/env bash
# What the scan's optional columns cost, side by side in one run, on a
# plink1.9 --simulate fileset of 49,999 people (25,000 cases, 24,999
# controls) and VARIANTS variants (default 10,000; 100,000 gives scans on
# every core long enough to time), 1% missing calls, fixed seed:
#
#   narrow   --cols missing,freqs,or     the table without the new columns
#                                        (LOG10_P, which comes with P, stays)
#   default  (no --cols)                 + OBS_CT, A1_FREQ, LOG(OR)_SE
#   +ci      --cols +ci                  + L95, U95
#   all      --cols +ci,+hwe             + HWE_P_CASE, HWE_P_CTRL
#   --hwe    --hwe 1e-6                  the controls' HWE test as a filter
#
# each with 1 thread and with every core, beside plink2 --hardy (the HWE
# tests alone, 1 thread and every core) where plink2 is installed.  Each
# command runs RUNS times (default 5), interleaved with the others; the
# table gives medians of wall-clock seconds, each scan's ratio of medians to
# the narrow scan at the same threads (the target: all <= 1.25), and the
# worst of its per-run ratios (each run's scan over that run's narrow scan).
#
#   scripts/bench-scan-columns.sh [SCAN]   (default: build/scan/tesmora-scan)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/scan-binary.sh "${1:-}"
command -v plink1.9 >/dev/null || { echo "plink1.9 not found (Debian package plink1.9)" >&2; exit 1; }
runs=${RUNS:-5}
work=${WORK:-/tmp/tesmora-bench-scan}
cores=$(nproc)
mkdir -p "$work"
variants=${VARIANTS:-10000}
prefix=$work/columns$variants
if [ ! -s "$prefix.bed" ]; then
  echo "making the fileset (seed 20261222) in $work ..." >&2
  printf '%d null 0.01 0.5 1.0 1.0\n%d disease 0.05 0.5 1.2 mult\n' $((variants * 19 / 20)) $((variants / 20)) >"$prefix.sim"
  plink1.9 --simulate "$prefix.sim" --simulate-ncases 25000 --simulate-ncontrols 24999 \
    --simulate-missing 0.01 --seed 20261222 --make-bed --out "$prefix" >/dev/null
fi

names=() commands=()
for threads in 1 "$cores"; do
  for set in narrow default +ci all --hwe; do
    case $set in
      narrow) flags="--cols missing,freqs,or" ;;
      default) flags="" ;;
      +ci) flags="--cols +ci" ;;
      all) flags="--cols +ci,+hwe" ;;
      --hwe) flags="--hwe 1e-6" ;;
    esac
    names+=("scan $set, $threads thread(s)")
    commands+=("$scan --bfile $prefix --threads $threads --quiet $flags --out $work/columns.tsv")
  done
  if command -v plink2 >/dev/null; then
    names+=("plink2 --hardy, $threads thread(s)")
    commands+=("plink2 --bfile $prefix --hardy --threads $threads --out $work/hardy")
  fi
done

declare -A seconds
for ((run = 0; run < runs; run++)); do
  for i in "${!commands[@]}"; do
    start=$(date +%s%N)
    ${commands[$i]} >/dev/null 2>&1
    seconds[$i]+="$(( $(date +%s%N) - start )) "
  done
done
median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { printf "%.3f", v[int((NR + 1) / 2)] / 1e9 }'; }

# The largest of the per-run ratios of two lists of times.
worst_ratio() { awk -v a="$1" -v b="$2" 'BEGIN { n = split(a, x, " "); split(b, y, " "); w = 0
  for (i = 1; i <= n; i++) if (x[i] / y[i] > w) w = x[i] / y[i]; printf "%.3f", w }'; }

echo "machine: $(nproc) cores; load before: $(cut -d' ' -f1-3 /proc/loadavg); after: see below"
printf '%-34s %10s %10s %10s\n' "command" "median s" "vs narrow" "worst run"
narrow="" narrow_runs=""
for i in "${!commands[@]}"; do
  value=$(echo "${seconds[$i]}" | median)
  case ${names[$i]} in "scan narrow"*) narrow=$value narrow_runs=${seconds[$i]} ;; esac
  ratio="" worst=""
  case ${names[$i]} in scan*)
    ratio=$(awk -v a="$value" -v b="$narrow" 'BEGIN { printf "%.3f", a / b }')
    worst=$(worst_ratio "${seconds[$i]}" "$narrow_runs") ;;
  esac
  printf '%-34s %10s %10s %10s\n' "${names[$i]}" "$value" "$ratio" "$worst"
done
echo "uptime: $(uptime)"
