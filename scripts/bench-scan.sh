#!/usr/bin/env bash
# Times tesmora-scan against plink1.9, plink2, bgzip and bcftools in one run,
# on plink1.9 --simulate filesets of 49,999 people (25,000 cases, 24,999
# controls) with 1% missing calls, fixed seed, and on their VCF.gz and BCF
# exports.
#
#   scripts/bench-scan.sh [SCAN]     (default: build/scan/tesmora-scan, else build-scan/scan/tesmora-scan)
#
# Two tables.  The first, at 10,000 variants: each command RUNS times
# (default 5), interleaved with the others, medians of wall-clock seconds,
# speed relative to plink1.9 --assoc fisher and peak resident memory (with
# GNU time).  The second, for each size in SIZES (default "10000 100000"):
# the scan of the .bed, the VCF.gz and the BCF at 1, 2, 4, 8 and all cores'
# threads, beside what decompressing the same files takes (bgzip -@N -dc,
# bcftools view -Ou --threads N) and, at all cores, plink1.9 --vcf ...
# --assoc fisher and plink2 --vcf ... --glm allow-no-covars; medians of
# SCALE_RUNS (default 3) interleaved runs, and the targets: VCF.gz within
# 2x bgzip's time, BCF within 1.5x bcftools', more threads never slower.
# Each size's table is measured twice: on the machine as it is, and loaded
# by a busy loop on every core, three times over (LOAD_LOOPS, default 3 x
# the cores: a load of about 45 on 15 cores), which the script starts
# before that table and stops after it (each loop also ends by itself
# after an hour); the same targets hold under load.  LOADED=0 leaves the
# loaded tables out, MAIN_TABLE=0 the first table.  TRAITS_TABLE=0 leaves
# out the tables of several traits: 100 traits on the 10,000 variants (.bed
# and VCF.gz, one pass against SEPARATE separate scans, default 100, scaled
# to 100; one thread and all cores; peak RSS by traits and threads), and
# 1,000 traits on 500,000 people x 2,000 variants of MAF <= 0.01 (.bed,
# against one trait's scan; BIG_TRAITS=0 leaves it out, HUNDRED_TRAITS=0
# the first).  The filesets are kept in WORK
# (default /tmp/tesmora-bench-scan) for later
# runs.  Needs plink1.9, bcftools and tabix (bgzip); plink2 where installed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/scan-binary.sh "${1:-}"
for tool in plink1.9 bcftools tabix bgzip; do
  command -v $tool >/dev/null || { echo "$tool not found (Debian package ${tool/bgzip/tabix})" >&2; exit 1; }
done
runs=${RUNS:-5}
scale_runs=${SCALE_RUNS:-3}
sizes=${SIZES:-10000 100000}
work=${WORK:-/tmp/tesmora-bench-scan}
cores=$(nproc)
mkdir -p "$work"
seed=20261222

# sim$N.{bed,bim,fam,pheno,vcf.gz,bcf}: 95% null variants, 5% with an effect.
make_fileset() {
  local n=$1 prefix=$work/sim$1
  [ -s "$prefix.bcf.csi" ] && return
  echo "making the fileset of $n variants (seed $seed) in $work ..." >&2
  printf '%d null 0.01 0.5 1.0 1.0\n%d disease 0.05 0.5 1.2 mult\n' $((n * 95 / 100)) $((n - n * 95 / 100)) >"$prefix.sim"
  plink1.9 --simulate "$prefix.sim" --simulate-ncases 25000 --simulate-ncontrols 24999 \
    --simulate-missing 0.01 --seed $seed --make-bed --out "$prefix" >/dev/null
  awk 'BEGIN { print "FID IID PHENO" } { print $1, $2, $6 }' "$prefix.fam" >"$prefix.pheno"
  plink1.9 --bfile "$prefix" --recode vcf-iid bgz --out "$prefix" >/dev/null 2>&1
  tabix -f -p vcf "$prefix.vcf.gz"
  bcftools view --threads "$cores" -Ob -o "$prefix.bcf" "$prefix.vcf.gz"
  bcftools index -f "$prefix.bcf"
}
set_prefix=$work/sim10000

median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { printf "%.3f", v[int((NR + 1) / 2)] / 1e6 }'; }
declare -A m

# --- The first table (MAIN_TABLE=0 leaves it out).
if [ "${MAIN_TABLE:-1}" = 1 ]; then
make_fileset 10000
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

fi

# --- Several traits: one pass against separate scans, side by side.
seconds_of() {  # wall microseconds of one run of "$@" (the caller repeats and interleaves)
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  echo $(( (end - start) / 1000 ))
}
if [ "${TRAITS_TABLE:-1}" = 1 ]; then
separate=${SEPARATE:-100}
# TRAITS random traits, each with its own cases (30%), controls and
# missing people (10%), fixed seed.
make_traits() {  # FAM TRAITS OUT
  [ -s "$3" ] && return
  awk -v traits="$2" -v seed=$seed 'BEGIN { srand(seed); printf "FID\tIID"; for (t = 1; t <= traits; t++) printf "\tT%d", t; print "" }
    { printf "%s\t%s", $1, $2; for (t = 1; t <= traits; t++) { r = rand(); printf "\t%s", r < 0.1 ? "-9" : (r < 0.4 ? "2" : "1") }; print "" }' \
    "$1" >"$3"
}
peak_of() {  # peak RSS in MB of one run of "$@"
  if /usr/bin/time -f %M true >/dev/null 2>&1; then
    /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null 2>&1
    awk '{ printf "%.0f", $1 / 1024 }' "$work/rss"
  else
    echo "?"
  fi
}
if [ "${HUNDRED_TRAITS:-1}" = 1 ]; then
make_traits "$set_prefix.fam" 100 "$set_prefix.traits100"
make_traits "$set_prefix.fam" 10 "$set_prefix.traits10"
rm -rf "$work/traits" && mkdir -p "$work/traits"
echo
echo "100 traits, 49,999 people x 10,000 variants: one pass against $separate separate scans (scaled to 100), wall seconds; load: $(uptime | sed 's/.*load average/load average/')"
echo
echo "| input | threads | one pass | 100 separate scans | separate / one pass |"
echo "|---|---:|---:|---:|---:|"
for threads in 1 "$cores"; do
  for input in bed vcf; do
    if [ $input = bed ]; then source_args=(--bfile "$set_prefix" --pheno "$set_prefix.traits100"); else
      source_args=(--vcf "$set_prefix.vcf.gz" --pheno "$set_prefix.traits100"); fi
    one=$(seconds_of "$scan" "${source_args[@]}" --all-pheno --threads "$threads" --quiet --out "$work/traits/all.tsv")
    apart=0
    for ((k = 1; k <= separate; k++)); do
      apart=$((apart + $(seconds_of "$scan" "${source_args[@]}" --pheno-name T$k --threads "$threads" --quiet --out "$work/traits/one.tsv")))
    done
    cmp -s "$work/traits/one.tsv" "$work/traits/all.T$separate.tsv" || echo "WARNING: T$separate's rows differ between the one pass and its own scan" >&2
    awk -v i=$input -v n="$threads" -v one="$one" -v apart="$apart" -v s="$separate" 'BEGIN {
      all = apart * 100 / s; printf "| %s | %d | %.2f | %.2f | %.1f× |\n", i == "bed" ? ".bed" : "VCF.gz", n, one / 1e6, all / 1e6, all / one }'
  done
done
echo
echo "peak RSS (MB) of the one pass over the .bed, by traits and threads"
echo
echo "| traits | 1 thread | $cores threads |"
echo "|---:|---:|---:|"
for traits in 1 10 100; do
  if [ $traits = 1 ]; then pick=(--pheno-name T1); else pick=(--all-pheno); fi
  file=$set_prefix.traits100; [ $traits = 10 ] && file=$set_prefix.traits10
  one=$(peak_of "$scan" --bfile "$set_prefix" --pheno "$file" "${pick[@]}" --threads 1 --quiet --out "$work/traits/m.tsv")
  all=$(peak_of "$scan" --bfile "$set_prefix" --pheno "$file" "${pick[@]}" --threads "$cores" --quiet --out "$work/traits/m.tsv")
  echo "| $traits | $one | $all |"
done
fi

if [ "${BIG_TRAITS:-1}" = 1 ]; then
  big=$work/rare500k
  if [ ! -s "$big.bed" ]; then
    echo "making 500,000 people x 2,000 variants of MAF <= 0.01 in $work ..." >&2
    printf '2000 rare 0.001 0.01 1.0 1.0\n' >"$big.sim"
    plink1.9 --simulate "$big.sim" --simulate-ncases 250000 --simulate-ncontrols 250000 --seed $seed \
      --make-bed --out "$big" >/dev/null
  fi
  make_traits "$big.fam" 1000 "$big.traits1000"
  rm -rf "$work/traits" && mkdir -p "$work/traits"
  echo
  echo "1,000 traits, 500,000 people x 2,000 variants of MAF <= 0.01 (.bed): wall seconds and per variant; load: $(uptime | sed 's/.*load average/load average/')"
  echo
  echo "| threads | one trait | 1,000 traits | per variant, one | per variant, 1,000 | ratio | peak RSS, 1,000 (MB) |"
  echo "|---:|---:|---:|---:|---:|---:|---:|"
  for threads in 1 "$cores"; do
    # Per variant: the wall time less that of the same scan of no variant
    # (--chr 2: the simulated variants are on 1), which reads the people.
    # One trait: the .fam's phenotypes (reading the 1,000 columns would
    # drown its time).
    one=$(seconds_of "$scan" --bfile "$big" --threads "$threads" --quiet --out "$work/traits/one.tsv")
    one0=$(seconds_of "$scan" --bfile "$big" --chr 2 --threads "$threads" --quiet --out "$work/traits/one.tsv")
    start=$(date +%s%N)
    rss=$(peak_of "$scan" --bfile "$big" --pheno "$big.traits1000" --all-pheno --threads "$threads" --quiet --out "$work/traits/all.tsv")
    all=$(( ($(date +%s%N) - start) / 1000 ))
    all0=$(seconds_of "$scan" --bfile "$big" --pheno "$big.traits1000" --all-pheno --chr 2 --threads "$threads" --quiet --out "$work/traits/all.tsv")
    awk -v n="$threads" -v one="$one" -v all="$all" -v one0="$one0" -v all0="$all0" -v rss="$rss" 'BEGIN {
      po = (one - one0) / 2000; pa = (all - all0) / 2000
      printf "| %d | %.2f | %.2f | %.1f µs | %.1f µs | %.1f× | %s |\n", n, one / 1e6, all / 1e6, po, pa, pa / po, rss }'
  done
fi
fi

# The thread counts of the thread tables: 1, 2, 4, 8 and all cores.
thread_counts=(1 2 4 8)
[ "$cores" -gt 8 ] && thread_counts+=("$cores")

# The busy loops of the loaded tables: one process each, ended by
# stop_load (and by the exit trap, should the script stop early).
load_pids=()
start_load() {
  local k
  for ((k = 0; k < ${LOAD_LOOPS:-$((3 * cores))}; k++)); do
    timeout 3600 bash -c 'while :; do :; done' &
    load_pids+=($!)
  done
  sleep 1  # the loops spread over the cores before the first timing
}
stop_load() {
  [ ${#load_pids[@]} -gt 0 ] || return 0
  kill "${load_pids[@]}" 2>/dev/null || true
  wait "${load_pids[@]}" 2>/dev/null || true
  load_pids=()
}
trap stop_load EXIT

# One table: the scan of each input and the decompression of the same
# file at each thread count, medians of scale_runs interleaved runs; the
# peers' association tests beside it on the quiet machine only (they take
# minutes on the larger sizes).
thread_table() {  # SIZE CONDITION ("quiet" or "loaded")
  local n=$1 condition=$2 prefix=$work/sim$1 threads run k previous now all
  declare -A t=()
  for ((run = 0; run < scale_runs; run++)); do
    for threads in "${thread_counts[@]}"; do
      t["bed $threads"]+="$(seconds_of "$scan" --bfile "$prefix" --threads "$threads" --quiet --out "$work/t.tsv") "
      t["vcf $threads"]+="$(seconds_of "$scan" --vcf "$prefix.vcf.gz" --pheno "$prefix.pheno" --threads "$threads" --quiet --out "$work/t.tsv") "
      t["bcf $threads"]+="$(seconds_of "$scan" --vcf "$prefix.bcf" --pheno "$prefix.pheno" --threads "$threads" --quiet --out "$work/t.tsv") "
      t["bgzip $threads"]+="$(seconds_of bgzip -@"$threads" -dc "$prefix.vcf.gz") "
      t["bcftools $threads"]+="$(seconds_of bcftools view -Ou --threads "$threads" "$prefix.bcf") "
    done
  done
  local plink1="" plink2_seconds=""
  if [ "$condition" = quiet ]; then
    plink1=$(seconds_of plink1.9 --vcf "$prefix.vcf.gz" --double-id --pheno "$prefix.pheno" --allow-no-sex \
      --assoc fisher --threads "$cores" --out "$work/p1")
    if command -v plink2 >/dev/null; then
      plink2_seconds=$(seconds_of plink2 --vcf "$prefix.vcf.gz" --double-id --pheno "$prefix.pheno" \
        --glm allow-no-covars --threads "$cores" --out "$work/p2")
    fi
  fi
  echo
  if [ "$condition" = quiet ]; then
    echo "49,999 people x $n variants: median seconds of $scale_runs runs, by threads (load average before: $(cut -d' ' -f1 /proc/loadavg))"
  else
    echo "49,999 people x $n variants, with ${LOAD_LOOPS:-$((3 * cores))} busy loops on the $cores cores: median seconds of $scale_runs runs, by threads (load average after: $(cut -d' ' -f1 /proc/loadavg))"
  fi
  echo
  echo "| threads | --bfile | --vcf VCF.gz | bgzip -dc | VCF.gz / bgzip | --vcf BCF | bcftools view -Ou | BCF / bcftools |"
  echo "|---:|---:|---:|---:|---:|---:|---:|---:|"
  for threads in "${thread_counts[@]}"; do
    for k in bed vcf bcf bgzip bcftools; do m[$k]=$(echo "${t[$k $threads]}" | median); done
    awk -v n="$threads" -v bed="${m[bed]}" -v vcf="${m[vcf]}" -v bgz="${m[bgzip]}" -v bcf="${m[bcf]}" \
      -v bt="${m[bcftools]}" 'BEGIN { printf "| %d | %.3f | %.3f | %.3f | %.2f× | %.3f | %.3f | %.2f× |\n",
        n, bed, vcf, bgz, vcf / bgz, bcf, bt, bcf / bt }'
  done
  [ -n "$plink1" ] && awk -v s="$plink1" 'BEGIN { printf "\nplink1.9 --vcf VCF.gz --assoc fisher, %s threads: %.3f s\n", "'"$cores"'", s / 1e6 }'
  [ -n "$plink2_seconds" ] && awk -v s="$plink2_seconds" 'BEGIN { printf "plink2 --vcf VCF.gz --glm allow-no-covars, %s threads: %.3f s\n", "'"$cores"'", s / 1e6 }'
  # Targets at all cores, and more threads never slower (10% noise allowed).
  all=${thread_counts[-1]}  # m[] holds the medians of the table's last row, at $all threads
  awk -v vcf="${m[vcf]}" -v bgz="${m[bgzip]}" -v bcf="${m[bcf]}" -v bt="${m[bcftools]}" 'BEGIN {
    printf "targets at %s threads ('"$condition"'): VCF.gz %.2f× bgzip (want ≤ 2): %s; BCF %.2f× bcftools (want ≤ 1.5): %s\n", "'"$all"'",
      vcf / bgz, (vcf / bgz <= 2 ? "met" : "MISSED"), bcf / bt, (bcf / bt <= 1.5 ? "met" : "MISSED") }'
  for k in bed vcf bcf; do
    previous=""
    for threads in "${thread_counts[@]}"; do
      now=$(echo "${t[$k $threads]}" | median)
      if [ -n "$previous" ] && awk -v a="$now" -v b="$previous" 'BEGIN { exit !(a > 1.1 * b) }'; then
        echo "MISSED ($condition): $k at $threads threads ($now s) is slower than at fewer ($previous s)"
      fi
      previous=$now
    done
  done
}

for n in $sizes; do
  make_fileset "$n"
  thread_table "$n" quiet
  if [ "${LOADED:-1}" = 1 ]; then
    start_load
    thread_table "$n" loaded
    stop_load
  fi
done
