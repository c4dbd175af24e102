"""Writes a synthetic tesmora-scan output of ROWS variants, for timing
tesmora-plot: the scan's 13 columns, chromosomes 1-22 and X in proportion
to their lengths, P uniform under the null except for a few peaks, some NA
and a few P = 0.  Fixed seed.

usage: python3 make-scan-output.py ROWS OUT.tsv
"""

import sys

import numpy

LENGTHS_MB = [248, 242, 198, 190, 181, 171, 159, 145, 138, 134, 135, 133, 114, 107, 102, 90, 83, 80,
              59, 64, 47, 51, 156]
NAMES = [str(c) for c in range(1, 23)] + ["X"]
HEADER = "#CHROM\tPOS\tID\tA1\tA2\tCASE_A1A1\tCASE_A1A2\tCASE_A2A2\tCTRL_A1A1\tCTRL_A1A2\tCTRL_A2A2\tMISSING\tP\n"


def main(rows, out):
    rng = numpy.random.default_rng(20261222)
    share = numpy.array(LENGTHS_MB, dtype=float) / sum(LENGTHS_MB)
    per_chrom = numpy.floor(share * rows).astype(int)
    per_chrom[0] += rows - per_chrom.sum()
    serial = 0
    with open(out, "w") as f:
        f.write(HEADER)
        for name, length, count in zip(NAMES, LENGTHS_MB, per_chrom):
            pos = numpy.sort(rng.integers(1, length * 1_000_000, size=count))
            p = rng.uniform(size=count)
            for centre in rng.integers(0, count, size=2):  # two peaks a chromosome
                near = slice(max(0, centre - 200), centre + 200)
                strength = rng.uniform(2, 30)
                p[near] = p[near] ** (1 + strength * numpy.exp(-numpy.abs(numpy.arange(len(p[near])) - 200) / 40))
            text = ["%.17g" % v for v in p]
            for i in rng.integers(0, count, size=3):
                text[i] = "NA"
            text[int(rng.integers(0, count))] = "0"
            lines = ["%s\t%d\trs%d\tA\tG\t10\t40\t50\t12\t38\t50\t0\t%s\n" % (name, q, serial + i, t)
                     for i, (q, t) in enumerate(zip(pos.tolist(), text))]
            serial += count
            f.writelines(lines)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(int(sys.argv[1]), sys.argv[2])
