#!/usr/bin/env bash
# Times tesmora-scan against plink1.9 in one run, on a plink1.9 --simulate
# fileset of 49,999 people (25,000 cases, 24,999 controls) x 10,000 variants
# with 1% missing calls, fixed seed, and on its VCF.gz and BCF exports.
#
#   scripts/bench-scan.sh [SCAN]     (default: build/scan/tesmora-scan, else build-scan/scan/tesmora-scan)
#
# Each command runs RUNS times (default 5), interleaved with the others; the
# table shows medians of wall-clock seconds and each one's speed relative
# to plink1.9 --assoc fisher (its time divided by the command's), and the
# peak resident memory where GNU time is installed.  The fileset is kept in
# WORK (default /tmp/tesmora-bench-scan) for later runs.  Needs plink1.9,
# bcftools and tabix.
set -euo pipefail
cd "$(dirname "$0")/.."
scan=${1:-}
if [ -z "$scan" ]; then
  for candidate in build/scan/tesmora-scan build-scan/scan/tesmora-scan; do
    [ -x "$candidate" ] && { scan=$candidate; break; }
  done
fi
[ -n "$scan" ] && [ -x "$scan" ] || { echo "tesmora-scan not built: cmake --preset scan && cmake --build --preset scan" >&2; exit 1; }
for tool in plink1.9 bcftools tabix; do
  command -v $tool >/dev/null || { echo "$tool not found (Debian package ${tool/tabix/tabix})" >&2; exit 1; }
done
runs=${RUNS:-5}
work=${WORK:-/tmp/tesmora-bench-scan}
cores=$(nproc)
mkdir -p "$work"
set_prefix=$work/sim
seed=20261222

if [ ! -s "$set_prefix.bcf.csi" ]; then
  echo "making the fileset (seed $seed) in $work ..."
  printf '9500 null 0.01 0.5 1.0 1.0\n500 disease 0.05 0.5 1.2 mult\n' >"$set_prefix.sim"
  plink1.9 --simulate "$set_prefix.sim" --simulate-ncases 25000 --simulate-ncontrols 24999 \
    --simulate-missing 0.01 --seed $seed --make-bed --out "$set_prefix" >/dev/null
  awk 'BEGIN { print "FID IID PHENO" } { print $1, $2, $6 }' "$set_prefix.fam" >"$set_prefix.pheno"
  plink1.9 --bfile "$set_prefix" --recode vcf-iid bgz --out "$set_prefix" >/dev/null 2>&1
  tabix -f -p vcf "$set_prefix.vcf.gz"
  bcftools view -Ob -o "$set_prefix.bcf" "$set_prefix.vcf.gz"
  bcftools index -f "$set_prefix.bcf"
fi

names=("tesmora-scan --bfile, $cores threads" "tesmora-scan --bfile, 1 thread"
       "plink1.9 --assoc fisher" "plink1.9 --model"
       "tesmora-scan --vcf VCF.gz, $cores threads" "tesmora-scan --vcf BCF, $cores threads")
commands=(
  "$scan --bfile $set_prefix --threads $cores --quiet --out $work/scan.tsv"
  "$scan --bfile $set_prefix --threads 1 --quiet --out $work/scan1.tsv"
  "plink1.9 --bfile $set_prefix --assoc fisher --out $work/fisher"
  "plink1.9 --bfile $set_prefix --model --out $work/model"
  "$scan --vcf $set_prefix.vcf.gz --pheno $set_prefix.pheno --threads $cores --quiet --out $work/vcf.tsv"
  "$scan --vcf $set_prefix.bcf --pheno $set_prefix.pheno --threads $cores --quiet --out $work/bcf.tsv"
)
gnu_time=""
if /usr/bin/time -f %M true >/dev/null 2>&1; then gnu_time=/usr/bin/time; fi

declare -A seconds memory
for ((run = 0; run < runs; run++)); do
  for i in "${!commands[@]}"; do
    start=$(date +%s%N)
    if [ -n "$gnu_time" ]; then
      $gnu_time -f %M -o "$work/rss" ${commands[$i]} >/dev/null 2>&1
      memory[$i]=$(cat "$work/rss")
    else
      ${commands[$i]} >/dev/null 2>&1
    fi
    end=$(date +%s%N)
    seconds[$i]+="$(( (end - start) / 1000 )) "
  done
done
median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { printf "%.3f", v[int((NR + 1) / 2)] / 1e6 }'; }
for i in "${!commands[@]}"; do med[$i]=$(echo "${seconds[$i]}" | median); done

for out in scan1 vcf bcf; do
  cmp -s "$work/scan.tsv" "$work/$out.tsv" || echo "WARNING: $out.tsv differs from the fileset scan's rows" >&2
done

echo
echo "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $cores cores; $(date -u +%F); median of $runs runs"
echo
echo "| command | seconds | speed vs plink1.9 --assoc fisher | peak RSS |"
echo "|---|---:|---:|---:|"
for i in "${!commands[@]}"; do
  ratio=$(awk -v f="${med[2]}" -v t="${med[$i]}" 'BEGIN { printf "%.2f×", f / t }')
  rss=${memory[$i]:+$(awk -v k="${memory[$i]}" 'BEGIN { printf "%.0f MB", k / 1024 }')}
  echo "| ${names[$i]} | ${med[$i]} | $ratio | ${rss:-} |"
done
echo
awk -v all="${med[0]}" -v one="${med[1]}" -v f="${med[2]}" -v cores="$cores" 'BEGIN {
  want = cores >= 8 ? 1.5 : (cores >= 2 ? 1.0 : 0)
  printf "targets: every core %.2f× (want ≥ %.1f× on %d cores): %s; one thread %.2f× (want ≥ 0.5×): %s\n",
    f / all, want, cores, (f / all >= want ? "met" : "MISSED"), f / one, (f / one >= 0.5 ? "met" : "MISSED")
}'
