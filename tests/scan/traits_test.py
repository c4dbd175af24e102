"""Several traits in one pass: each trait's rows equal a scan of that trait
alone, byte for byte, from a fileset, a VCF, a bgzipped VCF, a BCF and BGEN
(layouts 1 and 2; on autosomes and on X, dense and with few carriers); the
long table; GWAS-SSF files with their metadata; thousands of traits under a
small limit of open files; and a failed or interrupted run that leaves no
file."""

import gzip
import hashlib
import os
import random
import signal
import subprocess
import sys
import time

import bgen_files
from scan_checks import Checks, run, run_main

PEOPLE = 300


def write_fixture(folder, rng):
    """A fileset and the same calls as a VCF, with X variants and sexes."""
    variants = []
    for k in range(240):
        chromosome = "X" if k >= 200 else str(1 + k // 100)
        # Common variants, rare ones (few carriers, of either allele) and missing calls.
        kind = k % 4
        if kind == 0:
            f = rng.uniform(0.2, 0.5)
        elif kind == 1:
            f = rng.uniform(0.002, 0.01)
        elif kind == 2:
            f = rng.uniform(0.99, 0.998)
        else:
            f = rng.uniform(0.02, 0.1)
        calls = []
        for _ in range(PEOPLE):
            if rng.random() < 0.03:
                calls.append(None)
            else:
                calls.append((rng.random() < f) + (rng.random() < f))  # copies of A1
        variants.append((chromosome, 1000 + 10 * k, "v%d" % k, calls))
    sexes = [rng.choice([1, 2, 0]) for _ in range(PEOPLE)]
    with open(os.path.join(folder, "g.fam"), "w") as fam:
        for i in range(PEOPLE):
            fam.write("f%d p%d 0 0 %d -9\n" % (i, i, sexes[i]))
    with open(os.path.join(folder, "g.bim"), "w") as bim:
        for chromosome, position, name, _ in variants:
            bim.write("%s\t%s\t0\t%d\tT\tC\n" % (chromosome, name, position))
    code = {2: 0, 1: 2, 0: 3, None: 1}
    with open(os.path.join(folder, "g.bed"), "wb") as bed:
        bed.write(bytes([0x6C, 0x1B, 0x01]))
        for _, _, _, calls in variants:
            block = bytearray((PEOPLE + 3) // 4)
            for i, c in enumerate(calls):
                block[i // 4] |= code[c] << (2 * (i % 4))
            bed.write(bytes(block))
    text = {2: "1/1", 1: "0/1", 0: "0/0", None: "./."}
    with open(os.path.join(folder, "g.vcf"), "w") as vcf:
        vcf.write("##fileformat=VCFv4.2\n##contig=<ID=1>\n##contig=<ID=2>\n##contig=<ID=X>\n")
        vcf.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
        vcf.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t" +
                  "\t".join("p%d" % i for i in range(PEOPLE)) + "\n")
        for chromosome, position, name, calls in variants:
            vcf.write("%s\t%d\t%s\tC\tT\t.\t.\t.\tGT\t" % (chromosome, position, name) +
                      "\t".join(text[c] for c in calls) + "\n")
    with open(os.path.join(folder, "sex.txt"), "w") as sex:
        for i in range(PEOPLE):
            sex.write("p%d p%d %d\n" % (i, i, sexes[i]))


def write_traits(path, rng, names, with_fid=True):
    """Three traits with different missing people, one without cases, one with a single case."""
    columns = {}
    for name in names:
        if name == "NOCASE":
            columns[name] = [rng.choice(["1", "-9"]) for _ in range(PEOPLE)]
        elif name == "ONECASE":
            values = [rng.choice(["1", "NA"]) for _ in range(PEOPLE)]
            values[17] = "2"
            columns[name] = values
        else:
            missing = rng.uniform(0.05, 0.4)
            columns[name] = ["-9" if rng.random() < missing else rng.choice(["1", "2"]) for _ in range(PEOPLE)]
    with open(path, "w") as out:
        out.write(("FID\tIID\t" if with_fid else "#IID\t") + "\t".join(names) + "\n")
        for i in range(PEOPLE):
            ids = "f%d\tp%d" % (i, i) if with_fid else "p%d" % i
            out.write(ids + "\t" + "\t".join(columns[n][i] for n in names) + "\n")


def rows_of(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt") as f:
        return f.read()


def check_strata(checks, scan, workdir, inputs, rng):
    """--strata (and --strata-name) with three traits: each trait's rows and
    its lambda line as its own --strata scan, on X with the males too, in
    files on 1 and 4 threads, in the long table, as regenie and as GWAS-SSF
    files; the people without a stratum counted once."""
    strata = ["EUR" if rng.random() < 0.5 else rng.choice(["AFR", "EAS", None]) for _ in range(PEOPLE)]
    strata_file = os.path.join(workdir, "strata.txt")
    with open(strata_file, "w") as f:
        f.writelines("f%d p%d %s\n" % (i, i, s) for i, s in enumerate(strata) if s)
    # The same strata as a column of the phenotypes, for --strata-name.
    named = os.path.join(workdir, "traits-strata.txt")
    with open(os.path.join(workdir, "traits.txt")) as f, open(named, "w") as out:
        lines = f.read().splitlines()
        out.write(lines[0] + "\tANC\n")
        # A person without a stratum has no line (NA is a stratum's name).
        out.writelines(line + "\t" + strata[i] + "\n" for i, line in enumerate(lines[1:]) if strata[i])
    traits = ["ASTHMA", "T2D", "CAD"]

    def unstratified(source):
        """The people without a stratum with a phenotype in any trait."""
        with open(source[source.index("--pheno") + 1]) as f:
            table = [line.split("\t") for line in f.read().splitlines()]
        columns = [[row[table[0].index(name)] for row in table[1:]] for name in traits]
        return sum(1 for i in range(PEOPLE) if strata[i] is None and any(c[i] in ("1", "2") for c in columns))
    forms = [("files", [], ".tsv.gz", "1"), ("files", [], ".tsv.gz", "4"), ("long", ["--pheno-out", "long"], ".tsv", "4"),
             ("regenie", ["--format", "regenie"], ".regenie", "1"),
             ("gwas-ssf", ["--format", "gwas-ssf", "--ssf-field", "genome_assembly=GRCh38", "--ssf-field",
                           "trait_description=strata"], ".tsv", "4")]
    cases = [(label, source + ["--strata", strata_file]) for label, source in inputs]
    cases.append(("fileset, --strata-name", ["--bfile", os.path.join(workdir, "g"), "--pheno", named,
                                             "--strata-name", "ANC"]))
    for label, source in cases:
        for form, flags, extension, threads in forms:
            if form != "files" and "strata-name" in label:
                continue
            alone, lambdas = {}, {}
            for name in traits:
                out = os.path.join(workdir, "strata-alone.%s%s" % (name, extension))
                result = run([scan] + source + (flags if form in ("regenie", "gwas-ssf") else []) +
                             ["--pheno-name", name, "--out", out])
                alone[name] = rows_of(out)
                lambdas[name] = [l for l in result.stderr.strip().split("; ") if l.startswith("lambda ")]
                checks.check(len(lambdas[name]) == 1 and "pooled" in lambdas[name][0] and
                             alone[name].count("\n") == 241 and
                             (form in ("regenie", "gwas-ssf") or
                              ("\tSTRATA\n" in alone[name] and "EUR:" in alone[name])),
                             "%s, %s: the scan of %s alone: %r" % (label, form, name, result.stderr))
            for f in os.listdir(workdir):
                if f.startswith("strata-many."):
                    os.remove(os.path.join(workdir, f))
            out = os.path.join(workdir, "strata-many" + extension)
            # On 4 threads both of each trait's λ spill past a few values
            # (the long table's to a directory beside it).
            spill = form in ("files", "long") and threads == "4"
            result = run([scan] + source + flags + ["--pheno-name", ",".join(traits), "--threads", threads,
                                                    "--out", out],
                         env=dict(os.environ, TESMORA_SCAN_LAMBDA_SHARE="7") if spill else None)
            what = "%s, %s, --threads %s%s" % (label, form, threads, ", lambda spilled" if spill else "")
            lines = result.stderr.splitlines()
            separator = " " if form == "regenie" else "\t"
            for name in traits:
                if form == "long":
                    mine = [r[:-len(separator + name)] for r in rows_of(out).splitlines()[1:]
                            if r.endswith(separator + name)]
                    checks.check(mine == alone[name].splitlines()[1:], "%s: %s's rows differ from its scan alone"
                                 % (what, name))
                else:
                    path = os.path.join(workdir, "strata-many.%s%s" % (name, extension))
                    checks.check(os.path.exists(path) and rows_of(path) == alone[name],
                                 "%s: %s's rows differ from its scan alone" % (what, name))
                line = [l for l in lines if l.startswith("tesmora-scan: %s:" % name)]
                checks.check(len(line) == 1 and line[0].endswith("; " + lambdas[name][0]),
                             "%s: %s's summary line does not end as its scan alone's (%s): %s"
                             % (what, name, lambdas[name], line))
            summary = lines[-1]
            # With --strata-name those people have no line, so no phenotype either.
            left_out = 0 if "strata-name" in label else unstratified(source)
            checks.check("3 strata from " in summary and summary.count("strata from") == 1 and
                         "%d people without a stratum left out" % left_out in summary,
                         "%s: %d people without a stratum, counted once: %r" % (what, left_out, summary))
            checks.check(not [f for f in os.listdir(workdir) if f.startswith(".strata-many")],
                         "%s: a temporary is left" % what)
    print("traits: --strata with 3 traits, rows and lambda lines as each trait's --strata scan alone "
          "(fileset, VCF, --strata-name; files, long table, regenie, GWAS-SSF; 1 and 4 threads)")


def main(scan, bcftools, tabix, bgzip, workdir):
    checks = Checks()
    os.makedirs(workdir, exist_ok=True)
    rng = random.Random(27)
    write_fixture(workdir, rng)
    names = ["ASTHMA", "T2D", "CAD", "NOCASE", "ONECASE"]
    pheno = os.path.join(workdir, "traits.txt")
    write_traits(pheno, rng, names)
    iid_pheno = os.path.join(workdir, "traits-iid.txt")
    write_traits(iid_pheno, random.Random(28), names, with_fid=False)
    vcf = os.path.join(workdir, "g.vcf")
    vcf_gz = vcf + ".gz"
    bcf = os.path.join(workdir, "g.bcf")
    with open(vcf_gz, "wb") as out:
        subprocess.run([bgzip, "-c", vcf], stdout=out, check=True)
    run([bcftools, "view", "-Ob", "-o", bcf, vcf])
    sex = os.path.join(workdir, "sex.txt")
    inputs = [
        ("fileset", ["--bfile", os.path.join(workdir, "g"), "--pheno", pheno]),
        ("VCF", ["--vcf", vcf, "--pheno", iid_pheno, "--sex", sex]),
        ("bgzipped VCF", ["--vcf", vcf_gz, "--pheno", iid_pheno, "--sex", sex]),
        ("BCF", ["--vcf", bcf, "--pheno", iid_pheno, "--sex", sex]),
    ]
    if "BGEN input: not in this build" not in run([scan, "--version"]).stdout:
        prefix = os.path.join(workdir, "g")
        sample = os.path.join(workdir, "g.sample")
        bgen_files.fileset_as_bgen(prefix, os.path.join(workdir, "g.bgen"), sample)
        # Layout 1 (v1.1) takes the per-sample path; layout 2 at 8 bits the table.
        fam, bim, genotypes = bgen_files.read_bed(prefix)
        whole = 32768
        layout1 = [bgen_files.Variant(row[0], int(row[3]), row[1],
                                      [None if c is None else {0: (whole, 0, 0), 1: (0, whole, 0),
                                                               2: (0, 0, whole)}[c] for c in calls],
                                      alleles=(row[5], row[4]))
                   for row, calls in zip(bim, genotypes)]
        bgen_files.write_bgen(os.path.join(workdir, "g1.bgen"), [p[1] for p in fam], layout1, layout=1)
        for name in ("g.bgen", "g1.bgen"):
            inputs.append(("BGEN " + name, ["--bgen", os.path.join(workdir, name), "ref-first", "--sample", sample,
                                            "--pheno", iid_pheno]))
    else:
        print("traits: BGEN not in this build; its cases are not run")
    testable = ["ASTHMA", "T2D", "CAD", "ONECASE"]

    # Each trait's file against a scan of that trait alone, on one thread and
    # on several, through each selection form of the columns.
    for label, source in inputs:
        alone = {}
        for name in testable:
            out = os.path.join(workdir, "alone.%s.tsv" % name)
            run([scan] + source + ["--pheno-name", name, "--out", out, "--quiet"])
            alone[name] = rows_of(out)
        single = run([scan] + source + ["--pheno-name", "NOCASE", "--out", os.path.join(workdir, "x.tsv")],
                     expect=1)
        checks.check("no cases" in single.stderr, "%s: a trait without cases scanned alone is refused" % label)
        for threads in ("1", "4"):
            for selection in (["--all-pheno"], ["--pheno-name", "ASTHMA-ONECASE"],
                              ["--pheno-name", "ASTHMA,T2D,CAD,NOCASE,ONECASE"]):
                for f in os.listdir(workdir):
                    if f.startswith("many."):
                        os.remove(os.path.join(workdir, f))
                out = os.path.join(workdir, "many.tsv.gz")
                result = run([scan] + source + selection + ["--threads", threads, "--out", out])
                what = "%s, %s, --threads %s" % (label, " ".join(selection), threads)
                for name in testable:
                    path = os.path.join(workdir, "many.%s.tsv.gz" % name)
                    checks.check(os.path.exists(path) and rows_of(path) == alone[name],
                                 "%s: %s's rows differ from its scan alone" % (what, name))
                    checks.check(os.path.exists(path + ".tbi"), "%s: %s has no tabix index" % (what, name))
                checks.check(not os.path.exists(os.path.join(workdir, "many.NOCASE.tsv.gz")),
                             "%s: a file for the trait without cases" % what)
                lines = result.stderr.splitlines()
                checks.check(any(l.startswith("tesmora-scan: NOCASE:") and "not tested (no cases)" in l
                                 for l in lines), "%s: no summary line for NOCASE:\n%s" % (what, result.stderr))
                for name in testable:
                    tested = alone[name].count("\n") - 1
                    checks.check(any(l.startswith("tesmora-scan: %s:" % name) and
                                     "%d variants tested; lambda " % tested in l for l in lines),
                                 "%s: %s's summary line does not say %d tested:\n%s"
                                 % (what, name, tested, result.stderr))
                checks.check(sorted(os.listdir(workdir)) == sorted(
                    [f for f in os.listdir(workdir) if not f.startswith(".")]),
                    "%s: a temporary is left in %s" % (what, workdir))

        # The long table: every trait's rows with its name last, variant by variant.
        out = os.path.join(workdir, "long.tsv")
        run([scan] + source + ["--all-pheno", "--pheno-out", "long", "--out", out, "--quiet"])
        table = rows_of(out).splitlines()
        header = alone["ASTHMA"].splitlines()[0]
        checks.check(table[0] == header + "\tPHENO", "%s: long table header %r" % (label, table[0]))
        for name in testable:
            mine = [r.rsplit("\t", 1)[0] for r in table[1:] if r.endswith("\t" + name)]
            checks.check(mine == alone[name].splitlines()[1:], "%s: %s's rows of the long table differ" % (label, name))
        keys = [tuple(r.split("\t")[:2]) for r in table[1:]]
        checks.check(keys == sorted(keys, key=lambda k: (k[0] == "X", k[0], int(k[1]))),
                     "%s: the long table is not in file order" % label)

    fileset = inputs[0][1]
    check_strata(checks, scan, workdir, inputs[:2], rng)

    # The variant filters, the subsets, the optional columns and the other
    # formats act on each trait as on its scan alone, in its files and in
    # the long table.
    removed = os.path.join(workdir, "remove.txt")
    with open(removed, "w") as f:
        f.writelines("f%d p%d\n" % (i, i) for i in range(0, PEOPLE, 7))
    for flags in (["--maf", "0.05", "--remove", removed],
                  ["--geno", "0.02", "--hwe", "0.01", "midp", "--mac", "15"],
                  ["--cols", "+ci,+hwe", "--ci", "0.9", "--midp", "--output-chr", "chr26"],
                  ["--format", "regenie"]):
        what = " ".join(flags).replace(removed, "FILE")
        separator = " " if "regenie" in flags else "\t"
        run([scan] + fileset + flags + ["--pheno-name", "ASTHMA,T2D", "--out", os.path.join(workdir, "sub.tsv")])
        long_out = os.path.join(workdir, "sub-long.tsv")
        run([scan] + fileset + flags + ["--pheno-name", "ASTHMA,T2D", "--pheno-out", "long", "--out", long_out,
                                        "--quiet"])
        table = rows_of(long_out).splitlines()
        for name in ("ASTHMA", "T2D"):
            out = os.path.join(workdir, "sub-alone.tsv")
            run([scan] + fileset + flags + ["--pheno-name", name, "--out", out, "--quiet"])
            alone_rows = rows_of(out)
            checks.check(alone_rows.count("\n") > 1, "%s: %s alone has no rows" % (what, name))
            checks.check(rows_of(os.path.join(workdir, "sub.%s.tsv" % name)) == alone_rows,
                         "%s: %s's rows differ from its scan alone" % (what, name))
            mine = [r[:-len(separator + name)] for r in table[1:] if r.endswith(separator + name)]
            checks.check(table[0] == alone_rows.splitlines()[0] + separator + "PHENO" and
                         mine == alone_rows.splitlines()[1:],
                         "%s: %s's rows of the long table differ" % (what, name))

    # GWAS-SSF: each trait's data file and its metadata (MD5, counts,
    # sortedness) as its scan alone writes them under the same name, on
    # one thread and on several; files of earlier runs are replaced.
    ssf = ["--format", "gwas-ssf", "--ssf-field", "genome_assembly=GRCh38", "--ssf-field",
           "trait_description=several|traits"]
    # The long table is no GWAS-SSF file.
    result = run([scan] + fileset + ssf + ["--pheno-name", "ASTHMA-T2D", "--pheno-out", "long", "--out",
                                           os.path.join(workdir, "bad.tsv")], expect=2)
    checks.check("--pheno-out long does not apply" in result.stderr.splitlines()[0], "ssf long: %r" % result.stderr)
    alone_folder = os.path.join(workdir, "ssf-alone")
    os.makedirs(alone_folder, exist_ok=True)

    def without_date(path):
        with open(path) as f:
            return [l for l in f.read().splitlines() if not l.startswith("date_metadata_last_modified:")]
    for extension in (".tsv", ".tsv.gz"):
        alone = {}
        for name in testable:
            out = os.path.join(alone_folder, "ssf.%s%s" % (name, extension))
            run([scan] + fileset + ssf + ["--pheno-name", name, "--out", out, "--quiet"])
            with open(out, "rb") as f:
                alone[name] = f.read()
        for threads in ("1", "4"):
            folder = os.path.join(workdir, "ssf-many" + extension)
            os.makedirs(folder, exist_ok=True)
            out = os.path.join(folder, "ssf" + extension)
            result = run([scan] + fileset + ssf + ["--all-pheno", "--threads", threads, "--out", out])
            what = "GWAS-SSF %s, --threads %s" % (extension, threads)
            checks.check("metadata in its file's -meta.yaml" in result.stderr, "%s: %r" % (what, result.stderr))
            for name in testable:
                path = os.path.join(folder, "ssf.%s%s" % (name, extension))
                with open(path, "rb") as f:
                    data = f.read()
                checks.check(data == alone[name], "%s: %s's data file differs from its scan alone" % (what, name))
                meta = without_date(path + "-meta.yaml")
                checks.check(meta == without_date(os.path.join(alone_folder, os.path.basename(path)) + "-meta.yaml"),
                             "%s: %s's metadata differs from its scan alone:\n%s" % (what, name, "\n".join(meta)))
                checks.check('data_file_md5sum: "%s"' % hashlib.md5(data).hexdigest() in meta,
                             "%s: %s's metadata has another MD5" % (what, name))
                # The checker's verdict on the metadata and the rows (rare
                # variants included, whose odds ratio can be 0: #NA).
                check = subprocess.run([sys.executable, os.path.join(os.path.dirname(__file__), "gwas_ssf_check.py"),
                                        path], capture_output=True, text=True)
                checks.check(check.returncode == 0, "%s: %s: %s" % (what, name, check.stdout + check.stderr))
            checks.check(sorted(os.listdir(folder)) == sorted(
                "ssf.%s%s%s" % (n, extension, m) for n in testable for m in ("", "-meta.yaml")),
                "%s: files %s" % (what, sorted(os.listdir(folder))))

    # Columns by number, as plink2's --pheno-col-nums (the file's first
    # column is 1): several as a scan of the same columns by name, one as a
    # scan of that trait alone, with a header line or without one.
    for k in ("byname", "bynumber"):
        os.makedirs(os.path.join(workdir, k), exist_ok=True)
    run([scan] + fileset + ["--pheno-name", "ASTHMA-CAD,ONECASE", "--out", os.path.join(workdir, "byname", "c.tsv"),
                            "--quiet"])
    run([scan] + fileset + ["--pheno-col-nums", "3-5,7", "--out", os.path.join(workdir, "bynumber", "c.tsv"),
                            "--quiet"])
    for name in ("ASTHMA", "T2D", "CAD", "ONECASE"):
        checks.check(rows_of(os.path.join(workdir, "byname", "c.%s.tsv" % name)) ==
                     rows_of(os.path.join(workdir, "bynumber", "c.%s.tsv" % name)),
                     "--pheno-col-nums 3-5,7: %s's rows differ from --pheno-name's" % name)
    headerless = os.path.join(workdir, "headerless.txt")
    with open(pheno) as f, open(headerless, "w") as out:
        for line in f.read().splitlines()[1:]:
            fields = line.split("\t")
            out.write(" ".join(fields[:2] + [fields[3], fields[2]]) + "\n")
    run([scan] + fileset + ["--pheno-name", "T2D", "--out", os.path.join(workdir, "t2d.tsv"), "--quiet"])
    for source, number in ((pheno, "4"), (headerless, "3")):
        out = os.path.join(workdir, "t2d-number.tsv")
        run([scan, "--bfile", os.path.join(workdir, "g"), "--pheno", source, "--pheno-col-nums", number, "--out", out,
             "--quiet"])
        checks.check(rows_of(out) == rows_of(os.path.join(workdir, "t2d.tsv")),
                     "--pheno-col-nums %s of %s: the rows differ from --pheno-name T2D's" % (number, source))
    for source, flags, status, message in (
            (pheno, ["--pheno-col-nums", "6,8"], 1, ":1: --pheno-col-nums 8: the file has 7 columns"),
            (pheno, ["--pheno-col-nums", "2-3"], 1, "column 2 is 'IID', not a phenotype"),
            (headerless, ["--pheno-col-nums", "5"], 1, ":1: --pheno-col-nums 5: the file has 4 columns"),
            (headerless, ["--pheno-col-nums", "1"], 1, "column 1 is FID, not a phenotype"),
            (headerless, ["--pheno-col-nums", "3,4"], 1, "need a header line"),
            (pheno, ["--pheno-col-nums", "3,3"], 1, "--pheno-col-nums lists the column 'ASTHMA' twice"),
            (pheno, ["--pheno-col-nums", "0"], 2, "expected column numbers from 1"),
            (pheno, ["--pheno-col-nums", "5-3"], 2, "the range '5-3' runs backwards"),
            (pheno, ["--pheno-col-nums", "3,"], 2, "expected column numbers from 1"),
            (pheno, ["--pheno-col-nums", "3", "--pheno-name", "T2D"], 2, "cannot be combined")):
        result = run([scan, "--bfile", os.path.join(workdir, "g"), "--pheno", source] + flags +
                     ["--out", os.path.join(workdir, "bad.tsv")], expect=status)
        checks.check(message in result.stderr.splitlines()[0] and (status == 2 or source in result.stderr),
                     "%s %s: %r" % (source, " ".join(flags), result.stderr))

    # Bad column selections name the file.
    for selection, message in ((["--pheno-name", "ASTHMA,NOPE"], "no phenotype column named 'NOPE'"),
                               (["--pheno-name", "CAD-ASTHMA"], "comes before"),
                               (["--pheno-name", "ASTHMA,ASTHMA-T2D"], "twice"),
                               (["--pheno-name", "NOCASE,NOCASE2-"], "no phenotype column named")):
        result = run([scan] + fileset + selection + ["--out", os.path.join(workdir, "bad.tsv")], expect=1)
        checks.check(message in result.stderr and pheno in result.stderr,
                     "%s: %r" % (" ".join(selection), result.stderr))
    result = run([scan] + fileset + ["--pheno-name", "NOCASE,ONECASE"], expect=1)
    checks.check("--out" in result.stderr, "files to standard output: %r" % result.stderr)
    checks.check(not [f for f in os.listdir(workdir) if f.startswith("bad.")], "a failed run left a file")

    # 3,000 traits under a limit of 256 open files, each file with its rows.
    many = os.path.join(workdir, "many-traits.txt")
    trait_rng = random.Random(3000)
    with open(many, "w") as f:
        f.write("FID\tIID\t" + "\t".join("T%d" % k for k in range(3000)) + "\n")
        for i in range(PEOPLE):
            f.write("f%d\tp%d\t" % (i, i) + "\t".join(trait_rng.choice("12") for _ in range(3000)) + "\n")
    folder = os.path.join(workdir, "thousands")
    os.makedirs(folder, exist_ok=True)
    command = "ulimit -n 256 && exec %s --bfile %s --pheno %s --all-pheno --threads 4 --out %s/s.tsv.gz --quiet" % (
        scan, os.path.join(workdir, "g"), many, folder)
    subprocess.run(["bash", "-c", command], check=True)
    written = sorted(os.listdir(folder))
    checks.check(len(written) == 6000, "3,000 traits: %d files and indexes, not 6,000" % len(written))
    sample = os.path.join(folder, "s.T2999.tsv.gz")
    checks.check(os.path.exists(sample) and rows_of(sample).count("\n") == 241,
                 "3,000 traits: the last trait's file lacks rows")
    lone = os.path.join(workdir, "lone.tsv")
    run([scan, "--bfile", os.path.join(workdir, "g"), "--pheno", many, "--pheno-name", "T1234", "--out", lone,
         "--quiet"])
    checks.check(rows_of(os.path.join(folder, "s.T1234.tsv.gz")) == rows_of(lone),
                 "3,000 traits: T1234's rows differ from its scan alone")

    # A run that fails after rows are written (a record cut short near the
    # end) leaves none of the files, nor a temporary.
    folder = os.path.join(workdir, "failed")
    os.makedirs(folder, exist_ok=True)
    cut = os.path.join(workdir, "cut.vcf")
    with open(vcf) as f, open(cut, "w") as out:
        lines = f.read().splitlines()
        out.write("\n".join(lines[:-1]) + "\n" + "\t".join(lines[-1].split("\t")[:5]) + "\n")
    result = run([scan, "--vcf", cut, "--pheno", iid_pheno, "--all-pheno", "--threads", "4", "--out",
                  os.path.join(folder, "s.tsv.gz")], expect=1)
    checks.check("too few columns" in result.stderr, "the cut record: %r" % result.stderr)
    checks.check(os.listdir(folder) == [], "a failed run left %s" % sorted(os.listdir(folder)))

    # An interrupted run leaves none of the files, nor a temporary.
    folder = os.path.join(workdir, "interrupted")
    os.makedirs(folder, exist_ok=True)
    # The VCF comes through standard input, left open after its first
    # records, so the run is stopped at a known point: after the outputs'
    # temporaries exist.  One thread: the handler ends the process with
    # _exit, and a thread sanitizer build reports the worker threads still
    # alive then as leaked, in a scan of one trait as of several.
    process = subprocess.Popen([scan, "--vcf", "-", "--pheno", iid_pheno, "--all-pheno", "--threads", "1", "--out",
                                os.path.join(folder, "s.tsv.gz")], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    with open(vcf, "rb") as f:
        text = f.read()
    header_end = text.index(b"\n", text.index(b"#CHROM")) + 1
    first_records = text.index(b"\n", header_end + 1) + 1
    process.stdin.write(text[:first_records])
    process.stdin.flush()
    deadline = time.time() + 60
    while time.time() < deadline and not any(f.startswith(".s.tsv.gz.tmp.") for f in os.listdir(folder)):
        time.sleep(0.05)
    checks.check(any(f.startswith(".s.tsv.gz.tmp.") for f in os.listdir(folder)),
                 "the run made no temporary directory")
    process.send_signal(signal.SIGTERM)
    _, err = process.communicate()
    checks.check(process.returncode == 128 + signal.SIGTERM, "interrupted run exited %d" % process.returncode)
    checks.check(os.listdir(folder) == [],
                 "an interrupted run left %s" % sorted(os.listdir(folder)))
    checks.check(b"no output written" in err, "interrupted run said %r" % err)
    return checks.verdict("traits")


if __name__ == "__main__":
    run_main(main, "usage: traits_test.py SCAN BCFTOOLS TABIX BGZIP WORKDIR")
