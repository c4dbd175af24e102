#!/usr/bin/env bash
# Many traits in one pass against one trait's scan, on 500,000 people x
# 2,000 variants of MAF 0.001-0.01 (a plink1.9 --simulate .bed, fixed seed)
# with 1,000 random traits (30 % cases, 10 % missing, each its own):
#
#   scripts/bench-traits.sh [SCAN...]   (default: this build's tesmora-scan)
#
# Every binary given is timed in the same run, interleaved round by round
# (RUNS rounds, default 2), so that two builds compare side by side.  Per
# binary and thread count (1 and all cores): the per-variant time of one
# trait and of the traits, each the wall time less that of the same scan
# selecting no variant (--chr 2: the variants are on 1), which reads the
# people and the phenotypes; their ratio; the worst of the rounds.  Then
# the peak RSS (GNU time) at 100 and 1,000 traits.  WORK (default
# /tmp/tesmora-bench-traits) keeps the fileset for later runs.  Needs
# plink1.9.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -eq 0 ]; then
  source scripts/scan-binary.sh ""
  set -- "$scan"
fi
command -v plink1.9 >/dev/null || { echo "plink1.9 not found (Debian package plink1.9)" >&2; exit 1; }
runs=${RUNS:-2}
work=${WORK:-/tmp/tesmora-bench-traits}
cores=$(nproc)
seed=20261222
mkdir -p "$work/out"
big=$work/rare500k
if [ ! -s "$big.traits1000" ]; then
  echo "making 500,000 people x 2,000 variants of MAF 0.001-0.01 and 1,000 traits in $work ..." >&2
  printf '2000 rare 0.001 0.01 1.0 1.0\n' >"$big.sim"
  plink1.9 --simulate "$big.sim" --simulate-ncases 250000 --simulate-ncontrols 250000 --seed $seed \
    --make-bed --out "$big" >/dev/null
  awk -v traits=1000 -v seed=$seed 'BEGIN { srand(seed); printf "FID\tIID"; for (t = 1; t <= traits; t++) printf "\tT%d", t; print "" }
    { printf "%s\t%s", $1, $2; for (t = 1; t <= traits; t++) { r = rand(); printf "\t%s", r < 0.1 ? "-9" : (r < 0.4 ? "2" : "1") }; print "" }' \
    "$big.fam" >"$big.traits1000"
  cut -f 1-102 "$big.traits1000" >"$big.traits100"
fi

microseconds_of() {  # wall microseconds of one run of "$@"
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  echo $(( (end - start) / 1000 ))
}
peak_of() {  # peak RSS in MB of one run of "$@"
  /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null 2>&1
  awk '{ printf "%.0f", $1 / 1024 }' "$work/rss"
}

echo "1,000 traits against one, 500,000 people x 2,000 variants of MAF 0.001-0.01 (.bed), $runs rounds;"
echo "load at the start: $(uptime | sed 's/.*load average/load average/')"
echo
echo "| tesmora-scan | threads | per variant, one trait | per variant, 1,000 traits | ratio (worst round) |"
echo "|---|---:|---:|---:|---:|"
declare -A one_us all_us ratio
for ((round = 0; round < runs; round++)); do
  for threads in 1 "$cores"; do
    for binary in "$@"; do
      one=$(microseconds_of "$binary" --bfile "$big" --threads "$threads" --quiet --out "$work/out/one.tsv")
      one0=$(microseconds_of "$binary" --bfile "$big" --chr 2 --threads "$threads" --quiet --out "$work/out/one.tsv")
      all=$(microseconds_of "$binary" --bfile "$big" --pheno "$big.traits1000" --all-pheno --threads "$threads" --quiet \
        --out "$work/out/all.tsv")
      all0=$(microseconds_of "$binary" --bfile "$big" --pheno "$big.traits1000" --all-pheno --chr 2 \
        --threads "$threads" --quiet --out "$work/out/all.tsv")
      key="$binary $threads"
      # The worst round: the largest ratio, with its two times.
      read -r po pa r < <(awk -v a="$one" -v b="$one0" -v c="$all" -v d="$all0" \
        'BEGIN { po = (a - b) / 2000; pa = (c - d) / 2000; printf "%.1f %.1f %.1f\n", po, pa, pa / po }')
      if [ -z "${ratio[$key]:-}" ] || awk -v r="$r" -v w="${ratio[$key]}" 'BEGIN { exit !(r > w) }'; then
        one_us[$key]=$po all_us[$key]=$pa ratio[$key]=$r
      fi
    done
  done
done
for binary in "$@"; do
  for threads in 1 "$cores"; do
    key="$binary $threads"
    echo "| $binary | $threads | ${one_us[$key]} µs | ${all_us[$key]} µs | ${ratio[$key]}× |"
  done
done
echo
echo "peak RSS (MB) of the one pass, by traits and threads"
echo
echo "| tesmora-scan | traits | 1 thread | $cores threads |"
echo "|---|---:|---:|---:|"
for binary in "$@"; do
  for traits in 100 1000; do
    one=$(peak_of "$binary" --bfile "$big" --pheno "$big.traits$traits" --all-pheno --threads 1 --quiet --out "$work/out/m.tsv")
    all=$(peak_of "$binary" --bfile "$big" --pheno "$big.traits$traits" --all-pheno --threads "$cores" --quiet \
      --out "$work/out/m.tsv")
    echo "| $binary | $traits | $one | $all |"
  done
done
