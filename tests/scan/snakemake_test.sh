#!/usr/bin/env bash
# The Snakemake workflow (examples/snakemake) on a simulated fileset over
# four chromosomes, run with 2 cores: the merged file must equal one scan of
# the whole fileset, byte for byte.
# usage: snakemake_test.sh SCAN PLINK SNAKEMAKE SNAKEFILE WORK_DIR
set -euo pipefail
scan=$(realpath "$1") plink=$2 snakemake=$3 snakefile=$(realpath "$4") work=$5
rm -rf "$work"
mkdir -p "$work"
printf '580 null 0.02 0.5 1.0 1.0\n20 disease 0.05 0.5 1.8 mult\n' >"$work/sim.txt"
"$plink" --simulate "$work/sim.txt" --simulate-ncases 200 --simulate-ncontrols 250 \
  --simulate-missing 0.02 --seed 77 --make-bed --out "$work/one" >/dev/null
# Spread the 600 variants over chromosomes 1, 2, 5 and X, in blocks.
awk 'BEGIN { OFS = "\t"; split("1 2 5 X", c, " ") } { $1 = c[int((NR - 1) / 150) + 1]; $4 = NR; print }' \
  "$work/one.bim" >"$work/set.bim"
cp "$work/one.bed" "$work/set.bed"
cp "$work/one.fam" "$work/set.fam"

"$scan" --bfile "$work/set" --quiet --threads 2 >"$work/single.tsv"
"$snakemake" -s "$snakefile" --cores 2 --directory "$work" --quiet \
  --config bfile="$work/set" scan="$scan" out="$work/merged.tsv" shards="$work/shards" threads=1 \
  >"$work/snakemake.log" 2>&1 || { cat "$work/snakemake.log"; echo "FAIL: snakemake failed"; exit 1; }
shards=$(ls "$work/shards" | wc -l)
[ "$shards" -eq 4 ] || { echo "FAIL: $shards shard files, not 4"; exit 1; }
if ! cmp -s "$work/single.tsv" "$work/merged.tsv"; then
  diff "$work/single.tsv" "$work/merged.tsv" | head
  echo "FAIL: the merged shards differ from one scan"
  exit 1
fi
echo "snakemake: 4 chromosome shards, $(($(wc -l <"$work/merged.tsv") - 1)) rows, identical to one scan"
