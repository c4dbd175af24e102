#!/usr/bin/env bash
# Makes the README's pictures of a scan: a plink1.9 --simulate fileset of
# 30,000 variants (8 real effects, odds ratio 1.45) of 2,500 cases and 2,500
# controls, spread over chromosomes 1-22 in proportion to their lengths
# (fixed seeds), scanned, then drawn by tesmora-plot into docs/img/.
# usage: scripts/make-plot-figures.sh TESMORA_SCAN [TESMORA_PLOT]
set -euo pipefail
scan=$1 plot=${2:-tesmora-plot}
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '8 effect 0.2 0.5 1.45 mult\n29992 null 0.05 0.5 1 1\n' > "$work/model.txt"
plink1.9 --simulate "$work/model.txt" --simulate-ncases 2500 --simulate-ncontrols 2500 \
  --seed 11 --make-bed --out "$work/raw" > /dev/null
python3 - "$work/raw.bim" <<'PY'
import random, sys
lengths = [248, 242, 198, 190, 181, 171, 159, 145, 138, 134, 135, 133, 114, 107, 102, 90, 83, 80,
           59, 64, 47, 51]
rng = random.Random(5)
rows = [line.split("\t") for line in open(sys.argv[1]).read().splitlines()]
for row in rows:
    chrom = rng.choices(range(1, 23), weights=lengths)[0]
    row[0], row[3] = str(chrom), str(rng.randrange(1, lengths[chrom - 1] * 1_000_000))
open(sys.argv[1], "w").write("".join("\t".join(row) + "\n" for row in rows))
PY
plink1.9 --bfile "$work/raw" --make-bed --out "$work/simulated" > /dev/null  # sorted by position
"$scan" --bfile "$work/simulated" --out "$work/simulated.tsv" --quiet
mkdir -p "$root/docs/img"
"$plot" "$work/simulated.tsv" --out "$root/docs/img/simulated" --label 4 --width 8 --dpi 110 \
  --title "Simulated case-control scan"
