"""tesmora_hwe_test against plink1.9 --hardy and plink2 --hardy, each also
with midp, on simulated filesets.

usage: hwe_plink_test.py MODULE PLINK1.9 PLINK2 WORK_DIR

Two filesets: one from `plink1.9 --simulate` (Hardy-Weinberg genotypes,
cases and controls, 2 % missing), and one written here whose variants carry
chosen genotype counts, the rest of the 3,000 people missing: heterozygote
excess and deficit, p far below 1e-300, rare alleles, monomorphic variants,
and counts whose two most probable heterozygote counts tie.  For every row
of plink's reports the genotype counts are read back from the report itself
and the module's p (or mid-p) for those counts must equal plink's printed
value to its printed precision (plink1.9: 4 significant digits, plink2: 6).
"""

import ctypes
import math
import os
import random
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "scan"))
from scan_checks import Checks, run, run_main  # noqa: E402

PEOPLE = 3000
TESMORA_MIDP = 1


class Result(ctypes.Structure):
    _fields_ = [("p", ctypes.c_double), ("neg_log10_p", ctypes.c_double)]


def hwe_function(module):
    library = ctypes.CDLL(module)
    test = library.tesmora_hwe_test
    test.argtypes = [ctypes.POINTER(ctypes.c_int32), ctypes.c_uint, ctypes.POINTER(Result)]
    test.restype = ctypes.c_int

    def hwe(aa, ab, bb, midp):
        counts = (ctypes.c_int32 * 3)(aa, ab, bb)
        result = Result()
        status = test(counts, TESMORA_MIDP if midp else 0, ctypes.byref(result))
        if status != 0:
            sys.exit("FAIL: tesmora_hwe_test(%d, %d, %d) returned %d" % (aa, ab, bb, status))
        return result.p

    return hwe


def chosen_counts():
    """Genotype counts (AA, AB, BB) for the hand-made fileset, n <= PEOPLE."""
    counts = [
        (1, 2, 3), (0, 4, 2), (2, 0, 4),            # two equally probable heterozygote counts
        (6, 14, 10), (5, 16, 9), (13, 0, 17),       # the same at n = 30
        (0, 1, 2999), (1, 0, 2999), (0, 0, 3000),   # rare allele, monomorphic
        (0, 3000, 0), (1500, 0, 1500), (750, 1500, 750), (0, 2900, 100),
        (1000, 0, 2000), (20, 2960, 20), (400, 2000, 600), (900, 600, 1500),
    ]
    rng = random.Random(20270102)
    for _ in range(300):
        n = rng.randint(20, PEOPLE)
        q = rng.uniform(0.01, 0.5)
        f = rng.choice([0.0, 0.0, 0.05, -0.05, 0.3, -0.3, 0.9])
        het = 2 * q * (1 - q) * (1 - f)
        aa = 0
        ab = 0
        for _ in range(n):
            u = rng.random()
            if u < het:
                ab += 1
            elif u < het + q * q + f * q * (1 - q):
                aa += 1
        counts.append((aa, ab, n - aa - ab))
    return counts


def write_fileset(prefix, counts):
    """A .ped/.map pair: variant j has counts[j] genotypes, the rest missing."""
    rng = random.Random(7)
    calls = []
    for aa, ab, bb in counts:
        column = ["A A"] * aa + ["A C"] * ab + ["C C"] * bb + ["0 0"] * (PEOPLE - aa - ab - bb)
        rng.shuffle(column)
        calls.append(column)
    with open(prefix + ".map", "w") as m:
        for j in range(len(counts)):
            m.write("1\tv%d\t0\t%d\n" % (j, 1000 + j))
    with open(prefix + ".ped", "w") as ped:
        for i in range(PEOPLE):
            ped.write("f%d i%d 0 0 1 -9 %s\n" % (i, i, " ".join(column[i] for column in calls)))


def printed_precision_matches(ours, printed, digits):
    """Whether ours, printed with `digits` significant digits, gives plink's value."""
    if printed == 0.0:
        return ours < 10.0 ** -300
    exponent = math.floor(math.log10(printed))
    half_unit = 0.5 * 10.0 ** (exponent - digits + 1)
    return abs(ours - printed) <= half_unit * (1 + 1e-9)


def plink19_rows(path):
    """(counts, printed p) of every row of a .hwe report (ALL, AFF, UNAFF)."""
    rows = []
    with open(path) as report:
        next(report)
        for line in report:
            f = line.split()
            aa, ab, bb = (int(v) for v in f[5].split("/"))
            rows.append(((aa, ab, bb), float(f[8]), f[1] + " " + f[2]))
    return rows


def plink2_rows(path):
    """(counts, printed p) of every row of a .hardy report."""
    rows = []
    with open(path) as report:
        header = next(report).lstrip("#").split()
        col = {name: i for i, name in enumerate(header)}
        p_column = col["MIDP"] if "MIDP" in col else col["P"]
        for line in report:
            f = line.split()
            counts = (int(f[col["HOM_A1_CT"]]), int(f[col["HET_A1_CT"]]), int(f[col["TWO_AX_CT"]]))
            rows.append((counts, float(f[p_column]), f[col["ID"]]))
    return rows


def main(module, plink19, plink2, work):
    checks = Checks()
    hwe = hwe_function(module)
    os.makedirs(work, exist_ok=True)

    simulated = os.path.join(work, "simulated")
    with open(simulated + ".sim", "w") as sim:
        sim.write("1000 null 0.01 0.5 1.0 1.0\n")
    run([plink19, "--simulate", simulated + ".sim", "--simulate-ncases", "900", "--simulate-ncontrols", "1100",
         "--simulate-missing", "0.02", "--seed", "20270102", "--make-bed", "--out", simulated])
    chosen = os.path.join(work, "chosen")
    write_fileset(chosen, chosen_counts())
    run([plink19, "--file", chosen, "--make-bed", "--out", chosen])

    rows_checked = {}
    small = 0
    for fileset in (simulated, chosen):
        name = os.path.basename(fileset)
        for midp in (False, True):
            modifier = ["midp"] if midp else []
            out19 = fileset + (".19m" if midp else ".19")
            out2 = fileset + (".2m" if midp else ".2")
            run([plink19, "--bfile", fileset, "--hardy"] + modifier + ["--out", out19])
            run([plink2, "--bfile", fileset, "--hardy"] + modifier + ["--out", out2])
            for tool, rows, digits in (("plink1.9", plink19_rows(out19 + ".hwe"), 4),
                                       ("plink2", plink2_rows(out2 + ".hardy"), 6)):
                key = "%s %s%s" % (tool, name, " midp" if midp else "")
                rows_checked[key] = len(rows)
                for counts, printed, label in rows:
                    ours = hwe(*counts, midp)
                    small += ours < 1e-300
                    checks.check(printed_precision_matches(ours, printed, digits),
                                 "%s, %s %s: plink prints %r, the module gives %.17g" %
                                 (key, label, counts, printed, ours))
    for key, count in sorted(rows_checked.items()):
        print("%-28s %5d rows" % (key, count))
        checks.check(count >= 300, "%s: too few rows (%d)" % (key, count))
    print("rows with p below 1e-300: %d" % small)
    return checks.verdict("hwe_plink")


if __name__ == "__main__":
    run_main(main, __doc__)
