"""The scan's plink2-named columns and plink1.9's variant filters, against
plink1.9 on a simulated fileset.

usage: plink_columns_test.py SCAN PLINK1.9 WORK_DIR

Columns, each within plink1.9's printed precision (4 significant digits):
CASE_MISSING and CTRL_MISSING against --test-missing's F_MISS_A and
F_MISS_U, A1_FREQ against --freq, OR, LOG(OR)_SE, L95 and U95 against
--assoc --ci 0.95, HWE_P_CASE and HWE_P_CTRL against --hardy's AFF and
UNAFF rows.  Filters: the variants --geno, --hwe (plain and midp) and --mac
keep, alone and together, against --write-snplist with the same flags.
"""

import os
import sys

sys.dont_write_bytecode = True
from scan_checks import Checks, run, run_main  # noqa: E402

CASES, CONTROLS = 400, 600


def table(path):
    """plink's whitespace-separated report as a list of dicts."""
    with open(path) as report:
        lines = [line.split() for line in report if line.strip()]
    return [dict(zip(lines[0], f)) for f in lines[1:]]


def close(ours, plinks):
    """ours equals plink's field to its 4 significant digits: within half a
    unit of the fourth digit, taken at its largest."""
    if plinks == "NA" or ours == "NA":
        return plinks == ours
    value, reference = float(ours), float(plinks)
    return abs(value - reference) <= 5.01e-4 * abs(reference) + 1e-300


def scan_table(scan, prefix, *args):
    lines = run([scan, "--bfile", prefix, "--quiet", "--threads", "2"] + list(args)).stdout.splitlines()
    names = lines[0].lstrip("#").split("\t")
    return [dict(zip(names, line.split("\t"))) for line in lines[1:]]


def main(scan, plink, work):
    checks = Checks()
    os.makedirs(work, exist_ok=True)
    prefix = os.path.join(work, "sim")
    with open(prefix + ".sim", "w") as sim:
        sim.write("900 null 0.01 0.5 1.0 1.0\n100 disease 0.05 0.5 1.5 mult\n")
    run([plink, "--simulate", prefix + ".sim", "--simulate-ncases", str(CASES), "--simulate-ncontrols",
         str(CONTROLS), "--simulate-missing", "0.03", "--seed", "20270102", "--make-bed", "--out", prefix])
    reference = os.path.join(work, "ref")
    run([plink, "--bfile", prefix, "--assoc", "--ci", "0.95", "--hardy", "--test-missing", "--freq",
         "--out", reference])

    rows = scan_table(scan, prefix, "--cols", "+ci,+hwe")
    checks.check(len(rows) == 1000, "1000 rows expected, got %d" % len(rows))
    by_id = {row["ID"]: row for row in rows}
    mismatches = {}

    def compare(what, snp, ours, plinks):
        if not close(ours, plinks):
            mismatches.setdefault(what, []).append((snp, ours, plinks))

    for line in table(reference + ".missing"):
        row = by_id[line["SNP"]]
        compare("CASE_MISSING", line["SNP"], "%g" % (int(row["CASE_MISSING"]) / CASES), line["F_MISS_A"])
        compare("CTRL_MISSING", line["SNP"], "%g" % (int(row["CTRL_MISSING"]) / CONTROLS), line["F_MISS_U"])
    for line in table(reference + ".frq"):
        compare("A1_FREQ", line["SNP"], by_id[line["SNP"]]["A1_FREQ"], line["MAF"])
    for line in table(reference + ".assoc"):
        row = by_id[line["SNP"]]
        for ours, plinks in (("OR", "OR"), ("LOG(OR)_SE", "SE"), ("L95", "L95"), ("U95", "U95")):
            compare(ours, line["SNP"], row[ours], line[plinks])
    for line in table(reference + ".hwe"):
        if line["TEST"] != "ALL":
            column = "HWE_P_CASE" if line["TEST"] == "AFF" else "HWE_P_CTRL"
            compare(column, line["SNP"], by_id[line["SNP"]][column], line["P"])
    for what in ("CASE_MISSING", "CTRL_MISSING", "A1_FREQ", "OR", "LOG(OR)_SE", "L95", "U95", "HWE_P_CASE",
                 "HWE_P_CTRL"):
        differing = mismatches.get(what, [])
        checks.check(not differing, "%s differs from plink1.9 for %d variants: %s"
                     % (what, len(differing), differing[:3]))
    print("columns of %d variants equal plink1.9's to its printed precision" % len(rows))

    # The filters' sets.
    filter_cases = [
        ["--geno", "0.03"],
        ["--hwe", "0.05"],
        ["--hwe", "0.05", "midp"],
        ["--mac", "40"],
        ["--geno", "0.035", "--hwe", "0.01", "midp", "--mac", "25", "--maf", "0.02"],
    ]
    for flags in filter_cases:
        snplist = os.path.join(work, "kept")
        run([plink, "--bfile", prefix, "--write-snplist", "--out", snplist] + flags)
        with open(snplist + ".snplist") as kept:
            expected = [line.strip() for line in kept if line.strip()]
        result = run([scan, "--bfile", prefix, "--threads", "3"] + flags)
        got = [line.split("\t")[2] for line in result.stdout.splitlines()[1:]]
        if len(flags) <= 3:  # one filter: the summary counts what it left out
            said = "%d variants %s %s" % (1000 - len(expected), "above" if flags[0] == "--geno" else "below",
                                          " ".join(flags))
            checks.check(said in result.stderr, "%s: the summary lacks %r: %r" % (" ".join(flags), said,
                                                                                 result.stderr))
        checks.check(0 < len(expected) < 1000, "%s: plink1.9 keeps %d of 1000, which tests nothing"
                     % (" ".join(flags), len(expected)))
        checks.check(got == expected, "%s: the scan keeps %d variants, plink1.9 %d; differing: %s"
                     % (" ".join(flags), len(got), len(expected), sorted(set(got) ^ set(expected))[:5]))
        print("%s: %d of 1000 kept, as plink1.9" % (" ".join(flags), len(got)))
    return checks.verdict("plink columns and filters")


if __name__ == "__main__":
    run_main(main, __doc__)
