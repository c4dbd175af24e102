"""tesmora-scan on a biobank-sized fileset: 500,000 people (250,000 cases),
300 variants, from `plink1.9 --simulate` with a fixed seed and 1 % missing
calls.

usage: biobank_test.py SCAN MODULE_P PLINK CLASSIC_MODULE WORK_DIR

The six counts of every variant must equal plink1.9 --keep-allele-order
--model's GENO fields (AFF, then UNAFF), P must equal the module's own
tesmora_allele_test on those counts (MODULE_P calls it directly), at one
thread and at several, and the summary must state the sample size.  A module
without tesmora_allele_test (CLASSIC_MODULE, empty where none can be built)
covers 49,999 people: the scan refuses the fileset before reading a
genotype, in one line naming the .fam.
"""

import os
import subprocess
import sys

sys.dont_write_bytecode = True
from scan_checks import Checks, run, run_main  # noqa: E402

PEOPLE = 500000


def main(scan, module_p, plink, classic_module, work):
    checks = Checks()
    check = checks.check

    os.makedirs(work, exist_ok=True)
    prefix = os.path.join(work, "biobank")
    with open(prefix + ".sim", "w") as sim:
        sim.write("280 null 0.02 0.5 1.0 1.0\n20 disease 0.05 0.5 1.15 mult\n")
    run([plink, "--simulate", prefix + ".sim", "--simulate-ncases", str(PEOPLE // 2),
         "--simulate-ncontrols", str(PEOPLE // 2), "--simulate-missing", "0.01", "--seed", "20261222",
         "--make-bed", "--out", prefix])
    run([plink, "--bfile", prefix, "--keep-allele-order", "--model", "--out", prefix])

    result = run([scan, "--bfile", prefix, "--threads", "1"])
    lines = result.stdout.splitlines()
    rows = [line.split("\t") for line in lines[1:]]
    P = lines[0].split("\t").index("P")
    check(len(rows) == 300, "300 rows expected, got %d" % len(rows))
    check("300 variants tested" in result.stderr and
          "sample size %d: %d cases, %d controls" % (PEOPLE, PEOPLE // 2, PEOPLE // 2) in result.stderr,
          "the summary must state the sample size: %r" % result.stderr)

    geno = []
    with open(prefix + ".model") as model:
        for line in model:
            f = line.split()
            if len(f) >= 7 and f[4] == "GENO":
                geno.append((f[1], f[2], f[3], f[5].split("/") + f[6].split("/")))
    check(len(geno) == len(rows), "plink --model gave %d GENO rows for %d variants" % (len(geno), len(rows)))
    differing = [row[2] for row, (snp, a1, a2, counts) in zip(rows, geno)
                 if (row[2], row[3], row[4]) != (snp, a1, a2) or row[5:11] != counts]
    check(not differing, "counts differ from plink1.9 --model's GENO for %d variants: %s"
          % (len(differing), differing[:5]))
    check(all(sum(map(int, row[5:13])) == PEOPLE for row in rows),
          "counts and CASE_MISSING, CTRL_MISSING must add up to %d" % PEOPLE)
    check(sum(int(row[11]) + int(row[12]) for row in rows) > 0, "the fileset must have missing calls")

    expected = run([module_p], input="".join(" ".join(row[5:11]) + "\n" for row in rows)).stdout.split()
    differing = [row[2] for row, p in zip(rows, expected) if row[P] != p]
    check(len(expected) == len(rows) and not differing,
          "P differs from tesmora_allele_test for %d variants: %s" % (len(differing), differing[:5]))
    check(any(float(row[P]) < 1e-8 for row in rows), "the disease variants must include strong hits")

    threaded = run([scan, "--bfile", prefix, "--threads", "4", "--quiet"])
    check(threaded.stdout == result.stdout, "--threads 4 gives different rows from --threads 1")

    if classic_module:
        refused = subprocess.run([scan, "--library", classic_module, "--bfile", prefix, "--out",
                                  os.path.join(work, "refused.tsv")],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        want = ("tesmora-scan: %s.fam: %d people have a phenotype, more than the 49999 the exact test covers; "
                "test a subset (--pheno)\n" % (prefix, PEOPLE))
        check(refused.returncode == 1 and refused.stderr == want,
              "a module without tesmora_allele_test: exit %d, stderr %r" % (refused.returncode, refused.stderr))
        check(not any(name.startswith("refused.tsv") for name in os.listdir(work)),
              "a refused scan must leave no output file")

    return checks.verdict("biobank fileset: %d people x %d variants: counts equal plink1.9 --model, P equals "
                          "tesmora_allele_test" % (PEOPLE, len(rows)))


if __name__ == "__main__":
    run_main(main, __doc__)
