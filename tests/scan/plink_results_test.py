"""tesmora-scan's sex chromosomes, allele columns, lambda, bgzipped output and
subsetting flags, against plink1.9, bgzip and tabix.

usage: plink_results_test.py SCAN PLINK TABIX WORK_DIR

The fileset comes from `plink1.9 --simulate` (fixed seed, missing calls);
its .bim is then given chromosomes 1, 2, X (23), Y (24), XY (25) and MT
(26), its .fam males, females and people of unknown sex, and two variants
get a zero cell in their allele table.
"""

import gzip
import os
import re
import statistics
import sys

sys.dont_write_bytecode = True
from scan_checks import Checks, run, run_main  # noqa: E402

CHECKS = Checks()
check = CHECKS.check

# Blocks of the simulated fileset: .bim chromosome code and how many null
# and disease variants it gets.
BLOCKS = [("1", 80, 20), ("2", 80, 20), ("23", 80, 20), ("24", 40, 0), ("25", 40, 10), ("26", 40, 0)]
CASES, CONTROLS = 300, 300


def write(path, text):
    with open(path, "w") as f:
        f.write(text)
    return path


def make_fileset(plink, prefix):
    with open(prefix + ".sim", "w") as sim:
        for chrom, null, disease in BLOCKS:
            sim.write("%d c%s_null 0.05 0.5 1.0 1.0\n" % (null, chrom))
            if disease:
                sim.write("%d c%s_dis 0.1 0.5 1.8 mult\n" % (disease, chrom))
    run([plink, "--simulate", prefix + ".sim", "--simulate-ncases", str(CASES), "--simulate-ncontrols",
         str(CONTROLS), "--simulate-missing", "0.03", "--seed", "20261222", "--make-bed", "--out", prefix])
    with open(prefix + ".bim") as bim:
        bim_rows = [line.split() for line in bim]
    position = {}
    with open(prefix + ".bim", "w") as bim:
        for f in bim_rows:
            chrom = f[1].split("_")[0][1:]
            position[chrom] = position.get(chrom, 1000) + 100
            bim.write("\t".join([chrom, f[1], "0", str(position[chrom]), f[4], f[5]]) + "\n")
    with open(prefix + ".fam") as fam:
        fam_rows = [line.split() for line in fam]
    with open(prefix + ".fam", "w") as fam:
        for i, f in enumerate(fam_rows):
            f[4] = ("1", "2", "0")[i % 3]  # male, female, unknown
            fam.write(" ".join(f) + "\n")
    # A zero cell: every case homozygous A2 on variant 3 (case A1 count 0,
    # OR 0), every control homozygous A2 on variant 4 (control A1 0, OR NA).
    block = (len(fam_rows) + 3) // 4
    with open(prefix + ".bed", "rb") as bed:
        data = bytearray(bed.read())
    for variant, group in ((3, "2"), (4, "1")):
        for person, f in enumerate(fam_rows):
            if f[5] == group:
                at = 3 + variant * block + person // 4
                shift = 2 * (person % 4)
                data[at] = (data[at] & ~(3 << shift)) | (3 << shift)
    with open(prefix + ".bed", "wb") as bed:
        bed.write(bytes(data))
    return bim_rows, fam_rows


def plink_geno(plink, prefix, out, *flags):
    run([plink, "--bfile", prefix, "--keep-allele-order", "--allow-no-sex", "--model", "--out", out] + list(flags))
    geno = {}
    with open(out + ".model") as model:
        for line in model:
            f = line.split()
            if len(f) >= 7 and f[4] == "GENO":
                geno[f[1]] = f[5].split("/") + f[6].split("/")
    return geno


def plink_assoc(plink, prefix, out, *flags):
    run([plink, "--bfile", prefix, "--keep-allele-order", "--allow-no-sex", "--assoc", "--out", out] + list(flags))
    assoc = {}
    with open(out + ".assoc") as table:
        next(table)
        for line in table:
            f = line.split()
            assoc[f[1]] = (f[4], f[5], f[9])
    return assoc


def scan_rows(scan, *args, expect=0):
    result = run([scan] + list(args), expect=expect)
    lines = result.stdout.splitlines()
    return lines[0].split("\t") if lines else [], [l.split("\t") for l in lines[1:]], result.stderr


def same_as_plink(ours, theirs):
    """Our six-digit number against plink's four significant digits."""
    if theirs in ("NA", "inf", "nan") or ours == "NA":
        return ours == theirs
    a, b = float(ours), float(theirs)
    return abs(a - b) <= 5.01e-4 * abs(b) + 1e-300 if b != 0 else a == 0


def counts_equal(rows, geno, what):
    ids = [r[2] for r in rows]
    check(sorted(ids) == sorted(geno), "%s: %d rows, plink --model has %d GENO rows; only ours: %s, only plink's: %s"
          % (what, len(ids), len(geno), sorted(set(ids) - set(geno))[:5], sorted(set(geno) - set(ids))[:5]))
    bad = [r[2] for r in rows if r[2] in geno and r[5:11] != geno[r[2]]]
    check(not bad, "%s: counts differ from plink --model GENO for %d variants: %s" % (what, len(bad), bad[:5]))
    return len(rows) - len(bad)


def main(scan, plink, tabix, work):
    os.makedirs(work, exist_ok=True)
    prefix = os.path.join(work, "sim")
    bim_rows, fam_rows = make_fileset(plink, prefix)
    males = [f for f in fam_rows if f[4] == "1"]
    header, rows, err = scan_rows(scan, "--bfile", prefix, "--threads", "3")
    col = {name: i for i, name in enumerate(header)}
    check(header[11:] == ["CASE_MISSING", "CTRL_MISSING", "OBS_CT", "A1_FREQ", "A1_CASE_FREQ", "A1_CTRL_FREQ",
                          "OR", "LOG(OR)_SE", "P", "LOG10_P"], "header: %s" % header)

    # Sex chromosomes: counts equal plink's GENO for every tested variant;
    # Y and MT are not tested (plink leaves them out too).
    geno = plink_geno(plink, prefix, os.path.join(work, "all"))
    tested = counts_equal(rows, geno, "whole fileset")
    chroms = sorted(set(r[0] for r in rows))
    check(chroms == ["1", "2", "23", "25"], "chromosomes tested: %s" % chroms)
    x_rows = [r for r in rows if r[0] == "23"]
    check(all(sum(map(int, r[5:13])) == 2 * len(fam_rows) // 3 for r in x_rows),
          "X: counts and CASE_MISSING, CTRL_MISSING must add up to the females and unknown-sex people")
    check("100 X variants tested without the %d males" % len(males) in err, "summary on X: %r" % err)
    check("80 haploid variants (Y, MT) skipped" in err, "summary on Y/MT: %r" % err)
    print("counts of %d variants (%d on X) equal plink1.9 --model GENO; Y and MT skipped" % (tested, len(x_rows)))

    # Frequencies and odds ratio against plink --assoc; on X plink counts a
    # male's one allele, so there its males are removed for the comparison.
    assoc = plink_assoc(plink, prefix, os.path.join(work, "assoc"))
    write(os.path.join(work, "males.txt"), "".join("%s %s\n" % (f[0], f[1]) for f in males))
    assoc_x = plink_assoc(plink, prefix, os.path.join(work, "assoc_x"), "--chr", "23",
                          "--remove", os.path.join(work, "males.txt"))
    bad = []
    for r in rows:
        reference = (assoc_x if r[0] == "23" else assoc)[r[2]]
        ours = (r[col["A1_CASE_FREQ"]], r[col["A1_CTRL_FREQ"]], r[col["OR"]])
        if not all(same_as_plink(a, b) for a, b in zip(ours, reference)):
            bad.append((r[2], ours, reference))
    check(not bad, "A1_CASE_FREQ A1_CTRL_FREQ OR differ from plink --assoc's F_A F_U OR: %s" % bad[:5])
    zero_cells = [(r[col["A1_CASE_FREQ"]], r[col["OR"]]) for r in rows if r[2] in ("c1_null_3", "c1_null_4")]
    check(zero_cells[0] == ("0", "0") and zero_cells[1][1] == "NA", "zero-cell variants: %s" % zero_cells)
    print("A1_CASE_FREQ A1_CTRL_FREQ OR equal plink1.9 --assoc's F_A F_U OR for %d variants, with %s"
          % (len(rows), zero_cells))

    # lambda from the P column by an independent computation.
    chi = sorted(statistics.NormalDist().inv_cdf(float(r[col["P"]]) / 2) ** 2 for r in rows)
    expected = "%.3f" % (statistics.median(chi) / 0.4549364)
    lam = re.search(r"lambda (\S+);", err)
    check(lam is not None and lam.group(1) == expected, "lambda: summary %r, expected %s" % (err, expected))
    print("lambda %s, as computed from the P column" % expected)

    # The VCF export, with --sex, gives the same rows; its X is the
    # fileset's 23 when both are written as plink2's --output-chr 26 does.
    run([plink, "--bfile", prefix, "--keep-allele-order", "--recode", "vcf-iid", "bgz", "--out", prefix])
    pheno = write(prefix + ".pheno", "".join("%s %s %s\n" % (f[0], f[1], f[5]) for f in fam_rows))
    sex = write(prefix + ".sex", "#FID IID SEX\n" + "".join("%s %s %s\n" % (f[0], f[1], f[4]) for f in fam_rows))
    _, vcf_rows, vcf_err = scan_rows(scan, "--vcf", prefix + ".vcf.gz", "--pheno", pheno, "--sex", sex,
                                     "--output-chr", "26")
    check(vcf_rows == rows, "VCF with --sex: rows differ from the fileset's: %s"
          % [(a, b) for a, b in zip(rows, vcf_rows) if a != b][:2])
    check("100 X variants tested without the %d males" % len(males) in vcf_err, "VCF summary: %r" % vcf_err)

    # Bgzipped output with a tabix index; region queries give the rows.
    plain = run([scan, "--bfile", prefix, "--quiet"]).stdout
    gz = os.path.join(work, "out.tsv.gz")
    summary = run([scan, "--bfile", prefix, "--out", gz, "--threads", "2"]).stderr
    with gzip.open(gz, "rt") as f:
        check(f.read() == plain, "--out .gz: content differs from the plain output")
    check(os.path.exists(gz + ".tbi"), "--out .gz: no .tbi")
    for region, chrom, lo, hi in (("2:1500-2500", "2", 1500, 2500), ("23:1100-1150", "23", 1100, 1150),
                                  ("25", "25", 0, 10 ** 9)):
        got = run([tabix, gz, region]).stdout.splitlines()
        want = [l for l in plain.splitlines()[1:]
                if l.split("\t")[0] == chrom and lo <= int(l.split("\t")[1]) <= hi]
        check(got == want and want, "tabix %s: %d rows, want %d" % (region, len(got), len(want)))
    check("not sorted" not in summary, "sorted output reported unsorted: %r" % summary)
    # Unsorted rows: no index, said so, and a stale index is gone.
    unsorted = os.path.join(work, "unsorted")
    for ext in ("bed", "fam"):
        os.system("cp %s.%s %s.%s" % (prefix, ext, unsorted, ext))
    lines = open(prefix + ".bim").read().splitlines(True)
    lines[6], lines[7] = lines[7], lines[6]
    write(unsorted + ".bim", "".join(lines))
    summary = run([scan, "--bfile", unsorted, "--out", gz]).stderr
    check(not os.path.exists(gz + ".tbi"), "unsorted output: the earlier .tbi must be removed")
    check("no tabix index: rows not sorted by position" in summary, "unsorted output: summary %r" % summary)
    # A failed scan leaves neither file, nor a temporary.
    bad_vcf = os.path.join(work, "bad.vcf")
    vcf_text = gzip.open(prefix + ".vcf.gz", "rt").read().splitlines(True)
    write(bad_vcf, "".join(vcf_text[:-3]) + "1\tnot_a_position\n")
    fail = os.path.join(work, "fail.tsv.gz")
    result = run([scan, "--vcf", bad_vcf, "--pheno", pheno, "--out", fail], expect=1)
    left = [n for n in os.listdir(work) if n.startswith("fail.tsv")]
    check(not left and result.stderr.count("\n") == 1, "failed scan left %s; said %r" % (left, result.stderr))
    print("bgzipped output: tabix regions give the rows; no index when unsorted; nothing left by a failed scan")

    # Subsetting flags against plink with the same flags.
    keep = write(os.path.join(work, "keep.txt"), "".join("%s %s\n" % (f[0], f[1]) for f in fam_rows[::2])
                 + "nobody nobody\n")
    remove = write(os.path.join(work, "remove.txt"), "".join("%s %s\n" % (f[0], f[1]) for f in fam_rows[::5]))
    ids = [f[1] for f in bim_rows]
    extract = write(os.path.join(work, "extract.txt"), "\n".join(ids[::3] + ["rs_absent"]) + "\n")
    exclude = write(os.path.join(work, "exclude.txt"), "\n".join(ids[::4]) + "\n")
    for flags, note in ((["--keep", keep], "--keep: 1 ID not in the file"),
                        (["--remove", remove], "120 people left out by --keep/--remove"),
                        (["--extract", extract], "--extract: 1 ID matching no variant read"),
                        (["--exclude", exclude], "variants left out by --extract/--exclude"),
                        (["--maf", "0.08", "--chr", "1-2,25"], "below --maf 0.08"),
                        (["--keep", keep, "--exclude", exclude, "--maf", "0.1", "--chr", "1-2"], "below --maf 0.1")):
        _, got, said = scan_rows(scan, "--bfile", prefix, *flags)
        name = "_".join(f.lstrip("-") for f in flags if f.startswith("--"))
        counts_equal(got, plink_geno(plink, prefix, os.path.join(work, name), *flags), " ".join(flags))
        check(note in said, "%s: summary %r" % (" ".join(flags), said))
        left_out = re.search(r"(\d+) variants left out by --extract/--exclude", said)
        if left_out and "--chr" not in flags:
            # Every variant is tested, left out by the list, or (listed, on Y
            # or MT) skipped for its ploidy, counted once.
            haploid = re.search(r"(\d+) haploid variants", said)
            check(int(left_out.group(1)) + len(got) + (int(haploid.group(1)) if haploid else 0) == len(bim_rows),
                  "%s: %r" % (flags, said))
    print("--keep, --remove, --extract, --exclude and --maf agree with plink1.9 with the same flags")

    # Bad input: one line, exit 1; a --maf outside [0, 0.5] is a usage error.
    empty = write(os.path.join(work, "empty.txt"), "")
    for flags, expect, says in ((["--keep", os.path.join(work, "absent.txt")], 1, "absent.txt: cannot open"),
                                (["--keep", empty], 1, "empty.txt: --keep lists nobody"),
                                (["--extract", empty], 1, "empty.txt: --extract lists no variant"),
                                (["--maf", "0.6"], 2, "--maf"), (["--maf", "-0.1"], 2, "--maf"),
                                (["--maf", "x"], 2, "--maf")):
        result = run([scan, "--bfile", prefix] + flags, expect=expect)
        check(says in result.stderr.splitlines()[0] and result.stdout == "",
              "%s: exit %d with %r" % (flags, expect, result.stderr))
    _, got, said = scan_rows(scan, "--bfile", prefix, "--remove", empty, "--exclude", empty)
    check(len(got) == len(rows), "an empty --remove or --exclude list leaves everything")

    version = run([scan, "--version"]).stdout
    check(re.match(r"tesmora-scan \d+\.\d+\.\d+\n", version) and "module" in version,
          "--version: %r" % version)

    return CHECKS.verdict("plink results")


if __name__ == "__main__":
    run_main(main, __doc__)
