"""--format gwas-ssf and --format regenie, read back and checked against
the default rows, and the GWAS-SSF checker run on the scan's output.

usage: formats_test.py SCAN WORK_DIR

The fileset, written here: 1,000 cases and 1,000 controls (all female, so X
is tested with everyone); random variants on 1 and X, one whose p lies near
1e-600 (every case AA, every control BB), one with alleles D/I and one on
XY, which GWAS-SSF cannot hold.
"""

import gzip
import hashlib
import math
import os
import random
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scan_checks import Checks, run, run_main  # noqa: E402
import gwas_ssf_check  # noqa: E402

CASES = CONTROLS = 1000
FIELDS = ["--ssf-field", "genome_assembly=GRCh38", "--ssf-field", "trait_description=asthma|wheeze"]


def write_fileset(prefix):
    """Variants as (chrom, id, a1, a2, genotypes), genotypes 0/1/2 copies of
    A2 or None for missing, cases first."""
    rng = random.Random(25)
    people = CASES + CONTROLS
    variants = []
    for k in range(30):
        chrom = "1" if k < 20 else "23"
        freq = rng.uniform(0.05, 0.5)
        genotypes = [None if rng.random() < 0.02 else (rng.random() < freq) + (rng.random() < freq)
                     for _ in range(people)]
        variants.append((chrom, "rs%d" % (1000 + k) if k % 3 else "var%d" % k, "A", "G", genotypes))
    variants.insert(5, ("1", "rs_extreme", "C", "T", [0] * CASES + [2] * CONTROLS))
    variants.insert(8, ("1", "indel", "D", "I", [rng.randint(0, 2) for _ in range(people)]))
    variants.append(("25", "rs_par", "A", "C", [rng.randint(0, 2) for _ in range(people)]))
    with open(prefix + ".fam", "w") as fam:
        for i in range(people):
            fam.write("f%d i%d 0 0 2 %d\n" % (i, i, 2 if i < CASES else 1))
    codes = {0: 0b00, 1: 0b10, 2: 0b11, None: 0b01}
    with open(prefix + ".bim", "w") as bim, open(prefix + ".bed", "wb") as bed:
        bed.write(bytes([0x6C, 0x1B, 0x01]))
        for position, (chrom, vid, a1, a2, genotypes) in enumerate(variants, 1):
            bim.write("%s\t%s\t0\t%d\t%s\t%s\n" % (chrom, vid, 100 * position, a1, a2))
            block = bytearray((people + 3) // 4)
            for i, g in enumerate(genotypes):
                block[i // 4] |= codes[g] << (2 * (i % 4))
            bed.write(bytes(block))
    return variants


def table(text, separator):
    lines = text.splitlines()
    names = lines[0].lstrip("#").split(separator)
    return [dict(zip(names, line.split(separator))) for line in lines[1:]]


def neg_log10_upper_tail(chisq):
    """-log10 P(X > chisq), X chi-square 1 d.f., also far below the doubles:
    erfc's asymptotic series beyond z = 20."""
    z = math.sqrt(chisq / 2)
    if z < 20:
        return -math.log10(math.erfc(z))
    series = sum((-1) ** k * math.prod(range(1, 2 * k, 2)) / (2 * z * z) ** k for k in range(8))
    return (z * z + math.log(z * math.sqrt(math.pi)) - math.log(series)) / math.log(10)


def p_from_text(text):
    """(mantissa, exponent) of a P as written, for any size."""
    mantissa, _, exponent = text.partition("e")
    return float(mantissa), int(exponent or 0)


def main(scan, work):
    checks = Checks()
    if os.path.isdir(work):
        shutil.rmtree(work)
    os.makedirs(work)
    prefix = os.path.join(work, "f")
    write_fileset(prefix)
    base = [scan, "--bfile", prefix, "--threads", "2"]
    default = table(run(base + ["--quiet"]).stdout, "\t")
    by_id = {row["ID"]: row for row in default}
    extreme = by_id["rs_extreme"]
    checks.check(float(extreme["LOG10_P"]) > 500 and p_from_text(extreme["P"])[0] >= 1,
                 "the extreme variant: P %s, LOG10_P %s" % (extreme["P"], extreme["LOG10_P"]))
    mantissa, exponent = p_from_text(extreme["P"])
    checks.check(abs(math.log10(mantissa) + exponent + float(extreme["LOG10_P"])) < 1e-6,
                 "P %s is not 10^-LOG10_P (%s)" % (extreme["P"], extreme["LOG10_P"]))

    # regenie rows: every value from the default row of the same variant.
    regenie = table(run(base + ["--quiet", "--format", "regenie"]).stdout, " ")
    checks.check(len(regenie) == len(default), "regenie: %d rows for %d" % (len(regenie), len(default)))
    wrong = []
    for r in regenie:
        d = by_id[r["ID"]]
        cases = sum(int(d[c]) for c in ("CASE_A1A1", "CASE_A1A2", "CASE_A2A2"))
        controls = sum(int(d[c]) for c in ("CTRL_A1A1", "CTRL_A1A2", "CTRL_A2A2"))
        expected = {"CHROM": d["CHROM"], "GENPOS": d["POS"], "ALLELE0": d["A2"], "ALLELE1": d["A1"],
                    "A1FREQ": d["A1_FREQ"], "A1FREQ_CASES": d["A1_CASE_FREQ"],
                    "A1FREQ_CONTROLS": d["A1_CTRL_FREQ"], "INFO": "NA", "N": d["OBS_CT"],
                    "N_CASES": str(cases), "N_CONTROLS": str(controls), "TEST": "ALLELIC-EXACT",
                    "SE": d["LOG(OR)_SE"], "LOG10P": d["LOG10_P"], "EXTRA": "NA"}
        bad = [k for k, v in expected.items() if r[k] != v]
        odds = d["OR"]
        if odds in ("NA", "0") and r["BETA"] != "NA" or \
                odds not in ("NA", "0") and abs(float(r["BETA"]) - math.log(float(odds))) > 2e-5 * max(1, abs(float(r["BETA"]))):
            bad.append("BETA")
        if abs(neg_log10_upper_tail(float(r["CHISQ"])) - float(d["LOG10_P"])) > 1e-5 * max(1, float(d["LOG10_P"])):
            bad.append("CHISQ")
        if bad:
            wrong.append((r["ID"], bad))
    checks.check(not wrong, "regenie rows differ from the default rows: %s" % wrong[:5])
    summary = run(base + ["--midp", "--out", os.path.join(work, "midp.tsv")]).stderr
    checks.check("; mid-p (P, LOG10_P and lambda); lambda " in summary, "--midp summary: %r" % summary)
    midp = table(run(base + ["--quiet", "--format", "regenie", "--midp"]).stdout, " ")
    midp_default = {row["ID"]: row for row in table(run(base + ["--quiet", "--midp"]).stdout, "\t")}
    checks.check(all(r["TEST"] == "ALLELIC-EXACT-MIDP" and r["LOG10P"] == midp_default[r["ID"]]["LOG10_P"]
                     for r in midp), "regenie --midp: TEST or LOG10P is not the mid-p's")
    checks.check(all(float(midp_default[k]["P"]) < float(by_id[k]["P"]) for k in by_id
                     if float(by_id[k]["P"]) < 1 and float(by_id[k]["P"]) > 1e-300),
                 "--midp: the mid-p must lie below p")

    # GWAS-SSF, plain and bgzipped: the checker passes, the rows are the
    # default rows', and the two left out are counted.
    for name, modifier in (("ssf.tsv", []), ("ssf.tsv.gz", []), ("ssf-log10.tsv", ["neg-log10-p"])):
        data = os.path.join(work, name)
        p_name, p_column = ("neg_log_10_p_value", "LOG10_P") if modifier else ("p_value", "P")
        result = run(base + ["--format", "gwas-ssf"] + modifier + ["--out", data] + FIELDS)
        checks.check("2 variants left out of the GWAS-SSF file" in result.stderr, "summary: %r" % result.stderr)
        checks.check(gwas_ssf_check.check(data) == 0, "%s fails the GWAS-SSF checker" % name)
        opener = gzip.open if name.endswith(".gz") else open
        with opener(data, "rt") as f:
            ssf = table(f.read(), "\t")
        checks.check(len(ssf) == len(default) - 2, "%s: %d rows for %d" % (name, len(ssf), len(default) - 2))
        wrong = []
        for s in ssf:
            d = by_id[s["rsid"]] if s["rsid"] != "#NA" else \
                next(r for r in default if r["POS"] == s["base_pair_location"])
            expected = {"chromosome": {"23": "23"}.get(d["CHROM"], d["CHROM"]), "base_pair_location": d["POS"],
                        "effect_allele": d["A1"], "other_allele": d["A2"], "odds_ratio": "#NA" if d["OR"] in ("NA", "0") else d["OR"],
                        "standard_error": d["LOG(OR)_SE"].replace("NA", "#NA"), "effect_allele_frequency": d["A1_FREQ"],
                        p_name: d[p_column], "n": d["OBS_CT"],
                        "variant_id": "%s_%s_%s_%s" % ({"X": "23"}.get(d["CHROM"], d["CHROM"]), d["POS"], d["A2"], d["A1"])}
            bad = [k for k, v in expected.items() if s[k] != v]
            if bad:
                wrong.append((d["ID"], bad))
        checks.check(not wrong, "%s: rows differ from the default rows: %s" % (name, wrong[:5]))
        checks.check(any(s[p_name] == extreme[p_column] for s in ssf), "%s: the extreme P is not written" % name)

    # is_sorted follows the rows: positions swapped in the .bim make it false.
    unsorted = os.path.join(work, "unsorted")
    for ext in ("bed", "fam"):
        shutil.copy(prefix + "." + ext, unsorted + "." + ext)
    bim = open(prefix + ".bim").read().splitlines(True)
    bim[2], bim[3] = bim[3], bim[2]
    with open(unsorted + ".bim", "w") as f:
        f.writelines(bim)
    data = os.path.join(work, "unsorted.tsv")
    run([scan, "--bfile", unsorted, "--quiet", "--format", "gwas-ssf", "--out", data] + FIELDS)
    checks.check("is_sorted: false\n" in open(data + "-meta.yaml").read() and gwas_ssf_check.check(data) == 0,
                 "unsorted rows: is_sorted must be false, and the file pass")
    checks.check("is_sorted: true\n" in open(os.path.join(work, "ssf.tsv-meta.yaml")).read(),
                 "sorted rows: is_sorted must be true")

    # --ci: the level names the columns; a lower level gives a narrower interval.
    ci90 = table(run(base + ["--quiet", "--ci", "0.9"]).stdout, "\t")
    ci95 = table(run(base + ["--quiet", "--cols", "+ci"]).stdout, "\t")
    checks.check(all("L90" in r and "U90" in r and "L95" not in r for r in ci90), "--ci 0.9: columns L90 U90")
    checks.check(all(float(a["L95"]) < float(b["L90"]) < float(b["OR"]) < float(b["U90"]) < float(a["U95"])
                     for a, b in zip(ci95, ci90) if a["L95"] != "NA"), "--ci 0.9 is not inside --ci 0.95")

    # The checker itself finds each fault put into a copy of a passing file.
    good = os.path.join(work, "ssf.tsv")
    text = open(good).read()
    meta = open(good + "-meta.yaml").read()
    lines = text.splitlines(True)
    first_na = text.index("#NA", text.index("\n"))
    no_trait = "\n".join(l for l in meta.split("\n") if not l.startswith(("trait_description", "  - ")))
    faults = [  # (what, data file, whether the md5 is made to fit it, metadata)
        ("p = 0", text.replace(extreme["P"], "0"), True, meta),
        ("NA for #NA", text[:first_na] + text[first_na + 1:], True, meta),
        ("columns out of order", text.replace("odds_ratio\tstandard_error", "standard_error\todds_ratio", 1), True,
         meta),
        ("X as X", "".join(lines[:-1]) + "X" + lines[-1][2:], True, meta),
        ("allele D", "".join(lines[:2]) + lines[2].replace("\tA\tG\t", "\tD\tG\t", 1) + "".join(lines[3:]), True,
         meta),
        ("a stale md5", text + lines[-1], False, meta),
        ("no trait_description", text, True, no_trait),
    ]
    for what, data_text, fit_md5, meta_text in faults:
        copy = os.path.join(work, "fault.tsv")
        with open(copy, "w") as f:
            f.write(data_text)
        meta_text = meta_text.replace('"ssf.tsv"', '"fault.tsv"')
        if fit_md5:  # so that only the fault is left
            old = [l for l in meta_text.split("\n") if l.startswith("data_file_md5sum")][0]
            meta_text = meta_text.replace(old, 'data_file_md5sum: "%s"' % hashlib.md5(data_text.encode()).hexdigest())
        with open(copy + "-meta.yaml", "w") as f:
            f.write(meta_text)
        checks.check(gwas_ssf_check.check(copy) > 0, "the checker passes a file with %s" % what)

    # Usage errors name what is wrong, and leave no file.
    usage = [
        (["--format", "gwas-ssf", "--out", os.path.join(work, "u.tsv"), "--ssf-field", "trait_description=x"],
         "genome_assembly"),
        (["--format", "gwas-ssf", "--out", os.path.join(work, "u.tsv")] + FIELDS + ["--ssf-field", "colour=red"],
         "'colour' is not a metadata field"),
        (["--format", "gwas-ssf", "--out", os.path.join(work, "u.txt")] + FIELDS, ".tsv or .tsv.gz"),
        (["--format", "gwas-ssf"] + FIELDS, "needs --out"),
        (FIELDS, "--ssf-field needs --format gwas-ssf"),
        (["--format", "vcf"], "--format: expected table, gwas-ssf or regenie"),
        (["--output-chr", "X"], "--output-chr: expected 26"),
        (["--cols", "+colour"], "unknown column set 'colour'"),
        (["--format", "regenie", "--cols", "+hwe"], "--cols applies to the table"),
        (["--hwe", "0"], "--hwe: expected a p-value"),
        (["--geno", "1.5"], "--geno: expected a missing call rate"),
    ]
    for args, message in usage:
        result = subprocess.run(base + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        checks.check(result.returncode == 2 and message in result.stderr.splitlines()[0],
                     "%s: exit %d, %r" % (" ".join(args), result.returncode, result.stderr.splitlines()[:1]))
    checks.check(not any(n.startswith("u.") for n in os.listdir(work)), "a usage error left a file")

    # Metadata that cannot be written (a directory in the way of its
    # temporary file) fails the scan, and the data file goes with it.
    blocked = os.path.join(work, "blocked.tsv")
    os.makedirs(blocked + "-meta.yaml.tmp")
    result = subprocess.run(base + ["--format", "gwas-ssf", "--out", blocked] + FIELDS, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    checks.check(result.returncode == 1 and "blocked.tsv-meta.yaml.tmp: cannot create" in result.stderr,
                 "unwritable metadata: exit %d, %r" % (result.returncode, result.stderr))
    checks.check(not os.path.exists(blocked) and not os.path.exists(blocked + "-meta.yaml"),
                 "unwritable metadata: the data file was left")

    # --output-chr: X (23 in this .bim) as each of plink2's codes spells it.
    for code, spelling in (("26", "23"), ("M", "X"), ("MT", "X"), ("0M", "X"), ("chr26", "chr23"),
                           ("chrM", "chrX"), ("chrMT", "chrX")):
        rows = table(run(base + ["--quiet", "--output-chr", code, "--chr", "X"]).stdout, "\t")
        checks.check(rows and all(r["CHROM"] == spelling for r in rows),
                     "--output-chr %s: X written %s" % (code, sorted(set(r["CHROM"] for r in rows))))
    checks.check(sorted(set(r["CHROM"] for r in default)) == ["1", "23", "25"],
                 "the default keeps the .bim's numbers: %s" % sorted(set(r["CHROM"] for r in default)))
    return checks.verdict("formats")


if __name__ == "__main__":
    run_main(main, __doc__)
