"""Inputs and checks shared by the tests of examples/snakemake: simulated
filesets, their VCF.gz exports, one scan of the whole input, and the
comparison of a merged result with it."""

import gzip
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SNAKEFILE = os.path.join(ROOT, "examples", "snakemake", "Snakefile")
PROFILE = os.path.join(ROOT, "examples", "snakemake", "profiles", "slurm")


def run(arguments, **kwargs):
    return subprocess.run(arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True,
                          **kwargs)


def simulate(plink, prefix, lines, cases, controls, seed, chromosomes=("1", "2", "5", "X"), spacing=1000):
    """A plink1.9 --simulate fileset whose variants are spread, in equal
    blocks, over CHROMOSOMES, SPACING base pairs apart (a function of the
    line number when SPACING is callable)."""
    with open(prefix + ".sim", "w") as sink:
        sink.write(lines)
    subprocess.run([plink, "--simulate", prefix + ".sim", "--simulate-ncases", str(cases), "--simulate-ncontrols",
                    str(controls), "--simulate-missing", "0.02", "--seed", str(seed), "--make-bed", "--out",
                    prefix + "-raw"], stdout=subprocess.DEVNULL, check=True)
    with open(prefix + "-raw.bim") as source:
        rows = [line.split() for line in source]
    block = -(-len(rows) // len(chromosomes))
    with open(prefix + ".bim", "w") as sink:
        for number, fields in enumerate(rows):
            fields[0] = chromosomes[number // block]
            position = spacing(number % block) if callable(spacing) else (number % block + 1) * spacing
            fields[3] = str(position)
            sink.write("\t".join(fields) + "\n")
    for ending in (".bed", ".fam"):
        os.replace(prefix + "-raw" + ending, prefix + ending)
    return prefix


def export_vcf(plink, tabix, prefix):
    """PREFIX.vcf.gz (plink's export, tabix-indexed) and PREFIX.pheno."""
    subprocess.run([plink, "--bfile", prefix, "--recode", "vcf-iid", "bgz", "--out", prefix],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    subprocess.run([tabix, "-f", "-p", "vcf", prefix + ".vcf.gz"], check=True)
    with open(prefix + ".fam") as fam, open(prefix + ".pheno", "w") as pheno:
        for line in fam:
            fields = line.split()
            pheno.write("%s %s %s\n" % (fields[0], fields[1], fields[5]))
    return prefix + ".vcf.gz"


def one_scan(scan, source, out):
    """The rows and the summary line of one scan of the whole input."""
    result = run([scan] + source + ["--threads", "2", "--out", out])
    if result.returncode != 0:
        raise AssertionError("one scan failed: " + result.stderr)
    return read_rows(out), result.stderr.strip().splitlines()[-1]


def read_rows(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt") as rows:
        return rows.read()


def comparable(summary):
    """A summary line without what differs between one scan and shards by
    nature: the time, or the number of shards merged."""
    return re.sub(r"; (\d+\.\d+ s|\d+ shards? merged)$", "", summary.strip())


def check_merged(label, out, single_rows, single_summary):
    """Failures (a list of lines) of a merged result against one scan."""
    failures = []
    if not os.path.exists(out):
        return ["%s: no merged output %s" % (label, out)]
    merged = read_rows(out)
    if merged != single_rows:
        got, want = merged.splitlines(), single_rows.splitlines()
        first = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
        failures.append("%s: merged rows differ from one scan's from row %d (%d rows against %d)"
                        % (label, first, len(got), len(want)))
    # An index exactly when one scan would write one.
    indexable = out.endswith(".gz") and "no tabix index" not in single_summary
    if indexable != os.path.exists(out + ".tbi"):
        failures.append("%s: %s tabix index beside %s" % (label, "no" if indexable else "a", out))
    with open(out + ".summary") as lines:
        summary = lines.read()
    if comparable(summary) != comparable(single_summary):
        failures.append("%s: merged summary\n  %s\nagainst one scan's\n  %s" % (label, summary.strip(),
                                                                              single_summary.strip()))
    return failures


def write_traits(prefix, seed):
    """PREFIX.traits: the .fam's phenotype as T1 and three more columns of
    seeded codes, one of them (NOCASE) without a case, so that its trait is
    not tested and gets no file."""
    import random
    chooser = random.Random(seed)
    with open(prefix + ".fam") as fam, open(prefix + ".traits", "w") as sink:
        sink.write("FID IID T1 T2 NOCASE T4\n")
        for line in fam:
            fields = line.split()
            sink.write("%s %s %s %s %s %s\n" % (fields[0], fields[1], fields[5], chooser.choice("12-"),
                                                 chooser.choice("1-"), chooser.choice("12")))
    return prefix + ".traits"


def trait_file(out, trait):
    """tesmora-scan's file of TRAIT for --out OUT (study.tsv.gz: study.T1.tsv.gz)."""
    stem = out[:-3] if out.endswith(".gz") else out
    dot = stem.rfind(".")
    split = dot if dot > stem.rfind("/") + 1 else len(stem)
    return out[:split] + "." + trait + out[split:]


def one_scan_traits(scan, source, out, long_table):
    """The rows of one scan of several traits, {trait: rows} (one table
    under None with LONG_TABLE), and its summary lines."""
    result = run([scan] + source + (["--pheno-out", "long"] if long_table else []) +
                 ["--threads", "2", "--out", out])
    if result.returncode != 0:
        raise AssertionError("one scan failed: " + result.stderr)
    lines = result.stderr.strip().splitlines()
    counted = [number for number, line in enumerate(lines) if re.search(r": \d+ traits?, \d+ tested, ", line)][0]
    lines = lines[counted - int(lines[counted].split()[1]):counted + 2]
    if long_table:
        return {None: read_rows(out)}, lines
    tested = [line.split(": ")[1] for line in lines[:-2] if "; not tested" not in line]
    return dict((trait, read_rows(trait_file(out, trait))) for trait in tested), lines


def check_merged_traits(label, out, single_files, single_lines):
    """Failures of a merged several-trait result against one scan: each
    trait's file (or the long table) with its index when one scan has it,
    no file for a trait not tested, and the summary's lines."""
    failures = []
    indexable = out.endswith(".gz") and "no tabix index" not in single_lines[-1]
    for trait, rows in single_files.items():
        path = out if trait is None else trait_file(out, trait)
        if not os.path.exists(path):
            failures.append("%s: no merged output %s" % (label, path))
            continue
        if read_rows(path) != rows:
            failures.append("%s: %s differs from one scan's" % (label, path))
        if indexable != os.path.exists(path + ".tbi"):
            failures.append("%s: %s tabix index beside %s" % (label, "no" if indexable else "a", path))
    if None not in single_files and os.path.exists(trait_file(out, "NOCASE")):
        failures.append("%s: a file for the trait not tested" % label)
    with open(out + ".summary") as lines:
        merged = lines.read().strip().splitlines()
    if [comparable(line) for line in merged] != [comparable(line) for line in single_lines]:
        failures.append("%s: merged summary\n  %s\nagainst one scan's\n  %s" % (label, "\n  ".join(merged),
                                                                              "\n  ".join(single_lines)))
    return failures


def report(failures, passed):
    for line in failures:
        print("FAIL: " + line)
    if failures:
        sys.exit(1)
    for line in passed:
        print(line)
