"""Chromosome X with its males and --split-par against plink2; X in every
format and with several traits; --strata end to end.

usage: x_strata_test.py SCAN PLINK2 STRATA_P BCFTOOLS WORK_DIR

STRATA_P prints the library's stratified p-values from a direct call, for a
hand-counted fixture.

The fileset is written here: 600 people, a third each male, female and of
unknown sex, two traits; chromosome 1, and X with variants on both sides of
the b37 pseudo-autosomal boundaries.  Off those regions a male's X calls are
homozygous or missing, as plink stores them, except on two variants that
carry male heterozygotes.
"""

import os
import random
import statistics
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


class Library:
    """tesmora_strata_test called directly, through tesmora_strata_p."""

    def __init__(self, strata_p):
        self.strata_p = strata_p

    def strata(self, strata):
        """strata: (six counts, ploidy) items; returns (status, p)."""
        line = "%d %s\n" % (len(strata), " ".join("%d %s" % (k, " ".join(map(str, c))) for c, k in strata))
        out = run([self.strata_p], input=line).stdout.split()
        return (0, float(out[0])) if out[0] != "NA" else (int(out[1]), float("nan"))

    def pooled(self, counts):
        """One diploid stratum: tesmora_allele_test_ex's p, bit for bit."""
        status, p = self.strata([(counts, 2)])
        assert status == 0
        return p


# The hand-counted fixture: (sex, phenotype, stratum, A1 copies on chr1, on
# X); None is a missing call, "het" a male's heterozygous X call.
PEOPLE = [(1, 2, "S1", 2, 2), (2, 2, "S1", 1, 1), (2, 1, "S1", 0, 2), (0, 1, "S1", 1, 0), (2, 2, "S1", 2, 1),
          (1, 1, "S1", 0, 0), (2, 2, "S2", 1, 2), (2, 1, "S2", 1, 0), (1, 2, "S2", 2, "het"), (2, 1, "S2", 0, 1),
          (0, 2, "S2", None, 1), (2, 1, "S2", 0, 2), (2, 2, None, 2, 0)]
# Counted by hand from PEOPLE: stratum, then case AA AB BB, control AA AB
# BB of those not male on X, and on X the males' case A1 A2, control A1 A2.
HAND_CHR1 = "S1:2,1,0,0,1,2;S2:1,1,0,0,1,2"
HAND_X = "S1:0,2,0,1,0,1/1,0,0,1;S2:1,1,0,1,1,1/0,0,0,0"


def write_hand_fileset(prefix):
    with open(prefix + ".fam", "w") as fam:
        fam.write("".join("f%d p%d 0 0 %d %d\n" % (i, i, p[0], p[1]) for i, p in enumerate(PEOPLE)))
    with open(prefix + ".bim", "w") as bim:
        bim.write("1\tv1\t0\t100\tA\tG\nX\tvx\t0\t5000000\tA\tG\n")
    code = {2: 0, 1: 2, 0: 3, None: 1, "het": 2}
    data = bytearray(b"\x6c\x1b\x01")
    for column in (3, 4):
        packed = bytearray((len(PEOPLE) + 3) // 4)
        for i, p in enumerate(PEOPLE):
            packed[i // 4] |= code[p[column]] << (2 * (i % 4))
        data += packed
    with open(prefix + ".bed", "wb") as bed:
        bed.write(bytes(data))
    with open(prefix + ".strata", "w") as f:
        # one line for somebody not in the fileset; p12 has no stratum
        f.write("".join("f%d p%d %s\n" % (i, i, p[2]) for i, p in enumerate(PEOPLE) if p[2]) + "f99 p99 S1\n")


def parse_strata(text):
    """STRATA's items as (name, six counts, males' four or None)."""
    items = []
    for item in text.split(";"):
        name, counts = item.split(":")
        six, _, males = counts.partition("/")
        items.append((name, [int(x) for x in six.split(",")], [int(x) for x in males.split(",")] if males else None))
    return items


def check_strata(scan, strata_p, bcftools, work):
    """--strata on a hand-counted fixture: the STRATA column as counted by
    hand, P the library's on those strata, lambda pooled and stratified;
    the forms of the strata file; bad files; threads."""
    lib = Library(strata_p)
    prefix = os.path.join(work, "hand")
    write_hand_fileset(prefix)
    result = run([scan, "--bfile", prefix, "--strata", prefix + ".strata"])
    rows = table(result.stdout)
    check([r["STRATA"] for r in rows] == [HAND_CHR1, HAND_X], "STRATA: %s" % [r["STRATA"] for r in rows])
    for r in rows:
        strata, pooled = [], [0] * 6
        males = [0] * 4
        for _, six, four in parse_strata(r["STRATA"]):
            strata.append((six, 2))
            pooled = [a + b for a, b in zip(pooled, six)]
            if four is not None:
                strata.append(([four[0], 0, four[1], four[2], 0, four[3]], 1))
                males = [a + b for a, b in zip(males, four)]
        status, p = lib.strata(strata)
        check(status == 0 and float(r["P"]) == p, "%s: P %s, the library gives %r (status %d)"
              % (r["ID"], r["P"], p, status))
        six = [int(r[k]) for k in ("CASE_A1A1", "CASE_A1A2", "CASE_A2A2", "CTRL_A1A1", "CTRL_A1A2", "CTRL_A2A2")]
        check(six == pooled, "%s: the six counts are not the strata's sum" % r["ID"])
        if r["CHROM"] == "X":
            check([int(r[k]) for k in ("CASE_MALE_A1", "CASE_MALE_A2", "CTRL_MALE_A1", "CTRL_MALE_A2")] == males,
                  "X: the males' columns are not the strata's sum")
    summary = result.stderr
    check("2 strata from %s.strata, 1 person without a stratum left out, 1 line for samples not in the file"
          % prefix in summary, "summary: %r" % summary)
    check("sample size 12: 6 cases, 6 controls" in summary, "the person without a stratum counted: %r" % summary)
    # lambda: stratified from the P column, pooled from the pooled counts'
    # tests (X: its two strata of the pooled counts).
    def lam(values):
        chi = sorted(statistics.NormalDist().inv_cdf(p / 2) ** 2 for p in values)
        return "%.3f" % (statistics.median(chi) / 0.4549364)
    pooled_p = [lib.pooled([sum(c) for c in zip(*[s[1] for s in parse_strata(HAND_CHR1)])])]
    x_items = parse_strata(HAND_X)
    x_six = [sum(c) for c in zip(*[s[1] for s in x_items])]
    x_males = [sum(c) for c in zip(*[s[2] for s in x_items])]
    pooled_p.append(lib.strata([(x_six, 2), ([x_males[0], 0, x_males[1], x_males[2], 0, x_males[3]], 1)])[1])
    want = "lambda pooled %s, stratified %s" % (lam(pooled_p), lam([float(r["P"]) for r in rows]))
    check(want in summary, "summary %r, want %r" % (summary, want))

    # The other forms: #IID STRATUM with a header, and a --pheno column.
    iid = os.path.join(work, "iid.strata")
    with open(iid, "w") as f:
        f.write("#IID STRATUM\n" + "".join("p%d %s\n" % (i, p[2]) for i, p in enumerate(PEOPLE) if p[2]))
    pheno = os.path.join(work, "hand.pheno")
    with open(pheno, "w") as f:
        f.write("FID IID CC ANCESTRY\n" + "".join("f%d p%d %d %s\n" % (i, i, p[1], p[2] or "")
                                                  for i, p in enumerate(PEOPLE) if p[2]))
    plain = run([scan, "--bfile", prefix, "--strata", prefix + ".strata", "--quiet"]).stdout
    for flags in (["--strata", iid], ["--pheno", pheno, "--pheno-name", "CC", "--strata-name", "ANCESTRY"]):
        check(run([scan, "--bfile", prefix, "--quiet"] + flags).stdout == plain, "%s: rows differ" % flags)
    check(run([scan, "--bfile", prefix, "--strata", prefix + ".strata", "--cols", "-strata", "--quiet"])
          .stdout.splitlines()[0].split("\t")[-1] == "LOG10_P", "--cols -strata keeps STRATA")

    # Bad strata files: one line naming the file (and line), exit 1.
    bad = os.path.join(work, "bad.strata")
    for text, says in (("f0 p0 S1\nf1 p1\n", "bad.strata:2: expected 3 fields"),
                       ("f0 p0 S1\nf0 p0 S2\n", "bad.strata:2: duplicate sample ID 'f0 p0' (first on line 1)"),
                       ("", "bad.strata: empty"),
                       ("FID SID STRATUM\n", "bad.strata:1: a header starting with FID must name IID second")):
        with open(bad, "w") as f:
            f.write(text)
        got = run([scan, "--bfile", prefix, "--strata", bad], expect=1)
        check(got.stdout == "" and got.stderr.count("\n") == 1 and says in got.stderr,
              "strata file %r: %r" % (text, got.stderr))
    got = run([scan, "--bfile", prefix, "--pheno", pheno, "--strata-name", "NOPE"], expect=1)
    check("hand.pheno:1: no column named 'NOPE'" in got.stderr and got.stderr.count("\n") == 1,
          "--strata-name NOPE: %r" % got.stderr)
    for flags in (["--strata", iid, "--strata-name", "X"], ["--strata-name", "ANCESTRY"]):
        check(run([scan, "--bfile", prefix] + flags, expect=2).stdout == "", "%s: not a usage error" % flags)

    # A status other than TESMORA_OK: 300 strata of one case and one
    # control each, every one able to vary, is more than the call takes.
    many = os.path.join(work, "many")
    with open(many + ".fam", "w") as fam:
        fam.write("".join("f%d p%d 0 0 2 %d\n" % (i, i, 2 - i % 2) for i in range(600)))
    with open(many + ".bim", "w") as bim:
        bim.write("1\tw1\t0\t100\tA\tG\n1\tw2\t0\t200\tA\tG\n")
    opposite = bytes([0xCC] * 150)  # cases A1A1, controls A2A2: each stratum can vary
    hom = bytes([0x00] * 150)       # everyone A1A1: no stratum can
    with open(many + ".bed", "wb") as bed:
        bed.write(b"\x6c\x1b\x01" + opposite + hom)
    with open(many + ".strata", "w") as f:
        f.write("".join("f%d p%d s%d\n" % (i, i, i // 2) for i in range(600)))
    got = run([scan, "--bfile", many, "--strata", many + ".strata", "--cols", "-strata"])
    p_column = [r["P"] for r in table(got.stdout)]
    check(p_column == ["NA", "1"], "300 varying strata: P %s" % p_column)
    check("1 variant with P NA (the test gave TESMORA_BEYOND_WORKSPACE)" in got.stderr, "summary: %r" % got.stderr)

    # Threads: the same bytes with 1 and 4, on the simulated fileset with
    # four strata, X and its males included.
    x_prefix = os.path.join(work, "x")
    with open(x_prefix + ".strata", "w") as f:
        f.write("".join("f%d p%d %s\n" % (i, i, "ABCD"[i % 4]) for i in range(N)))
    outputs = [run([scan, "--bfile", x_prefix, "--strata", x_prefix + ".strata", "--threads", t, "--quiet"]).stdout
               for t in ("1", "4")]
    check(outputs[0] == outputs[1] and len(outputs[0].splitlines()) == len(PLACES) + 1,
          "--strata: 1 and 4 threads differ")
    vcf_rows = run([scan, "--vcf", os.path.join(work, "export.vcf"), "--pheno", x_prefix + ".pheno", "--pheno-name",
                    "FIRST", "--sex", x_prefix + ".sex", "--strata", x_prefix + ".strata", "--quiet", "--exclude",
                    os.path.join(work, "hets")]).stdout
    bed_rows = run([scan, "--bfile", x_prefix, "--strata", x_prefix + ".strata", "--quiet", "--exclude",
                    os.path.join(work, "hets")]).stdout
    check(vcf_rows.splitlines()[1:] == bed_rows.splitlines()[1:], "--strata: VCF rows differ from the fileset's")
    # The bgzipped VCF and the BCF readers (their own decoding paths) too.
    for kind, suffix in (("z", ".vcf.gz"), ("b", ".bcf")):
        converted = os.path.join(work, "export" + suffix)
        run([bcftools, "view", "-O", kind, "-o", converted, os.path.join(work, "export.vcf")])
        rows = run([scan, "--vcf", converted, "--pheno", x_prefix + ".pheno", "--pheno-name", "FIRST", "--sex",
                    x_prefix + ".sex", "--strata", x_prefix + ".strata", "--quiet", "--threads", "3", "--exclude",
                    os.path.join(work, "hets")]).stdout
        check(rows.splitlines()[1:] == bed_rows.splitlines()[1:], "--strata: %s rows differ from the fileset's"
              % suffix)
    print("--strata: STRATA as counted by hand, P the library's, lambda pooled and stratified; file forms, bad "
          "files, a refused call as NA; 1 and 4 threads the same bytes")


def main(scan, plink2, strata_p, bcftools, work):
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
    check_strata(scan, strata_p, bcftools, work)
    return CHECKS.verdict("X and strata")


if __name__ == "__main__":
    run_main(main, __doc__)
