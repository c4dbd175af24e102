"""tesmora-scan against plink1.9 on a simulated fileset, and the same data as
VCF.gz and BCF.

usage: plink_reference_test.py SCAN MODULE_P PLINK BCFTOOLS TABIX WORK_DIR

The fileset comes from `plink1.9 --simulate` with a fixed seed and missing
genotypes.  For every variant the six counts must equal plink1.9 --model's
GENO fields (AFF, then UNAFF), and P must equal what the module itself
returns for those counts (MODULE_P calls it directly).  The VCF.gz and BCF
exports (plink1.9 --recode vcf-iid bgz, bcftools view -Ob) must give the
same rows, at any thread count, and --region must read the same rows
through the indexes as by filtering.
"""

import os
import sys

sys.dont_write_bytecode = True
from scan_checks import Checks, run, run_main  # noqa: E402

HEADER = ("#CHROM\tPOS\tID\tA1\tA2\tCASE_A1A1\tCASE_A1A2\tCASE_A2A2\t"
          "CTRL_A1A1\tCTRL_A1A2\tCTRL_A2A2\tCASE_MISSING\tCTRL_MISSING\tOBS_CT\tA1_FREQ\t"
          "A1_CASE_FREQ\tA1_CTRL_FREQ\tOR\tLOG(OR)_SE\tP\tLOG10_P")
COLUMN = {name: k for k, name in enumerate(HEADER.lstrip("#").split("\t"))}


def main(scan, module_p, plink, bcftools, tabix, work):
    checks = Checks()
    os.makedirs(work, exist_ok=True)
    prefix = os.path.join(work, "sim")
    with open(prefix + ".sim", "w") as sim:
        sim.write("1900 null 0.02 0.5 1.0 1.0\n100 disease 0.05 0.5 1.6 mult\n")
    run([plink, "--simulate", prefix + ".sim", "--simulate-ncases", "450", "--simulate-ncontrols", "550",
         "--simulate-missing", "0.02", "--seed", "20261222", "--make-bed", "--out", prefix])
    run([plink, "--bfile", prefix, "--model", "--out", prefix])

    def scan_rows(*args, threads=None):
        command = [scan] + list(args) + ([] if threads is None else ["--threads", str(threads)])
        result = run(command)
        return result.stdout, result.stderr

    out, err = scan_rows("--bfile", prefix, threads=1)
    lines = out.splitlines()
    checks.check(lines[0] == HEADER, "header: %r" % lines[0])
    rows = [line.split("\t") for line in lines[1:]]
    checks.check(len(rows) == 2000, "2000 rows expected, got %d" % len(rows))
    checks.check(err.startswith("tesmora-scan: 2000 variants tested,") and err.count("\n") == 1,
                 "one summary line expected, got %r" % err)

    # Counts against plink1.9 --model, in file order.
    geno = []
    with open(prefix + ".model") as model:
        for line in model:
            f = line.split()
            if len(f) >= 7 and f[4] == "GENO":
                geno.append((f[0], f[1], f[2], f[3], f[5].split("/") + f[6].split("/")))
    checks.check(len(geno) == len(rows), "plink --model gave %d GENO rows" % len(geno))
    mismatched = 0
    missing_seen = 0
    for row, (chrom, snp, a1, a2, counts) in zip(rows, geno):
        if row[0] != chrom or row[2] != snp or row[3] != a1 or row[4] != a2 or row[5:11] != counts:
            mismatched += 1
            if mismatched <= 5:
                print("differs from plink --model: %s vs %s" % (row[:11], (chrom, snp, a1, a2, counts)))
        checks.check(sum(map(int, row[5:13])) == 1000,
                     "%s: counts and CASE_MISSING, CTRL_MISSING must add up to 1000" % row[2])
        checks.check(int(row[COLUMN["OBS_CT"]]) == sum(map(int, row[5:11])), "%s: OBS_CT" % row[2])
        missing_seen += int(row[11]) + int(row[12])
    checks.check(mismatched == 0, "%d variants' counts differ from plink --model's GENO" % mismatched)
    checks.check(missing_seen > 0, "the fileset must have missing genotypes")
    print("counts of %d variants equal plink1.9 --model's GENO fields; %d missing calls" % (len(rows), missing_seen))

    # P against the module's own call on the same counts.
    module = run([module_p], input="".join(" ".join(r[5:11]) + "\n" for r in rows))
    expected = module.stdout.split()
    differing = [r[2] for r, p in zip(rows, expected) if r[COLUMN["P"]] != p]
    checks.check(len(expected) == len(rows) and not differing,
                 "P differs from the module's call for %d variants: %s" % (len(differing), differing[:5]))
    checks.check(any(float(r[COLUMN["P"]]) < 1e-6 for r in rows), "the disease variants must include strong hits")

    # Thread counts, and the default (every core).
    for threads in (2, 5, None):
        other, _ = scan_rows("--bfile", prefix, threads=threads)
        checks.check(other == out, "--threads %s gives different output" % threads)

    # The same data as VCF.gz and BCF, indexed.
    with open(prefix + ".pheno", "w") as pheno, open(prefix + ".fam") as fam:
        pheno.write("FID IID PHENO\n")
        for line in fam:
            f = line.split()
            pheno.write("%s %s %s\n" % (f[0], f[1], f[5]))
    run([plink, "--bfile", prefix, "--recode", "vcf-iid", "bgz", "--out", prefix])
    run([tabix, "-p", "vcf", prefix + ".vcf.gz"])
    run([bcftools, "view", "-Ob", "-o", prefix + ".bcf", prefix + ".vcf.gz"])
    run([bcftools, "index", prefix + ".bcf"])
    for name in (prefix + ".vcf.gz", prefix + ".bcf"):
        for threads in (1, 3):
            got, err = scan_rows("--vcf", name, "--pheno", prefix + ".pheno", threads=threads)
            checks.check(got == out, "%s --threads %d: rows differ from the fileset's" % (name, threads))
            if got != out:
                diff = [(a, b) for a, b in zip(out.splitlines(), got.splitlines()) if a != b][:3]
                print(diff)

    # --region through the indexes equals filtering the fileset.
    region = ["--region", "1:1500-1620"]
    expected_region, _ = scan_rows("--bfile", prefix, *region, threads=2)
    region_rows = expected_region.splitlines()[1:]
    checks.check(len(region_rows) == 121 and all(1500 <= int(r.split("\t")[1]) <= 1620 for r in region_rows),
                 "--region 1:1500-1620 on the fileset gave %d rows" % len(region_rows))
    checks.check("\n".join(region_rows) + "\n" == "".join(out.splitlines(True)[1500:1621]),
                 "--region rows must be the full scan's rows")
    for name in (prefix + ".vcf.gz", prefix + ".bcf"):
        got, err = scan_rows("--vcf", name, "--pheno", prefix + ".pheno", *region, threads=2)
        checks.check(got == expected_region, "%s %s: rows differ from the fileset's" % (name, " ".join(region)))
        checks.check("121 variants tested" in err and "0 outside" in err,
                     "%s: an indexed region reads only its records: %r" % (name, err))

    # --out: written under a temporary name, renamed at the end.
    target = os.path.join(work, "out.tsv")
    run([scan, "--bfile", prefix, "--out", target, "--quiet", "--threads", "3"])
    with open(target) as written:
        checks.check(written.read() == out, "--out file differs from standard output")
    checks.check(sorted(os.listdir(work)).count("out.tsv") == 1 and
                 not any(n.startswith("out.tsv.tmp") for n in os.listdir(work)), "temporary file left behind")

    return checks.verdict("plink reference")


if __name__ == "__main__":
    run_main(main, __doc__)
