"""tesmora-scan --bgen against plink2's own reading of the same files.

usage: bgen_test.py SCAN PLINK2 WORK_DIR

plink2 --dummy makes a fileset with dosages (people of both sexes, the last
variants moved to X, some to chromosome 2); plink2 exports it as BGEN v1.1,
v1.2 and v1.3 at 8 and 16 bits with its compression choices (zlib for v1.1
and v1.2, zstd for v1.3).  For each file and several hard-call thresholds,
the rows of `--bgen FILE ref-first` equal those of tesmora's scan of the
.bed that `plink2 --bgen FILE ref-first --hard-call-threshold T --make-bed`
makes.  Files written here byte by byte add what plink2's exports lack
(phased data, missing samples, haploid calls, layout 1 probabilities that
do not add up to 1, other bit depths), and are checked the same way; a
variant of three alleles is skipped and counted.  A .bgi index gives the
same --region and --chr rows as a scan of the whole file.
"""
import os
import random
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bgen_files  # noqa: E402
from scan_checks import Checks, run, run_main  # noqa: E402

THRESHOLDS = [None, 0.0, 0.05, 0.25, 0.45]  # None: the default, 0.1


def plink2_bed(plink2, bgen, sample, out, threshold, ref="ref-first"):
    command = [plink2, "--bgen", bgen, ref, "--sample", sample, "--make-bed", "--out", out]
    if threshold is not None:
        command += ["--hard-call-threshold", str(threshold)]
    run(command)
    return out


def scan_rows(scan, arguments):
    result = run([scan, "--quiet"] + arguments)
    return result.stdout


def compare(checks, scan, plink2, work, label, bgen, sample, thresholds=THRESHOLDS, ref="ref-first"):
    for threshold in thresholds:
        bed = plink2_bed(plink2, bgen, sample, os.path.join(work, "hard"), threshold, ref)
        expected = scan_rows(scan, ["--bfile", bed])
        flags = [] if threshold is None else ["--hard-call-threshold", str(threshold)]
        got = scan_rows(scan, ["--bgen", bgen, ref, "--sample", sample] + flags)
        checks.check(expected.count("\n") > 1, "%s: plink2's .bed scan has no rows" % label)
        checks.check(got == expected, "%s, %s, threshold %s: rows differ from plink2's hard calls:\n%s\n%s"
                     % (label, ref, threshold, got[:600], expected[:600]))


def dummy_fileset(plink2, work):
    """600 people, 60 variants with dosages: 1-35 on chromosome 1, 36-47 on 2, 48-60 on X."""
    prefix = os.path.join(work, "dummy")
    run([plink2, "--dummy", "600", "60", "dosage-freq=0.6", "--seed", "7", "--out", prefix])
    lines = open(prefix + ".pvar").read().splitlines()
    out = [lines[0]]
    for i, line in enumerate(lines[1:]):
        fields = line.split("\t")
        fields[0] = "1" if i < 35 else "2" if i < 47 else "X"
        fields[1] = str(1000 + 10 * i + (5000000 if i >= 47 else 0))
        out.append("\t".join(fields))
    open(prefix + ".pvar", "w").write("\n".join(out) + "\n")
    lines = open(prefix + ".psam").read().splitlines()
    out = [lines[0]]
    for i, line in enumerate(lines[1:]):
        fields = line.split("\t")
        fields[1] = "1" if i % 3 == 0 else "2"
        out.append("\t".join(fields))
    open(prefix + ".psam", "w").write("\n".join(out) + "\n")
    return prefix


def crafted_calls(rng, n, bits, phased, haploid_every=0, missing_every=0):
    """Random probabilities, with values near every hard-call boundary."""
    top = (1 << bits) - 1
    calls = []
    for i in range(n):
        if missing_every and i % missing_every == 1:
            calls.append(None)
        elif haploid_every and i % haploid_every == 0:
            calls.append((rng.randint(0, top),))
        elif phased:
            calls.append((rng.randint(0, top), rng.randint(0, top)))
        else:
            a = rng.choice([top, 0, rng.randint(0, top)])
            b = rng.randint(0, top - a)
            calls.append((a, b))
    return calls


def main(scan, plink2, work):
    checks = Checks()
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    w = lambda name: os.path.join(work, name)
    prefix = dummy_fileset(plink2, work)

    # plink2's exports.
    exports = [("bgen-1.1", []), ("bgen-1.2", ["bits=8"]), ("bgen-1.2", ["bits=16"]), ("bgen-1.3", ["bits=8"]),
               ("bgen-1.3", ["bits=16"]), ("bgen-1.2", ["bits=8", "sample-v2"])]
    files = []
    for kind, modifiers in exports:
        name = w(kind + "".join("-" + m.replace("=", "") for m in modifiers))
        run([plink2, "--pfile", prefix, "--export", kind] + modifiers + ["--out", name])
        files.append((name + ".bgen", name + ".sample"))
        compare(checks, scan, plink2, work, "%s %s" % (kind, " ".join(modifiers)), name + ".bgen",
                name + ".sample")
    bgen12, sample12 = files[1]
    compare(checks, scan, plink2, work, "bgen-1.2 bits=8", bgen12, sample12, [None, 0.3], "ref-last")
    compare(checks, scan, plink2, work, "bgen-1.2 bits=8", bgen12, sample12, [None], "ref-unknown")
    # X: the males (ploidy 1 there) are counted haploid, as the rows'
    # match with plink2's hard calls above shows, and said to be; or left
    # out with --x-females-only.
    summary = run([scan, "--bgen", bgen12, "ref-first", "--sample", sample12, "--out", w("x.tsv")]).stderr
    checks.check("13 X variants tested with the 200 males haploid" in summary, "X summary: %r" % summary)
    summary = run([scan, "--bgen", bgen12, "ref-first", "--sample", sample12, "--x-females-only",
                   "--out", w("x.tsv")]).stderr
    checks.check("13 X variants tested without the 200 males" in summary, "X summary: %r" % summary)
    # --strata: each stratum's counts (X's males apart) from the BGEN file
    # are those of plink2's hard-called .bed.
    strata = w("bgen.strata")
    with open(sample12) as f:
        ids = [line.split()[1] for line in f.read().splitlines()[2:]]
    with open(strata, "w") as f:
        f.write("#IID STRATUM\n" + "".join("%s %s\n" % (name, "AB"[i % 2]) for i, name in enumerate(ids)))
    bed = plink2_bed(plink2, bgen12, sample12, w("hard"), None)
    expected = scan_rows(scan, ["--bfile", bed, "--strata", strata])
    got = scan_rows(scan, ["--bgen", bgen12, "ref-first", "--sample", sample12, "--strata", strata])
    checks.check(got == expected and "\tSTRATA\n" in got and "/" in got,
                 "--strata: BGEN rows differ from plink2's hard calls':\n%s\n%s" % (got[:600], expected[:600]))

    # Written here: unphased and phased, missing samples, haploid calls,
    # bit depths plink2's exports do not use.
    rng = random.Random(11)
    n = 500
    ids = ["s%d" % i for i in range(n)]
    sexes = [1 if i % 4 == 0 else 2 for i in range(n)]
    # (plink2 refuses NA in a binary column, so every sample has a phenotype.)
    phenotypes = [rng.choice([0, 1, 1]) for _ in range(n)]
    bgen_files.write_sample_file(w("crafted.sample"), ids, sexes, phenotypes)
    for bits in (1, 3, 8, 13, 16, 24):
        variants = []
        for v in range(24):
            chromosome = "X" if v >= 18 else "1"
            phased = v % 2 == 1
            calls = crafted_calls(rng, n, bits, phased, haploid_every=4 if chromosome == "X" else 0, missing_every=7)
            # X beyond its pseudo-autosomal start, as plink2 expects.
            position = (5000000 if chromosome == "X" else 100) + v
            variants.append(bgen_files.Variant(chromosome, position, "rs%d" % v, calls, phased=phased, bits=bits))
        for compression in (0, 1):
            path = w("crafted-%d-%d.bgen" % (bits, compression))
            bgen_files.write_bgen(path, ids, variants, compression=compression)
            compare(checks, scan, plink2, work, "written, %d bits, compression %d" % (bits, compression), path,
                    w("crafted.sample"), [None, 0.0, 0.2, 0.45] if bits in (8, 16) else [None, 0.3])
        if bits == 16:
            # A variant of three alleles among them: skipped and counted.
            alleles3 = [tuple(rng.randint(0, 9000) for _ in range(5)) for _ in range(n)]
            with_three = (variants[:5] + [bgen_files.Variant("1", 104, "rs3x", alleles3, alleles=("A", "C", "T"),
                                                             bits=16)] + variants[5:])
            path = w("three-alleles.bgen")
            bgen_files.write_bgen(path, ids, with_three)
            result = run([scan, "--bgen", path, "ref-first", "--sample", w("crafted.sample")])
            plain = scan_rows(scan, ["--bgen", w("crafted-16-1.bgen"), "ref-first", "--sample", w("crafted.sample")])
            checks.check(result.stdout == plain, "three alleles: the other rows differ")
            checks.check("skipped 1 multi-allelic" in result.stderr, "three alleles: summary %r" % result.stderr)

    # plink2's rounding to 1/16384: a dosage just below half a unit goes up.
    # Each bit depth has one such dosage (and its twin a genotype higher); a
    # threshold that puts the call's boundary there tells the two apart.
    for bits in (2, 13, 16, 24):
        top = (1 << bits) - 1
        pairs = []
        for residue in ((top - 1) // 2, (top + 1) // 2):
            first = residue * pow(16384, -1, top) % top
            for dosage in (first, first + top):
                for b in (dosage % 2, dosage % 2 + 2):  # 2 P(11) + P(12) = dosage
                    if (dosage - b) // 2 + b <= top and dosage >= b:
                        pairs.append(((dosage - b) // 2, b))
        units = [(2 * a + b) * 16384 // top for a, b in pairs]
        for u in units:
            distance = min(min(x % 16384, 16384 - x % 16384) for x in (u, u + 1))
            if distance >= 8191:
                continue
            path = w("rounding-%d.bgen" % bits)
            bgen_files.write_bgen(path, ids[:len(pairs) * 4], [bgen_files.Variant(
                "1", 7, "rs7", [pairs[i % len(pairs)] for i in range(len(pairs) * 4)], bits=bits)])
            bgen_files.write_sample_file(w("rounding.sample"), ids[:len(pairs) * 4], None,
                                         [i % 2 for i in range(len(pairs) * 4)])
            compare(checks, scan, plink2, work, "rounding, %d bits" % bits, path, w("rounding.sample"),
                    [(distance + 0.5) / 16384])

    # 32 bits, which plink2 does not read: the same probabilities, clear of
    # the boundaries, as 16 bits give the same rows.
    clear = []
    for _ in range(n):
        p11 = rng.choice([1.0, 0.0, 0.97, 0.5, 0.02])
        p12 = rng.choice([0.0, 1.0 - p11, (1.0 - p11) / 2])
        clear.append((p11, p12))
    for bits in (16, 32):
        top = (1 << bits) - 1
        calls = [(round(a * top), min(round(b * top), top - round(a * top))) for a, b in clear]
        bgen_files.write_bgen(w("clear-%d.bgen" % bits), ids, [bgen_files.Variant("1", 5, "rs5", calls, bits=bits)])
    checks.check(scan_rows(scan, ["--bgen", w("clear-32.bgen"), "ref-first", "--sample", w("crafted.sample")]) ==
                 scan_rows(scan, ["--bgen", w("clear-16.bgen"), "ref-first", "--sample", w("crafted.sample")]),
                 "32 bits: rows differ from 16 bits'")

    # Layout 1 whose three probabilities need not add up to 1 (plink2 scales them).
    variants = []
    for v in range(12):
        calls = []
        for i in range(n):
            total = rng.choice([32768, 32768, 30000, 20000, 65535, 3])
            a = rng.randint(0, min(total, 65535))
            b = rng.randint(0, min(total - a, 65535))
            calls.append(None if i % 9 == 0 else (a, b, min(max(total - a - b, 0), 65535)))
        variants.append(bgen_files.Variant("1", 10 + v, "rs%d" % v, calls))
    for compression in (0, 1):
        path = w("layout1-%d.bgen" % compression)
        bgen_files.write_bgen(path, ids, variants, layout=1, compression=compression, with_ids=False)
        compare(checks, scan, plink2, work, "layout 1, compression %d" % compression, path, w("crafted.sample"),
                [None, 0.3])

    # The index: the same region rows as a scan of the whole file.
    for bgen, sample in (files[1], files[0], files[4]):
        whole = w("unindexed.bgen")
        shutil.copyfile(bgen, whole)
        bgen_files.write_bgi(bgen)
        for selection in (["--region", "1:1100-1200,X:5001500-"], ["--chr", "2"], ["--region", "2:1360"],
                          ["--chr", "1", "--region", "1:1000-1050,2"], ["--region", "3"]):
            indexed = run([scan, "--bgen", bgen, "ref-first", "--sample", sample] + selection)
            full = run([scan, "--bgen", whole, "ref-first", "--sample", sample] + selection)
            checks.check(indexed.stdout == full.stdout, "%s %s: indexed rows differ" % (bgen, selection))
            checks.check("the index skipped" in indexed.stderr and "the index skipped" not in full.stderr,
                         "%s %s: summaries %r, %r" % (bgen, selection, indexed.stderr, full.stderr))
        region = run([scan, "--bgen", bgen, "ref-first", "--sample", sample, "--region", "1:1100-1200"]).stdout
        checks.check(region.count("\n") == 12, "%s: --region 1:1100-1200 gave %d rows" % (bgen, region.count("\n") - 1))

    # --version names what this build reads BGEN with, as it does htslib.
    version = run([scan, "--version"]).stdout
    checks.check(re.search(r"^BGEN input: libdeflate \S+, zstd \S+, SQLite \S+$", version, re.M),
                 "--version: %r" % version)

    return checks.verdict("bgen")


if __name__ == "__main__":
    run_main(main, __doc__)
