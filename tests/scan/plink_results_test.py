"""tesmora-scan's sex chromosomes, allele columns, lambda, bgzipped output and
subsetting flags, against plink1.9, bgzip and tabix.

usage: plink_results_test.py SCAN PLINK TABIX WORK_DIR

The fileset comes from `plink1.9 --simulate` (fixed seed, missing calls, and
on X male heterozygotes, which plink sets missing);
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


def plink_allele_counts(plink, prefix, out):
    """Each variant's A1 count in cases and in controls (--assoc counts,
    males once on X) and the ALLELIC counts of --model (X without males)."""
    run([plink, "--bfile", prefix, "--keep-allele-order", "--allow-no-sex", "--assoc", "counts", "--out", out])
    run([plink, "--bfile", prefix, "--keep-allele-order", "--allow-no-sex", "--model", "--out", out])
    counts, allelic = {}, {}
    with open(out + ".assoc") as table:
        next(table)
        for line in table:
            f = line.split()
            counts[f[1]] = (int(f[4]), int(f[5]))
    with open(out + ".model") as model:
        for line in model:
            f = line.split()
            if len(f) >= 7 and f[4] == "ALLELIC":
                allelic[f[1]] = [int(x) for x in f[5].split("/") + f[6].split("/")]
    return counts, allelic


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
    check(header[11:] == ["CASE_MALE_A1", "CASE_MALE_A2", "CTRL_MALE_A1", "CTRL_MALE_A2", "CASE_MISSING",
                          "CTRL_MISSING", "OBS_CT", "A1_FREQ", "A1_CASE_FREQ", "A1_CTRL_FREQ", "OR", "LOG(OR)_SE",
                          "P", "LOG10_P"], "header: %s" % header)

    # Sex chromosomes: counts equal plink's GENO for every tested variant;
    # Y and MT are not tested (plink leaves them out too).
    geno = plink_geno(plink, prefix, os.path.join(work, "all"))
    tested = counts_equal(rows, geno, "whole fileset")
    chroms = sorted(set(r[0] for r in rows))
    check(chroms == ["1", "2", "23", "25"], "chromosomes tested: %s" % chroms)
    x_rows = [r for r in rows if r[0] == "23"]
    check(all(sum(map(int, r[5:17])) == len(fam_rows) for r in x_rows),
          "X: counts, males' alleles and CASE_MISSING, CTRL_MISSING must add up to everyone")
    check(all(r[11:15] == ["NA"] * 4 for r in rows if r[0] != "23"), "males' alleles off X must be NA")
    check(all(int(r[col["OBS_CT"]]) == sum(map(int, r[5:15])) for r in x_rows), "X: OBS_CT counts the males")
    hets = re.search(r"100 X variants tested with the %d males haploid \((\d+) heterozygous calls of males "
                     r"missing\)" % len(males), err)
    check(hets is not None, "summary on X: %r" % err)
    check("80 haploid variants (Y, MT) skipped" in err, "summary on Y/MT: %r" % err)
    print("counts of %d variants (%d on X) equal plink1.9 --model GENO; Y and MT skipped" % (tested, len(x_rows)))

    # X counts each male's one allele, as plink1.9 --assoc does: the cases'
    # and controls' A1 counts equal --assoc counts' C_A, C_U, and the males'
    # part is those less --model's ALLELIC counts (which leave males out);
    # plink's .hh lists the male heterozygous calls the scan makes missing.
    a1_counts, allelic = plink_allele_counts(plink, prefix, os.path.join(work, "counts"))
    bad = []
    for r in x_rows:
        c = list(map(int, r[5:15]))
        case_a1, ctrl_a1 = 2 * c[0] + c[1] + c[6], 2 * c[3] + c[4] + c[8]
        females = [2 * c[0] + c[1], 2 * c[2] + c[1], 2 * c[3] + c[4], 2 * c[5] + c[4]]
        if (case_a1, ctrl_a1) != a1_counts[r[2]] or females != allelic[r[2]]:
            bad.append((r[2], (case_a1, ctrl_a1), a1_counts[r[2]], females, allelic[r[2]]))
    check(not bad, "X: allele counts differ from plink --assoc counts / --model ALLELIC: %s" % bad[:3])
    with open(os.path.join(work, "counts.hh")) as hh:
        plink_hets = sum(1 for line in hh if line.split()[2].startswith("c23_"))
    check(hets is not None and int(hets.group(1)) == plink_hets,
          "male heterozygous calls: summary %r, plink's .hh lists %d" % (err, plink_hets))
    print("X: each male's allele counted once, as plink1.9 --assoc counts; %d male heterozygous calls missing, "
          "as in plink's .hh" % plink_hets)

    # Frequencies and odds ratio against plink --assoc, X with its males.
    assoc = plink_assoc(plink, prefix, os.path.join(work, "assoc"))
    bad = []
    for r in rows:
        reference = assoc[r[2]]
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
    check("100 X variants tested with the %d males haploid" % len(males) in vcf_err, "VCF summary: %r" % vcf_err)

    # --x-females-only: X's rows as plink1.9 --model counts them, without
    # the males; its frequencies those of --assoc without the males.
    _, females_only, fo_err = scan_rows(scan, "--bfile", prefix, "--x-females-only", "--chr", "23")
    counts_equal(females_only, {k: v for k, v in geno.items() if k.startswith("c23_")}, "--x-females-only")
    check(len(females_only[0]) == len(rows[0]) - 4, "--x-females-only: no males' columns")
    check(all(sum(map(int, r[5:13])) == 2 * len(fam_rows) // 3 for r in females_only),
          "--x-females-only: counts and CASE_MISSING, CTRL_MISSING must add up to the others")
    check("100 X variants tested without the %d males" % len(males) in fo_err, "--x-females-only: %r" % fo_err)
    write(os.path.join(work, "males.txt"), "".join("%s %s\n" % (f[0], f[1]) for f in males))
    assoc_x = plink_assoc(plink, prefix, os.path.join(work, "assoc_x"), "--chr", "23",
                          "--remove", os.path.join(work, "males.txt"))
    fo_col = {name: i for i, name in enumerate(header) if not name.startswith(("CASE_MALE", "CTRL_MALE"))}
    fo_col = {name: i - (4 if i > 14 else 0) for name, i in fo_col.items()}
    bad = [r[2] for r in females_only
           if not all(same_as_plink(r[fo_col[a]], b) for a, b in zip(("A1_CASE_FREQ", "A1_CTRL_FREQ", "OR"),
                                                                       assoc_x[r[2]]))]
    check(not bad, "--x-females-only: frequencies differ from plink --assoc without the males: %s" % bad[:5])
    print("--x-females-only: X as plink1.9 --model GENO and --assoc without the males")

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
