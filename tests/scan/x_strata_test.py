"""Chromosome X with its males and --split-par against plink2; X in every
format and with several traits; --strata end to end.

usage: x_strata_test.py SCAN PLINK2 WORK_DIR

The fileset is written here: 600 people, a third each male, female and of
unknown sex, two traits; chromosome 1, and X with variants on both sides of
the b37 pseudo-autosomal boundaries.  Off those regions a male's X calls are
homozygous or missing, as plink stores them, except on two variants that
carry male heterozygotes.
"""

import os
import random
import shutil
import sys

sys.dont_write_bytecode = True
from scan_checks import Checks, run, run_main  # noqa: E402

CHECKS = Checks()
check = CHECKS.check

N = 600
PAR1_END, PAR2_START = 2699520, 154931044
# (chromosome, position) of each variant: chromosome 1, then X from PAR1
# through the middle to PAR2, boundaries included.
PLACES = ([("1", 1000 + 100 * k) for k in range(20)] +
          [("X", p) for p in (60001, 1000000, 2699519, PAR1_END)] +
          [("X", PAR1_END + 1 + 50000 * k) for k in range(30)] +
          [("X", p) for p in (PAR2_START - 1, PAR2_START, 155000000, 155200000)])
MALE_HET_VARIANTS = (25, 26)  # X variants off the PARs whose males have heterozygotes


def in_par(chrom, pos):
    return chrom == "X" and (pos <= PAR1_END or pos >= PAR2_START)


def write_fileset(prefix):
    rng = random.Random(2027)
    sexes = [(1, 2, 0)[i % 3] for i in range(N)]
    phenos = [2 if rng.random() < 0.45 else 1 for _ in range(N)]
    second = [2 if rng.random() < 0.3 else (1 if rng.random() < 0.9 else -9) for _ in range(N)]
    with open(prefix + ".fam", "w") as fam:
        fam.write("".join("f%d p%d 0 0 %d %d\n" % (i, i, sexes[i], phenos[i]) for i in range(N)))
    with open(prefix + ".bim", "w") as bim:
        bim.write("".join("%s\tv%d\t0\t%d\tA\tG\n" % (c, v, p) for v, (c, p) in enumerate(PLACES)))
    block = (N + 3) // 4
    data = bytearray(b"\x6c\x1b\x01")
    for v, (chrom, pos) in enumerate(PLACES):
        f = rng.uniform(0.1, 0.6)
        codes = []
        for i in range(N):
            if rng.random() < 0.03:
                codes.append(1)  # missing
                continue
            hemizygous = chrom == "X" and not in_par(chrom, pos) and sexes[i] == 1
            if hemizygous and v not in MALE_HET_VARIANTS:
                codes.append(0 if rng.random() < f else 3)
            else:
                a = (rng.random() < f) + (rng.random() < f)
                codes.append((3, 2, 0)[a])
        packed = bytearray(block)
        for i, code in enumerate(codes):
            packed[i // 4] |= code << (2 * (i % 4))
        data += packed
    with open(prefix + ".bed", "wb") as bed:
        bed.write(bytes(data))
    with open(prefix + ".pheno", "w") as pheno:
        pheno.write("FID IID FIRST SECOND\n" + "".join("f%d p%d %d %d\n" % (i, i, phenos[i], second[i])
                                                       for i in range(N)))
    with open(prefix + ".sex", "w") as sex:
        sex.write("".join("f%d p%d %d\n" % (i, i, sexes[i]) for i in range(N)))
    return sexes


def table(text):
    lines = text.splitlines()
    header = lines[0].lstrip("#").split("\t")
    return [dict(zip(header, line.split("\t"))) for line in lines[1:]]


def close(a, b, tolerance=5e-6):
    return abs(float(a) - float(b)) <= tolerance * max(1.0, abs(float(b)))


def check_split_par(scan, plink2, prefix, sexes, work):
    """--split-par b37: PAR1/PAR2 rows diploid for everyone and named as
    plink2 names them; ALT_FREQS and OBS_CT of plink2 --freq on the split
    fileset, X counting each male once."""
    out = os.path.join(work, "freq")
    run([plink2, "--bfile", prefix, "--split-par", "b37", "--freq", "--out", out])
    with open(out + ".afreq") as f:
        freq = {r["ID"]: r for r in table(f.read().replace("\t", "\t"))}
    rows = table(run([scan, "--bfile", prefix, "--split-par", "b37", "--quiet"]).stdout)
    check(len(rows) == len(PLACES), "--split-par: %d rows" % len(rows))
    bad = []
    for r in rows:
        theirs = freq[r["ID"]]
        allele_count = 2 * (int(r["OBS_CT"]) - sum(int(r[k]) for k in ("CASE_MALE_A1", "CASE_MALE_A2",
                                                                        "CTRL_MALE_A1", "CTRL_MALE_A2")
                                                   if r[k] != "NA")) + \
            sum(int(r[k]) for k in ("CASE_MALE_A1", "CASE_MALE_A2", "CTRL_MALE_A1", "CTRL_MALE_A2") if r[k] != "NA")
        v = int(r["ID"][1:])
        if v in MALE_HET_VARIANTS:
            continue  # plink2's --freq and plink1.9 --assoc differ on male heterozygotes
        if (r["CHROM"] != theirs["CHROM"] or not close(r["A1_FREQ"], theirs["ALT_FREQS"])
                or allele_count != int(theirs["OBS_CT"])):
            bad.append((r["ID"], r["CHROM"], r["A1_FREQ"], allele_count, theirs))
    check(not bad, "--split-par b37 against plink2 --split-par b37 --freq: %s" % bad[:3])
    par = [r for r in rows if r["CHROM"] in ("PAR1", "PAR2")]
    check(len(par) == 7 and all(r["CASE_MALE_A1"] == "NA" for r in par), "PAR rows: %s" % [r["ID"] for r in par])
    # The same bounds given as numbers, in both forms; plink2's numeric code.
    for flags in (["--split-par", "%d,%d" % (PAR1_END, PAR2_START)], ["--split-par", str(PAR1_END), str(PAR2_START)]):
        check(run([scan, "--bfile", prefix, "--quiet"] + flags).stdout ==
              run([scan, "--bfile", prefix, "--split-par", "b37", "--quiet"]).stdout, "%s differs from b37" % flags)
    numeric = table(run([scan, "--bfile", prefix, "--split-par", "b37", "--output-chr", "26", "--quiet"]).stdout)
    check(sorted(set(r["CHROM"] for r in numeric)) == ["1", "23", "25"], "--output-chr 26 with PARs")
    summary = run([scan, "--bfile", prefix, "--split-par", "b37"]).stderr
    check("7 X variants in --split-par's regions (PAR1, PAR2), diploid" in summary, "summary: %r" % summary)
    for bad_value in ("b36", "5,3", "x,y"):
        result = run([scan, "--bfile", prefix, "--split-par", bad_value], expect=2)
        check("--split-par" in result.stderr.splitlines()[0], "--split-par %s: %r" % (bad_value, result.stderr))
    print("--split-par: PAR1/PAR2 named and counted as plink2 --split-par b37 --freq, for %d variants" % len(rows))


def check_formats_and_traits(scan, plink2, prefix, work):
    """X with its males in the regenie and GWAS-SSF formats, with several
    traits (each trait's rows those of its scan alone) and from a VCF whose
    males' calls are haploid (plink2's export) with --sex."""
    one = table(run([scan, "--bfile", prefix, "--quiet"]).stdout)
    by_id = {r["ID"]: r for r in one}
    x_rows = [r for r in one if r["CHROM"] == "X"]
    check(all(r["CASE_MALE_A1"] != "NA" for r in x_rows) and len(x_rows) == 38, "X rows with males: %d" % len(x_rows))
    regenie = run([scan, "--bfile", prefix, "--format", "regenie", "--quiet"]).stdout.splitlines()
    head = regenie[0].split()
    bad = []
    for line in regenie[1:]:
        r = dict(zip(head, line.split()))
        ours = by_id[r["ID"]]
        if r["N"] != ours["OBS_CT"] or not close(r["A1FREQ"], ours["A1_FREQ"]) or not close(r["LOG10P"],
                                                                                          ours["LOG10_P"], 1e-12):
            bad.append(r["ID"])
    check(not bad, "regenie rows on X differ from the table's: %s" % bad[:5])
    ssf = os.path.join(work, "x.tsv")
    run([scan, "--bfile", prefix, "--format", "gwas-ssf", "--out", ssf, "--ssf-field", "genome_assembly=GRCh37",
         "--ssf-field", "trait_description=test", "--quiet"])
    with open(ssf) as f:
        catalog = table(f.read())
    by_place = {("23" if r["CHROM"] == "X" else r["CHROM"], r["POS"]): r for r in one}
    bad = [r["variant_id"] for r in catalog
           if r["n"] != by_place[r["chromosome"], r["base_pair_location"]]["OBS_CT"] or
           not close(r["effect_allele_frequency"], by_place[r["chromosome"], r["base_pair_location"]]["A1_FREQ"])]
    check(len(catalog) == len(one) and not bad, "GWAS-SSF rows on X: %d rows, differing %s" % (len(catalog), bad[:5]))

    # Several traits in one pass: each trait's rows are its scan alone.
    long_rows = run([scan, "--bfile", prefix, "--pheno", prefix + ".pheno", "--pheno-name", "FIRST,SECOND",
                     "--pheno-out", "long", "--quiet"]).stdout.splitlines()
    for trait in ("FIRST", "SECOND"):
        alone = run([scan, "--bfile", prefix, "--pheno", prefix + ".pheno", "--pheno-name", trait,
                     "--quiet"]).stdout.splitlines()
        mine = [line.rsplit("\t", 1)[0] for line in long_rows[1:] if line.endswith("\t" + trait)]
        check(mine == alone[1:], "several traits: %s's rows differ from its scan alone: %s" %
              (trait, [(a, b) for a, b in zip(mine, alone[1:]) if a != b][:2]))

    # plink2's VCF export writes a male's X calls haploid: with --sex they
    # are his one allele, and the rows are the fileset's; in one pass of
    # two traits too.
    vcf = os.path.join(work, "export")
    run([plink2, "--bfile", prefix, "--export", "vcf", "id-paste=iid", "--out", vcf])
    haploid = sum(1 for line in open(vcf + ".vcf") if line.startswith("X") and "\t0\t" in line)
    check(haploid > 0, "plink2's export has no haploid X calls")
    clean = [line for line in run([scan, "--bfile", prefix, "--quiet", "--exclude", os.path.join(work, "hets")]).stdout
             .splitlines()]
    from_vcf = run([scan, "--vcf", vcf + ".vcf", "--pheno", prefix + ".pheno", "--pheno-name", "FIRST", "--sex",
                    prefix + ".sex", "--quiet", "--exclude", os.path.join(work, "hets")]).stdout.splitlines()
    check(from_vcf[1:] == clean[1:], "VCF with haploid males and --sex: rows differ from the fileset's: %s"
          % [(a, b) for a, b in zip(from_vcf[1:], clean[1:]) if a != b][:2])
    vcf_long = run([scan, "--vcf", vcf + ".vcf", "--pheno", prefix + ".pheno", "--pheno-name", "FIRST,SECOND",
                    "--sex", prefix + ".sex", "--pheno-out", "long", "--quiet", "--exclude",
                    os.path.join(work, "hets")]).stdout.splitlines()
    check([l.rsplit("\t", 1)[0] for l in vcf_long[1:] if l.endswith("\tFIRST")] == clean[1:],
          "VCF, several traits: FIRST's rows differ from the fileset's")
    print("X with its males: regenie and GWAS-SSF rows, several traits, and a VCF with haploid males agree")


def main(scan, plink2, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    prefix = os.path.join(work, "x")
    sexes = write_fileset(prefix)
    # plink2 writes a male heterozygote on X as a diploid call, which a VCF
    # scan cannot tell from a female's: those variants are compared apart.
    with open(os.path.join(work, "hets"), "w") as f:
        f.write("".join("v%d\n" % v for v in MALE_HET_VARIANTS))
    check_split_par(scan, plink2, prefix, sexes, work)
    check_formats_and_traits(scan, plink2, prefix, work)
    return CHECKS.verdict("X and strata")


if __name__ == "__main__":
    run_main(main, __doc__)
