#!/usr/bin/env bash
# Many traits in one pass against one trait's scan, on 500,000 people x
# 2,000 variants of MAF 0.001-0.01 (a plink1.9 --simulate .bed, fixed seed)
# with 1,000 random traits (30 % cases, 10 % missing, each its own):
#
#   scripts/bench-traits.sh [SCAN...]   (default: this build's tesmora-scan)
#
# Every binary given is timed in the same run, interleaved round by round
# (RUNS rounds, default 3), so that two builds compare side by side.  Per
# binary and thread count (1 and all cores): the per-variant time of one
# trait and of the traits, each the time of the scan less that of the same
# scan selecting no variant (--chr 2: the variants are on 1), which reads
# the people and the phenotypes (most of the time at 2,000 variants); and
# their ratio.  On one thread the times are CPU seconds (user + system,
# GNU time), which a busy machine disturbs less than the wall clock; on
# all cores the wall clock.  Medians of the rounds, and the worst round's
# ratio (n/a when a round's one-trait time is not above zero, which the
# noise of a busy machine makes of a few milliseconds).  THREADS (default
# "1 CORES") sets the thread counts.  Then the peak RSS (GNU time) at 100
# and 1,000 traits (RSS=0 leaves it out).  WORK
# (default /tmp/tesmora-bench-traits) keeps the fileset for later runs.
# Needs plink1.9 and GNU time.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -eq 0 ]; then
  source scripts/scan-binary.sh ""
  set -- "$scan"
fi
command -v plink1.9 >/dev/null || { echo "plink1.9 not found (Debian package plink1.9)" >&2; exit 1; }
runs=${RUNS:-3}
work=${WORK:-/tmp/tesmora-bench-traits}
cores=$(nproc)
thread_counts=${THREADS:-1 $cores}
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

microseconds_of() {  # THREADS COMMAND...: CPU microseconds on one thread, wall on more
  local threads=$1
  shift
  /usr/bin/time -f "%e %U %S" -o "$work/time" "$@" >/dev/null 2>&1
  awk -v threads="$threads" '{ printf "%.0f\n", (threads == 1 ? $2 + $3 : $1) * 1e6 }' "$work/time"
}
peak_of() {  # peak RSS in MB of one run of "$@"
  /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null 2>&1
  awk '{ printf "%.0f", $1 / 1024 }' "$work/rss"
}

echo "1,000 traits against one, 500,000 people x 2,000 variants of MAF 0.001-0.01 (.bed), $runs rounds;"
echo "load at the start: $(uptime | sed 's/.*load average/load average/')"
echo
echo "| tesmora-scan | threads | per variant, one trait | per variant, 1,000 traits | ratio | worst round's ratio |"
echo "|---|---:|---:|---:|---:|---:|"
declare -A one_us all_us
for ((round = 0; round < runs; round++)); do
  for threads in $thread_counts; do
    for binary in "$@"; do
      one=$(microseconds_of "$threads" "$binary" --bfile "$big" --threads "$threads" --quiet --out "$work/out/one.tsv")
      one0=$(microseconds_of "$threads" "$binary" --bfile "$big" --chr 2 --threads "$threads" --quiet \
        --out "$work/out/one.tsv")
      all=$(microseconds_of "$threads" "$binary" --bfile "$big" --pheno "$big.traits1000" --all-pheno \
        --threads "$threads" --quiet --out "$work/out/all.tsv")
      all0=$(microseconds_of "$threads" "$binary" --bfile "$big" --pheno "$big.traits1000" --all-pheno --chr 2 \
        --threads "$threads" --quiet --out "$work/out/all.tsv")
      key="$binary $threads"
      one_us[$key]+="$(( (one - one0) / 2000 )) "
      all_us[$key]+="$(( (all - all0) / 2000 )) "
    done
  done
done
median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
for binary in "$@"; do
  for threads in $thread_counts; do
    key="$binary $threads"
    po=$(echo "${one_us[$key]}" | median)
    pa=$(echo "${all_us[$key]}" | median)
    worst=$(paste <(echo "${one_us[$key]}" | tr ' ' '\n' | grep .) <(echo "${all_us[$key]}" | tr ' ' '\n' | grep .) |
      awk '{ if ($1 <= 0) bad = 1; else if ($2 / $1 > w) w = $2 / $1 } END { if (bad) print "n/a"; else printf "%.0f×", w }')
    awk -v b="$binary" -v n="$threads" -v po="$po" -v pa="$pa" -v w="$worst" 'BEGIN {
      r = "n/a"
      if (po > 0) r = sprintf("%.0f×", pa / po)
      printf "| %s | %d | %.0f µs | %.0f µs | %s | %s |\n", b, n, po, pa, r, w }'
  done
done
[ "${RSS:-1}" = 1 ] || exit 0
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
