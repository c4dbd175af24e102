"""tesmora-scan on small hand-made fixtures, and on every kind of bad input.

usage: inputs_test.py SCAN MODULE_P BGZIP TABIX WORK_DIR [CLASSIC_MODULE]

CLASSIC_MODULE, where one can be built, is a module without
tesmora_allele_test, whose test covers 49,999 people.

Fixtures: a VCF with phased, haploid, missing and multi-allelic calls and a
phenotype file with unknown values and samples absent from the file; a
fileset over three chromosomes with a --pheno override; --chr and --region.
Bad input: each case must print one line on standard error that names the
file (and the line, where there is one) and exit with status 1; a usage
error exits with status 2.
"""

import os
import re
import shutil
import stat
import subprocess
import sys

failures = 0


def fail(what):
    global failures
    failures += 1
    print("FAIL: " + what)


def write(path, text, mode="w"):
    with open(path, mode) as f:
        f.write(text)
    return path


def bed_bytes(variants):
    """A variant-major .bed: each variant a string of codes per person,
    'A' hom A1 (00), '.' missing (01), 'H' het (10), 'B' hom A2 (11)."""
    code = {"A": 0, ".": 1, "H": 2, "B": 3}
    out = bytearray(b"\x6c\x1b\x01")
    for calls in variants:
        for start in range(0, len(calls), 4):
            byte = 0
            for k, call in enumerate(calls[start:start + 4]):
                byte |= code[call] << (2 * k)
            out.append(byte)
    return bytes(out)


def scan(args, stdin=None):
    result = subprocess.run([SCAN] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            input=stdin)
    return result.returncode, result.stdout, result.stderr


def rows_of(out):
    return [line.split("\t") for line in out.splitlines()[1:]]


def module_p(counts):
    result = subprocess.run([MODULE_P], input=" ".join(map(str, counts)) + "\n", stdout=subprocess.PIPE,
                            text=True, check=True)
    return result.stdout.strip()


def expect_rows(label, args, expected, summary_parts=()):
    """expected: (CHROM, POS, ID, A1, A2, six counts, missing calls) per row,
    the missing calls those of CASE_MISSING and CTRL_MISSING together; P is
    the module's own call on the counts."""
    status, out, err = scan(args + ["--threads", "2"])
    if status != 0:
        fail("%s: exit status %d: %s" % (label, status, err))
        return
    # The columns between the missing calls and P are checked against
    # plink in plink_results_test.py and plink_columns_test.py; here each
    # row must have them, and LOG10_P after P.
    got = [r[:11] + [str(int(r[11]) + int(r[12]))] + [r[19]] if len(r) == 21 else r for r in rows_of(out)]
    want = [[str(v) for v in row] + [module_p(row[5:11])] for row in expected]
    if got != want:
        fail("%s: rows\n  got  %s\n  want %s" % (label, got, want))
    for part in summary_parts:
        if part not in err:
            fail("%s: summary lacks %r: %r" % (label, part, err))


def main(work):
    if os.path.isdir(work):
        shutil.rmtree(work)
    os.makedirs(work)
    w = lambda name: os.path.join(work, name)

    # --- VCF: phased, haploid, missing, multi-allelic; --pheno by IID ------
    vcf = write(w("calls.vcf"), "\n".join([
        "##fileformat=VCFv4.2",
        "##contig=<ID=1>", "##contig=<ID=2>", "##contig=<ID=X>",
        '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">',
        "\t".join(["#CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER", "INFO", "FORMAT",
                   "s1", "s2", "s3", "s4", "s5", "s6", "s7"]),
        "1\t100\trs1\tA\tG\t.\t.\t.\tGT\t0/0\t0|1\t1|1\t0/1\t./.\t1\t0/0",
        "1\t200\trs2\tA\tG,T\t.\t.\t.\tGT\t0/1\t0/2\t1/1\t0/0\t0/0\t0/0\t0/0",
        "2\t300\trs3\tC\tT\t.\t.\t.\tGT\t1|0\t1/1\t0/0\t0/0\t0/1\t0/0\t1/1",
        "X\t50\trs4\tG\tA\t.\t.\t.\tGT\t0/1\t.|.\t0/0\t1/1\t0/0\t0/0\t0/0",
    ]) + "\n")
    pheno = write(w("calls.pheno"), "#FID IID PHENO\n"
                  "f1 s1 2\nf2 s2 2\nf3 s3 2\nf4 s4 1\nf5 s5 1\nf6 s6 1\nf7 s7 NA\nf8 absent 2\n")
    rs1 = [1, 100, "rs1", "G", "A", 1, 1, 1, 0, 1, 0, 2]
    rs3 = [2, 300, "rs3", "T", "C", 1, 1, 1, 0, 1, 2, 0]
    rs4 = ["X", 50, "rs4", "A", "G", 0, 1, 1, 1, 0, 2, 1]
    expect_rows("VCF fixture", ["--vcf", vcf, "--pheno", pheno], [rs1, rs3, rs4],
                ["3 variants tested", "skipped 1 multi-allelic", "1 non-diploid calls",
                 "3 cases, 3 controls, 1 samples without a phenotype", "1 phenotypes for samples not in the file"])
    expect_rows("VCF --chr 1-2", ["--vcf", vcf, "--pheno", pheno, "--chr", "1-2"], [rs1, rs3],
                ["1 outside --chr/--region"])
    expect_rows("VCF --chr chrX,2", ["--vcf", vcf, "--pheno", pheno, "--chr", "chrX,2"], [rs3, rs4])
    expect_rows("VCF --region", ["--vcf", vcf, "--pheno", pheno, "--region", "1:50-150"], [rs1])
    shutil.copy(vcf, w("calls-copy.vcf"))
    subprocess.run([BGZIP, "-f", w("calls-copy.vcf")], check=True)
    subprocess.run([TABIX, "-p", "vcf", w("calls-copy.vcf.gz")], check=True)
    expect_rows("indexed VCF.gz --region", ["--vcf", w("calls-copy.vcf.gz"), "--pheno", pheno,
                                            "--region", "chr2:300-300"], [rs3], ["1 variants tested", "0 outside"])

    # --- Fileset over three chromosomes, with a --pheno override -----------
    people = ["p%d" % i for i in range(1, 8)]
    write(w("set.fam"), "".join("fam %s 0 0 2 %s\n" % (p, ph)
                                for p, ph in zip(people, ["2", "2", "1", "1", "-9", "0", "1"])))
    write(w("set.bim"), "1\tv1\t0\t10\tG\tA\n1\tv2\t0\t20\tT\tC\n2\tv3\t0\t5\tC\tG\n23\tv4\t0\t7\tA\tT\n")
    genotypes = ["AHB.AHB", "BBBBHHA", "HH.AAAA", "AAAAAAA"]
    write(w("set.bed"), bed_bytes(genotypes), "wb")
    # .fam phenotypes: cases p1 p2, controls p3 p4 p7; p5 p6 left out.
    v1 = [1, 10, "v1", "G", "A", 1, 1, 0, 0, 0, 2, 1]
    v2 = [1, 20, "v2", "T", "C", 0, 0, 2, 1, 0, 2, 0]
    v3 = [2, 5, "v3", "C", "G", 0, 2, 0, 2, 0, 0, 1]
    v4 = [23, 7, "v4", "A", "T", 2, 0, 0, 3, 0, 0, 0]
    expect_rows("fileset", ["--bfile", w("set")], [v1, v2, v3, v4],
                ["4 variants tested", "2 cases, 3 controls, 2 samples without a phenotype"])
    expect_rows("fileset --chr X", ["--bfile", w("set"), "--chr", "X"], [v4], ["3 outside"])
    expect_rows("fileset --chr 2-26", ["--bfile", w("set"), "--chr", "2-26"], [v3, v4])
    expect_rows("fileset --region", ["--bfile", w("set"), "--region", "1:15-25"], [v2])
    # --pheno: p5 becomes a case, p1 is unknown, p2 is absent, an unknown
    # person is counted; cases p3 p5, controls p4 p6 p7.
    override = write(w("set.pheno"), "FID IID P\nfam p1 -9\nfam p3 2\nfam p4 1\nfam p5 2\n"
                                     "fam p6 1\nfam p7 1\nfam nobody 2\n")
    v1p = [1, 10, "v1", "G", "A", 1, 0, 1, 0, 1, 1, 1]
    expect_rows("fileset --pheno", ["--bfile", w("set"), "--pheno", override, "--chr", "1", "--region", "1:1-10"],
                [v1p], ["2 cases, 3 controls, 2 samples without a phenotype", "1 phenotypes for samples not"])

    # --- 50,000 people: past the classic table with tesmora_allele_test (to
    # the .bed, which is bad here); refused before any genotype is read by a
    # module without it.
    write(w("huge.fam"), "".join("f%d i%d 0 0 1 %d\n" % (i, i, 1 + i % 2) for i in range(50000)))
    write(w("huge.bim"), "1\tv\t0\t1\tA\tG\n")
    write(w("huge.bed"), b"not a bed", "wb")
    status, out, err = scan(["--bfile", w("huge")])
    if status != 1 or err != "tesmora-scan: %s: not a PLINK 1 .bed file (it does not start with 0x6c 0x1b)\n" \
            % w("huge.bed") or out:
        fail("50,000 people: exit %d, stdout %r, stderr %r" % (status, out[:80], err))
    if CLASSIC_MODULE:
        status, out, err = scan(["--library", CLASSIC_MODULE, "--bfile", w("huge")])
        if status != 1 or "50000 people have a phenotype" not in err or err.count("\n") != 1 or out:
            fail("50,000 people, classic module: exit %d, stdout %r, stderr %r" % (status, out[:80], err))

    # --- Bad input: one line naming the file (and line), exit 1 ------------
    def fileset(name, fam=None, bim=None, bed=None):
        shutil.copy(w("set.fam"), w(name + ".fam"))
        shutil.copy(w("set.bim"), w(name + ".bim"))
        shutil.copy(w("set.bed"), w(name + ".bed"))
        for ext, content in (("fam", fam), ("bim", bim)):
            if content is not None:
                write(w(name + "." + ext), content)
        if bed is not None:
            write(w(name + ".bed"), bed, "wb")
        return w(name)

    fam_lines = open(w("set.fam")).read().splitlines(True)
    header = open(vcf).read().split("#CHROM")[0]
    columns = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts1\ts2\ts3\ts4\ts5\ts6\ts7\n"
    record = "1\t100\trs1\tA\tG\t.\t.\t.\tGT\t0/0\t0/1\t1/1\t0/1\t0/0\t0/0\t0/0\n"
    os.makedirs(w("dir.vcf"))
    os.makedirs(w("dirset.bed"))
    shutil.copy(w("set.fam"), w("dirset.fam"))
    shutil.copy(w("set.bim"), w("dirset.bim"))
    cases = [
        ("wrong magic", ["--bfile", fileset("magic", bed=b"\x6c\x1c\x01" + bed_bytes(genotypes)[3:])],
         w("magic.bed") + ": not a PLINK 1 .bed"),
        ("sample-major .bed", ["--bfile", fileset("major", bed=b"\x6c\x1b\x00" + bed_bytes(genotypes)[3:])],
         w("major.bed") + ": a sample-major .bed"),
        (".bed one byte long", ["--bfile", fileset("long", bed=bed_bytes(genotypes) + b"\0")],
         w("long.bed") + ": 12 bytes, but 4 variants (.bim) of 7 samples (.fam) take 11"),
        ("short .fam", ["--bfile", fileset("shortfam", fam="".join(fam_lines[:4]))],
         w("shortfam.bed") + ": 11 bytes, but 4 variants (.bim) of 4 samples (.fam) take 7"),
        ("long .fam", ["--bfile", fileset("longfam", fam="".join(fam_lines) + "fam p8 0 0 1 1\nfam p9 0 0 1 2\n")],
         w("longfam.bed") + ": 11 bytes, but 4 variants (.bim) of 9 samples (.fam) take 15"),
        (".fam line with 5 fields", ["--bfile", fileset("famfields", fam="".join(fam_lines[:2]) + "fam p3 0 0 1\n" +
                                                         "".join(fam_lines[3:]))],
         w("famfields.fam") + ":3: expected 6 fields"),
        (".bim with too few fields", ["--bfile", fileset("bimfields", bim="1\tv1\t0\t10\tG\tA\n1\tv2\t0\t20\tT\n")],
         w("bimfields.bim") + ":2: expected 6 fields"),
        (".bim position not a number", ["--bfile", fileset("bimpos", bim="1\tv1\t0\tten\tG\tA\n")],
         w("bimpos.bim") + ":1: position 'ten' is not a whole number"),
        ("no cases", ["--bfile", fileset("nocases", fam=re.sub(r" 2\n", " 1\n", "".join(fam_lines)))],
         w("nocases.fam") + ": no cases (phenotype 2)"),
        ("no controls", ["--bfile", fileset("nocontrols", fam=re.sub(r" 1\n", " 2\n", "".join(fam_lines)))],
         w("nocontrols.fam") + ": no controls (phenotype 1)"),
        ("no controls after --pheno", ["--bfile", w("set"), "--pheno", write(w("cases.pheno"), "fam p1 2\n")],
         w("cases.pheno") + ": no controls"),
        ("quantitative phenotype", ["--bfile", fileset("quant", fam="".join(fam_lines[:6]) + "fam p7 0 0 1 3.5\n")],
         w("quant.fam") + ":7: phenotype '3.5' is not 2 (case), 1 (control) or missing"),
        ("duplicate IDs in .fam", ["--bfile", fileset("dupfam", fam="".join(fam_lines[:6]) + "fam p2 0 0 1 1\n")],
         w("dupfam.fam") + ":7: duplicate sample ID 'fam p2' (first on line 2)"),
        ("duplicate IDs in --pheno", ["--bfile", w("set"), "--pheno", write(w("dup.pheno"), "fam p1 2\nfam p1 1\n")],
         w("dup.pheno") + ":2: duplicate sample ID 'fam p1' (first on line 1)"),
        ("--pheno line too short", ["--bfile", w("set"), "--pheno", write(w("short.pheno"), "fam p1 2\nfam p2\n")],
         w("short.pheno") + ":2: expected FID IID phenotype"),
        ("missing .bed", ["--bfile", w("nothing")], w("nothing.bed") + ": cannot open"),
        ("missing --pheno", ["--bfile", w("set"), "--pheno", w("absent.pheno")], w("absent.pheno") + ": cannot open"),
        (".bed is a directory", ["--bfile", w("dirset")], w("dirset.bed") + ": is a directory"),
        ("VCF without GT", ["--vcf", write(w("nogt.vcf"), header.replace("ID=GT", "ID=DP") + columns +
                                             record.replace("\tGT\t", "\tDP\t")), "--pheno", pheno],
         w("nogt.vcf") + ": the header defines no GT field"),
        ("VCF duplicate sample names", ["--vcf", write(w("dupvcf.vcf"), header + columns.replace("s7", "s2") + record),
                                        "--pheno", pheno],
         w("dupvcf.vcf") + ": duplicate sample name 's2'"),
        ("VCF malformed record", ["--vcf", write(w("bad.vcf"), header + columns + record + "1\tx\n"),
                                  "--pheno", pheno],
         w("bad.vcf") + ": cannot read the record after 1:100"),
        ("missing VCF", ["--vcf", w("absent.vcf"), "--pheno", pheno], w("absent.vcf") + ": cannot open"),
        ("VCF is a directory", ["--vcf", w("dir.vcf"), "--pheno", pheno], w("dir.vcf") + ": is a directory"),
        ("not a VCF", ["--vcf", w("set.fam"), "--pheno", pheno], w("set.fam") + ": "),
        ("counts file is a directory", [w("dir.vcf")], w("dir.vcf") + ": is a directory"),
        ("missing counts file", [w("absent.txt")], w("absent.txt") + ": cannot open"),
    ]
    for label, args, message in cases:
        status, out, err = scan(args)
        lines = err.splitlines()
        if status != 1 or len(lines) != 1 or not lines[0].startswith("tesmora-scan: " + message):
            fail("%s: exit %d, stderr %r; expected one line starting %r" % (label, status, err, message))
        if out.count("\n") > (2 if "record" in label else 0):
            fail("%s: rows written: %r" % (label, out[:200]))
    # A record without GT: its calls are missing (as plink has them), and the
    # summary counts it.
    status, out, err = scan(["--vcf", write(w("recnogt.vcf"), header.replace(
        "##FORMAT", '##FORMAT=<ID=DP,Number=1,Type=Integer,Description="Depth">\n##FORMAT') + columns + record +
        "1\t150\trs9\tA\tG\t.\t.\t.\tDP" + "\t5" * 7 + "\n"), "--pheno", pheno])
    if status != 0 or rows_of(out)[-1][:13] != ["1", "150", "rs9", "G", "A"] + ["0"] * 6 + ["3", "3"] \
            or "1 records without GT (their calls missing)" not in err:
        fail("VCF record without GT: exit %d, rows %r, stderr %r" % (status, rows_of(out), err))
    # A failed scan leaves no output file.
    target = w("failed.tsv")
    status, _, _ = scan(["--vcf", w("bad.vcf"), "--pheno", pheno, "--out", target])
    leftovers = [n for n in os.listdir(work) if n.startswith("failed.tsv")]
    if status != 1 or leftovers:
        fail("a failed scan with --out: exit %d, files %s" % (status, leftovers))
    # --out naming a pipe or a symbolic link writes through it and leaves it
    # as it was: renaming over it would put a plain file in its place.
    fifo = w("rows.fifo")
    os.mkfifo(fifo)
    reader = subprocess.Popen(["cat", fifo], stdout=subprocess.PIPE)
    status, _, err = scan(["--bfile", w("set"), "--quiet", "--out", fifo])
    through_fifo = reader.communicate(timeout=60)[0].decode()
    _, expected_out, _ = scan(["--bfile", w("set"), "--quiet"])
    if status != 0 or through_fifo != expected_out or not stat.S_ISFIFO(os.lstat(fifo).st_mode):
        fail("--out FIFO: exit %d, %r; still a FIFO: %s" % (status, err, stat.S_ISFIFO(os.lstat(fifo).st_mode)))
    link = w("rows.link")
    os.symlink(w("rows-target.tsv"), link)
    status, _, err = scan(["--bfile", w("set"), "--quiet", "--out", link])
    if status != 0 or not os.path.islink(link) or open(w("rows-target.tsv")).read() != expected_out:
        fail("--out through a symbolic link: exit %d, %r; still a link: %s" % (status, err, os.path.islink(link)))
    leftovers = [n for n in os.listdir(work) if ".tmp." in n]
    if leftovers:
        fail("temporary files left behind: %s" % leftovers)

    # A full disk: a message and exit status 1.
    with open("/dev/full", "w") as full:
        result = subprocess.run([SCAN, "--bfile", w("set")], stdout=full, stderr=subprocess.PIPE, text=True)
    if result.returncode != 1 or "cannot write to standard output: No space left on device" not in result.stderr:
        fail("writing to a full disk: exit %d, stderr %r" % (result.returncode, result.stderr))

    # --- Usage errors: exit 2 ----------------------------------------------
    usage = [
        ["--vcf", vcf],
        ["--bfile", w("set"), "--vcf", vcf, "--pheno", pheno],
        ["--bfile", w("set"), "--threads", "0"],
        ["--bfile", w("set"), "--threads", "many"],
        ["--bfile", w("set"), "--region", "1:20-10"],
        ["--bfile", w("set"), "--region", "1-20"],
        ["--bfile", w("set"), "--chr", "1,,2"],
        ["--bfile", w("set"), "--bogus"],
        ["--bfile"],
        ["--chr", "1", w("counts.txt")],
        ["--bfile", w("set"), w("counts.txt")],
    ]
    for args in usage:
        status, out, err = scan(args)
        # The error and one hint, not the whole usage.
        lines = err.splitlines()
        if (status != 2 or len(lines) != 2 or not lines[0].startswith("tesmora-scan: ")
                or "tesmora-scan --help" not in lines[1]):
            fail("usage error %s: exit %d, stderr %r" % (args, status, err[:200]))

    if failures:
        print("%d check(s) failed" % failures)
        return 1
    print("inputs: %d bad-input cases, %d usage errors and the fixtures: all checks passed" % (len(cases), len(usage)))
    return 0


if __name__ == "__main__":
    if len(sys.argv) not in (6, 7):
        sys.exit(__doc__)
    SCAN, MODULE_P, BGZIP, TABIX = sys.argv[1:5]
    CLASSIC_MODULE = sys.argv[6] if len(sys.argv) == 7 else ""
    sys.exit(main(sys.argv[5]))
