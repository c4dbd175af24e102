"""tesmora-scan on the inputs and commands users get wrong or expect to work:
one table of command, expected status, messages and rows.

usage: faults_test.py SCAN PLINK BGZIP TABIX BCFTOOLS WORK_DIR

The fixtures are a plink1.9 --simulate fileset (300 people, 40 variants on
chromosome 1 at positions 1 to 40), its VCF exports by plink (--recode
vcf-iid and --recode vcf, whose samples are FID_IID) and the same VCF
compressed by xz, bzip2 and zstd.  Each case states the exit status, text
that must be on standard error (which must be one line for a failure) and
the rows: a count, or "same" for the rows of the plain fileset scan.  A
text starting with "!" must not be on standard error.
"""
import os
import shutil
import stat
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bgen_files  # noqa: E402


def run(command, stdin_path=None):
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    try:
        result = subprocess.run(command, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    finally:
        if stdin_path:
            stdin.close()
    return result.returncode, result.stdout.decode(), result.stderr.decode()


def main(scan, plink, bgzip, tabix, bcftools, work):
    os.makedirs(work, exist_ok=True)
    w = lambda name: os.path.join(work, name)
    sim = w("sim")
    with open(sim + ".sim", "w") as f:
        f.write("40 null 0.05 0.5 1.0 1.0\n")
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "check": True}
    subprocess.run([plink, "--simulate", sim + ".sim", "--simulate-ncases", "150", "--simulate-ncontrols", "150",
                    "--simulate-missing", "0.02", "--seed", "3", "--make-bed", "--out", sim], **quiet)
    subprocess.run([plink, "--bfile", sim, "--recode", "vcf-iid", "--out", sim], **quiet)
    subprocess.run([plink, "--bfile", sim, "--recode", "vcf", "--out", w("fid_iid")], **quiet)
    vcf = sim + ".vcf"
    subprocess.run([bgzip, "-kf", vcf], **quiet)
    subprocess.run([tabix, "-f", "-p", "vcf", vcf + ".gz"], **quiet)
    for tool, suffix in (("xz", ".xz"), ("bzip2", ".bz2"), ("zstd", ".zst")):
        subprocess.run([tool, "-kf", vcf], **quiet)
    subprocess.run(["xz", "-kf", "-T1", "-c"], stdin=open(w("sim.fam"), "rb"), stdout=open(w("counts.xz"), "wb"),
                   check=True)
    people = [line.split() for line in open(sim + ".fam")]
    with open(w("plink1.pheno"), "w") as f:
        f.writelines("%s %s %s\n" % (p[0], p[1], p[5]) for p in people)
    with open(w("iid.pheno"), "w") as f:
        f.write("#IID\tPHENO1\n")
        f.writelines("%s\t%s\n" % (p[1], p[5]) for p in people)
    with open(w("named.pheno"), "w") as f:
        f.write("#FID IID SEX BMI CC\n")
        f.writelines("%s %s %s 22.5 %s\n" % (p[0], p[1], p[4], p[5]) for p in people)
    # A record without GT after the first one.
    lines = open(vcf).read().splitlines(True)
    header = [l for l in lines if l.startswith("#")]
    records = [l for l in lines if not l.startswith("#")]
    fields = records[1].rstrip("\n").split("\t")
    no_gt = "\t".join(fields[:8] + ["DP"] + ["7"] * (len(fields) - 9)) + "\n"
    with open(w("nogt.vcf"), "w") as f:
        f.writelines(header[:-1] + ['##FORMAT=<ID=DP,Number=1,Type=Integer,Description="Depth">\n', header[-1]] +
                     records[:1] + [no_gt] + records[2:])
    # A sample named twice, bgzipped.
    with open(w("dup.vcf"), "w") as f:
        f.writelines(header[:-1] + [header[-1].replace("\tper2\t", "\tper1\t", 1)] + records)
    subprocess.run([bgzip, "-f", w("dup.vcf")], **quiet)
    # Cut short inside the compressed data.
    data = open(vcf + ".gz", "rb").read()
    with open(w("cut.vcf.gz"), "wb") as f:
        f.write(data[:len(data) * 2 // 3])
    # Cut where a block ends: only the end-of-file block is missing.
    with open(w("no_eof.vcf.gz"), "wb") as f:
        f.write(data[:-28])
    # The .bed as a FIFO (made, never opened for writing: the scan must not hang).
    for ext in ("bim", "fam"):
        target = w("fifo." + ext)
        if not os.path.exists(target):
            os.symlink(sim + "." + ext, target)
    if not os.path.exists(w("fifo.bed")):
        os.mkfifo(w("fifo.bed"))
    # A negative position in the .bim.
    for ext in ("bed", "fam"):
        target = w("negative." + ext)
        if not os.path.exists(target):
            os.symlink(sim + "." + ext, target)
    bim = open(sim + ".bim").read().splitlines(True)
    bim[2] = bim[2].split("\t")
    bim[2][3] = "-5"
    bim[2] = "\t".join(bim[2])
    open(w("negative.bim"), "w").writelines(bim)
    # Filesets sharing the .bed (and .fam or .bim) but with a .bim or .fam
    # of their own: a position beyond 32 bits; the last ten variants on Y;
    # both text files starting with a byte-order mark; the .fam a line short.
    bim = open(sim + ".bim").read().splitlines(True)
    fam = open(sim + ".fam").read().splitlines(True)
    long_bim = list(bim)
    long_bim[2] = "\t".join(f if k != 3 else "2147483648" for k, f in enumerate(long_bim[2].split("\t")))
    own_files = {
        "long": {"bim": long_bim},
        "with_y": {"bim": bim[:30] + ["24" + line[1:] for line in bim[30:]]},
        "with_0m": {"bim": bim[:30] + ["0M" + line[1:] for line in bim[30:]]},
        "bom": {"bim": ["\ufeff" + bim[0]] + bim[1:], "fam": ["\ufeff" + fam[0]] + fam[1:]},
        "short": {"fam": fam[:-1]},
    }
    for prefix, files in own_files.items():
        for ext in ("bed", "bim", "fam"):
            target = w(prefix + "." + ext)
            if os.path.lexists(target):
                os.remove(target)
            if ext in files:
                open(target, "w", encoding="utf-8").writelines(files[ext])
            else:
                os.symlink(sim + "." + ext, target)
    with open(w("autosomal.extract"), "w") as f:
        f.writelines(line.split("\t")[1] + "\n" for line in bim[:5])
    # The people lists and the phenotypes, each starting with a byte-order
    # mark (before a header line where a VCF's lists match IIDs only).
    bom = "\ufeff"
    with open(w("bom.pheno"), "w", encoding="utf-8") as f:
        f.write(bom + open(w("plink1.pheno")).read())
    with open(w("bom.keep"), "w", encoding="utf-8") as f:
        f.write(bom + "".join("%s %s\n" % (p[0], p[1]) for p in people))
    with open(w("bom.sex"), "w", encoding="utf-8") as f:
        f.write(bom + "FID IID SEX\n" + "".join("%s %s 2\n" % (p[0], p[1]) for p in people))
    with open(w("bom.extract"), "w", encoding="utf-8") as f:
        f.write(bom + "".join(line.split("\t")[1] + "\n" for line in bim[:5]))

    # VCFs edited call by call: `edit(record, sample, call)` gives the new call.
    def edited_vcf(name, edit, chromosome=None):
        with open(w(name), "w") as f:
            f.writelines(header[:-1] + (["##contig=<ID=%s>\n" % chromosome] if chromosome else []) + header[-1:])
            for r, record in enumerate(records):
                fields = record.rstrip("\n").split("\t")
                if chromosome:
                    fields[0] = chromosome
                fields[9:] = [edit(r, s, call) for s, call in enumerate(fields[9:])]
                f.write("\t".join(fields) + "\n")
        subprocess.run([bgzip, "-kf", w(name)], **quiet)
        subprocess.run([bcftools, "view", "-Ob", "-o", w(name[:-4] + ".bcf"), w(name)], **quiet)
    # Males' homozygotes written haploid on X, as plink's export does: ten
    # samples in each of the first five records.
    edited_vcf("x_haploid.vcf", lambda r, s, call: call[0] if r < 5 and s < 10 and call[0] == call[-1] != "." else call,
               chromosome="X")
    haploid_calls = sum(1 for r in records[:5] for call in r.rstrip("\n").split("\t")[9:19]
                        if call[0] == call[-1] != ".")
    # An allele index beyond the one ALT in three calls of the first record.
    edited_vcf("invalid.vcf", lambda r, s, call: "0/2" if r == 0 and s < 3 else call)
    # A position beyond 32 bits in the third record.
    with open(w("long.vcf"), "w") as f:
        f.writelines(header + records[:2] + ["\t".join(["1", "2147483648"] + records[2].split("\t")[2:])] +
                     records[3:])
    # bgzipped rows to a full disk.
    if os.path.lexists(w("full.tsv.gz")):
        os.remove(w("full.tsv.gz"))
    os.symlink("/dev/full", w("full.tsv.gz"))
    # Another name for an input: a hard link and a symbolic link.
    for name, link in (("hard.fam", os.link), ("soft.bim", os.symlink)):
        if os.path.lexists(w(name)):
            os.remove(w(name))
        link(sim + "." + name.split(".")[1], w(name))

    # BGEN: the fileset's hard calls (read ref-first, the same rows), an
    # index for it, and the ways such a file comes damaged or mismatched.
    bgen, sample = w("sim.bgen"), w("sim.sample")
    bgen_files.fileset_as_bgen(sim, bgen, sample)
    bgen_files.write_bgi(bgen)
    data = open(bgen, "rb").read()
    open(w("cut.bgen"), "wb").write(data[:len(data) * 2 // 3])
    open(w("magic.bgen"), "wb").write(data[:16] + b"bgn\0" + data[20:])
    sample_lines = open(sample).read().splitlines(True)
    open(w("short.sample"), "w").writelines(sample_lines[:-1])
    open(w("renamed.sample"), "w").writelines(sample_lines[:5] + [sample_lines[5].replace("per3", "per3b", 2)] +
                                              sample_lines[6:])
    fam, bim, genotypes = bgen_files.read_bed(sim)
    ids = [p[1] for p in fam]
    calls = [(255, 0)] * len(ids)
    bgen_files.write_bgen(w("layout3.bgen"), ids, [bgen_files.Variant("1", 5, "rs5", calls)], layout_flag=3)
    bgen_files.write_bgen(w("bits0.bgen"), ids, [bgen_files.Variant("1", 6, "rs6", calls, bits=0),
                                                 bgen_files.Variant("1", 7, "rs7", calls)])
    bgen_files.write_bgen(w("late-fault.bgen"), ids, [bgen_files.Variant("1", 5, "rs5", calls),
                                                      bgen_files.Variant("1", 6, "rs6", calls, bits=33)])
    bgen_files.write_bgen(w("noids.bgen"), ids, [bgen_files.Variant("1", 5, "rs5", calls)], with_ids=False)
    damaged = bytearray(data)
    first_block = bgen_files.variant_blocks(bgen)[0]
    damaged[first_block[4] + first_block[5] - 20] ^= 0xff
    open(w("damaged.bgen"), "wb").write(bytes(damaged))
    stale = w("stale.bgen")
    open(stale, "wb").write(data + b"\0" * 64)
    shutil.copyfile(bgen + ".bgi", stale + ".bgi")
    bgen_in = ["--bgen", bgen, "ref-first", "--sample", sample]
    with open(w("three.extract"), "w") as f:
        f.write("\n".join(row[1] for row in bim[3:6]) + "\n")

    status, reference, err = run([scan, "--bfile", sim, "--quiet"])
    if status != 0 or reference.count("\n") != 41:
        print("FAIL: the reference scan: status %d, %r" % (status, err))
        return 1
    vcf_in = ["--pheno", w("plink1.pheno")]
    # (label, arguments, standard input, status, texts on stderr, rows)
    cases = [
        ("xz VCF", ["--vcf", vcf + ".xz"] + vcf_in, None, 1, ["compressed with xz", "bgzip"], 0),
        ("bzip2 VCF", ["--vcf", vcf + ".bz2"] + vcf_in, None, 1, ["compressed with bzip2", "bgzip"], 0),
        ("zstd VCF", ["--vcf", vcf + ".zst"] + vcf_in, None, 1, ["compressed with zstd", "bgzip"], 0),
        ("xz VCF on standard input", ["--vcf", "-"] + vcf_in, vcf + ".xz", 1, ["compressed with xz"], 0),
        ("xz counts file", [w("counts.xz")], None, 1, ["compressed with xz", "plain text", "xz -dc", "!zcat"], 0),
        ("--region list", ["--bfile", sim, "--region", "1:10-20,1:30-35"], None, 0, [], 17),
        ("--region overlapping list", ["--bfile", sim, "--region", "1:10-20,1:15-25,chr1:26"], None, 0, [], 17),
        ("--region whole chromosome", ["--bfile", sim, "--region", "1"], None, 0, [], "same"),
        ("--region one position", ["--bfile", sim, "--region", "1:5"], None, 0, [], 1),
        ("--region open end", ["--bfile", sim, "--region", "1:30-"], None, 0, [], 11),
        ("--region through the index", ["--vcf", vcf + ".gz", "--region", "1:10-20,1:30-35"] + vcf_in, None, 0,
         ["the index skipped the records outside --region"], 17),
        ("--region on another chromosome", ["--bfile", sim, "--region", "1:1-3,2:1-100"], None, 0,
         ["warning: --region 2:1-100 selects no variant"], 3),
        ("--chr name no variant has", ["--bfile", sim, "--chr", "foo"], None, 0,
         ["warning: --chr foo selects no variant", "0 variants tested"], 0),
        ("--chr number no variant has", ["--bfile", sim, "--chr", "1,30"], None, 0,
         ["warning: --chr 30 selects no variant"], "same"),
        ("record without GT", ["--vcf", w("nogt.vcf")] + vcf_in, None, 0, ["1 records without GT"], 40),
        ("FID_IID samples", ["--vcf", w("fid_iid.vcf")] + vcf_in, None, 1,
         ["no phenotype ID matches a sample", "FID_IID"], 0),
        ("truncated VCF.gz", ["--vcf", w("cut.vcf.gz")] + vcf_in, None, 1, ["truncated"], 0),
        ("truncated VCF.gz on standard input", ["--vcf", "-"] + vcf_in, w("cut.vcf.gz"), 1, ["truncated"], 0),
        ("VCF.gz without its end-of-file block", ["--vcf", w("no_eof.vcf.gz")] + vcf_in, None, 1,
         ["no_eof.vcf.gz: truncated", "end-of-file marker"], 0),
        ("VCF.gz without its end-of-file block on standard input", ["--vcf", "-"] + vcf_in, w("no_eof.vcf.gz"), 1,
         ["standard input: truncated", "end-of-file marker"], 0),
        ("duplicate sample in a VCF.gz", ["--vcf", w("dup.vcf.gz")] + vcf_in, None, 1,
         ["duplicate sample name 'per1'"], 0),
        ("FIFO as .bed", ["--bfile", w("fifo")], None, 1, ["fifo.bed: is a FIFO"], 0),
        ("negative .bim position", ["--bfile", w("negative")], None, 1,
         ["negative.bim:3: position '-5' is negative"], 0),
        ("VCF.gz on standard input", ["--vcf", "-"] + vcf_in, vcf + ".gz", 0, [], "same"),
        ("plain VCF on standard input", ["--vcf", "-"] + vcf_in, vcf, 0, [], "same"),
        ("--pheno on standard input", ["--bfile", sim, "--pheno", "-"], w("plink1.pheno"), 0, [], "same"),
        ("--vcf - and --pheno -", ["--vcf", "-", "--pheno", "-"], None, 2, ["cannot both read standard input"],
         0),
        ("plink2 #IID phenotypes, fileset", ["--bfile", sim, "--pheno", w("iid.pheno")], None, 0, [], "same"),
        ("plink2 #IID phenotypes, VCF", ["--vcf", vcf + ".gz", "--pheno", w("iid.pheno")], None, 0, [], "same"),
        ("--pheno-name", ["--bfile", sim, "--pheno", w("named.pheno"), "--pheno-name", "CC"], None, 0, [],
         "same"),
        ("--pheno-name not in the header", ["--bfile", sim, "--pheno", w("named.pheno"), "--pheno-name", "T2D"],
         None, 1, ["no phenotype column named 'T2D'"], 0),
        ("default phenotype column is not numeric 0/1/2", ["--bfile", sim, "--pheno", w("named.pheno")], None, 1,
         ["named.pheno:2: phenotype '22.5'"], 0),
        ("position beyond 32 bits in a .bim", ["--bfile", w("long")], None, 1,
         ["long.bim:3: position '2147483648' is beyond 2147483647"], 0),
        ("position beyond 32 bits in a VCF", ["--vcf", w("long.vcf")] + vcf_in, None, 1,
         ["long.vcf: cannot read the record after 1:2", "POS is beyond 2147483647"], 0),
        ("Y after --extract of autosomal IDs", ["--bfile", w("with_y"), "--extract", w("autosomal.extract")], None,
         0, ["35 variants left out by --extract", "!haploid"], 5),
        ("Y without --extract", ["--bfile", w("with_y")], None, 0, ["10 haploid variants (Y, MT) skipped"], 30),
        ("MT spelled 0M, as plink's --output-chr 0M writes it", ["--bfile", w("with_0m")], None, 0,
         ["10 haploid variants (Y, MT) skipped"], 30),
        ("haploid calls on X without --sex", ["--vcf", w("x_haploid.vcf")] + vcf_in, None, 0,
         ["warning: 5 variants on X with haploid calls (%d calls left out)" % haploid_calls, "pass --sex"], 40),
        ("haploid calls on X without --sex, bgzipped", ["--vcf", w("x_haploid.vcf.gz")] + vcf_in, None, 0,
         ["warning: 5 variants on X with haploid calls (%d calls left out)" % haploid_calls], 40),
        ("0/2 in a bi-allelic record", ["--vcf", w("invalid.vcf")] + vcf_in, None, 0,
         ["3 calls with an invalid allele index"], 40),
        ("0/2 in a bi-allelic record, bgzipped", ["--vcf", w("invalid.vcf.gz")] + vcf_in, None, 0,
         ["3 calls with an invalid allele index"], 40),
        ("0/2 in a bi-allelic record, BCF", ["--vcf", w("invalid.bcf")] + vcf_in, None, 0,
         ["3 calls with an invalid allele index"], 40),
        ("0/2 in a bi-allelic record, BCF on standard input", ["--vcf", "-"] + vcf_in, w("invalid.bcf"), 0,
         ["3 calls with an invalid allele index"], 40),
        ("haploid calls on X without --sex, BCF", ["--vcf", w("x_haploid.bcf")] + vcf_in, None, 0,
         ["warning: 5 variants on X with haploid calls (%d calls left out)" % haploid_calls], 40),
        ("byte-order mark: .fam and .bim", ["--bfile", w("bom")], None, 0, [], "same"),
        ("byte-order mark: --pheno", ["--bfile", sim, "--pheno", w("bom.pheno")], None, 0, [], "same"),
        ("byte-order mark: --keep", ["--bfile", sim, "--keep", w("bom.keep")], None, 0, ["!not in the file"],
         "same"),
        ("byte-order mark: --sex", ["--vcf", vcf, "--sex", w("bom.sex")] + vcf_in, None, 0, ["!not in the file"],
         "same"),
        ("byte-order mark: --extract", ["--bfile", sim, "--extract", w("bom.extract")], None, 0, [], 5),
        (".fam a line short of the .bed", ["--bfile", w("short")], None, 1,
         ["short.bed: variant", "beyond the 299 samples"], 0),
        ("bgzipped rows to a full disk, one thread", ["--bfile", sim, "--threads", "1", "--out", w("full.tsv.gz")],
         None, 1, ["cannot write to %s: No space left on device" % w("full.tsv.gz")], 0),
        ("bgzipped rows to a full disk, four threads", ["--bfile", sim, "--threads", "4", "--out", w("full.tsv.gz")],
         None, 1, ["cannot write to %s: No space left on device" % w("full.tsv.gz")], 0),
        ("--out the .bim", ["--bfile", sim, "--out", sim + ".bim"], None, 1, ["--out names an input"], 0),
        ("--out a hard link to the .fam", ["--bfile", sim, "--out", w("hard.fam")], None, 1,
         ["--out names an input", "sim.fam"], 0),
        ("--out a symbolic link to the .bim", ["--bfile", sim, "--out", w("soft.bim")], None, 1,
         ["--out names an input", "sim.bim"], 0),
        ("--out the phenotypes", ["--vcf", vcf] + vcf_in + ["--out", w("plink1.pheno")], None, 1,
         ["--out names an input", "plink1.pheno"], 0),
        ("--threads beyond the cores", ["--bfile", sim, "--threads", "9999"], None, 0, ["--threads 9999 lowered to"],
         "same"),
        ("BGEN of the fileset", bgen_in, None, 0, [], "same"),
        ("BGEN with --pheno", ["--bgen", bgen, "ref-first", "--pheno", w("plink1.pheno")], None, 0, [], "same"),
        ("BGEN --region through the .bgi", bgen_in + ["--region", "1:10-20,1:30-35"], None, 0,
         ["the index skipped the records outside --region"], 17),
        ("BGEN --extract by rsid", bgen_in + ["--extract", w("three.extract")], None, 0,
         ["37 variants left out by --extract/--exclude"], 3),
        ("BGEN without a REF mode", ["--bgen", bgen, "--sample", sample], None, 2, ["ref-first, ref-last or"], 0),
        ("BGEN without phenotypes", ["--bgen", bgen, "ref-first"], None, 1, ["no phenotypes: give --pheno"], 0),
        ("BGEN without sample IDs or --sample", ["--bgen", w("noids.bgen"), "ref-first", "--pheno", w("plink1.pheno")],
         None, 1, ["no sample identifiers", "--sample"], 0),
        ("truncated BGEN", ["--bgen", w("cut.bgen"), "ref-first", "--sample", sample], None, 1,
         ["cut.bgen: truncated"], 0),
        ("BGEN with a wrong magic", ["--bgen", w("magic.bgen"), "ref-first", "--sample", sample], None, 1,
         ["magic.bgen: not a BGEN file"], 0),
        (".sample one sample short", ["--bgen", bgen, "ref-first", "--sample", w("short.sample")], None, 1,
         ["short.sample: lists 299 samples", "has 300"], 0),
        (".sample naming a sample otherwise", ["--bgen", bgen, "ref-first", "--sample", w("renamed.sample")], None, 1,
         ["renamed.sample: sample 4 is 'per3b'", "'per3'"], 0),
        ("BGEN layout 3", ["--bgen", w("layout3.bgen"), "ref-first", "--sample", sample], None, 1,
         ["layout3.bgen: unsupported BGEN layout 3"], 0),
        ("BGEN bit depth 0", ["--bgen", w("bits0.bgen"), "ref-first", "--sample", sample], None, 1,
         ["bits0.bgen: 1:6: unsupported bit depth 0"], 0),
        ("BGEN damaged zlib data", ["--bgen", w("damaged.bgen"), "ref-first", "--sample", sample], None, 1,
         ["damaged.bgen: 1:1: the genotype data do not inflate"], 0),
        ("BGEN index of another file", ["--bgen", stale, "ref-first", "--sample", sample, "--chr", "1"], None, 1,
         ["stale.bgen.bgi: the index was made for another file"], 0),
        ("--hard-call-threshold 0.5", bgen_in + ["--hard-call-threshold", "0.5"], None, 2,
         ["--hard-call-threshold: expected a number from 0 to below 0.5"], 0),
    ]
    failures = []
    for label, arguments, stdin, status, texts, rows in cases:
        code, out, err = run([scan] + arguments, stdin)
        problems = []
        if code != status:
            problems.append("status %d, expected %d" % (code, status))
        for text in texts:
            if text.startswith("!"):
                if text[1:] in err:
                    problems.append("%r on stderr" % text[1:])
            elif text not in err:
                problems.append("no %r on stderr" % text)
        if status == 1 and len(err.splitlines()) != 1:
            problems.append("%d lines on stderr" % len(err.splitlines()))
        if rows == "same":
            if out != reference:
                problems.append("rows differ from the fileset scan's")
        elif max(0, out.count("\n") - 1) != rows:
            problems.append("%d rows, expected %d" % (max(0, out.count("\n") - 1), rows))
        print("%-48s %s" % (label, "; ".join(problems) or "ok"))
        if problems:
            failures.append("%s: %s; stderr %r" % (label, "; ".join(problems), err[:300]))

    # --out replacing a file keeps its mode; a new file gets the umask's.
    old_umask = os.umask(0o022)
    try:
        kept = w("kept.tsv")
        open(kept, "w").close()
        os.chmod(kept, 0o600)
        code, _, err = run([scan, "--bfile", sim, "--quiet", "--out", kept])
        if code != 0 or stat.S_IMODE(os.stat(kept).st_mode) != 0o600 or open(kept).read() != reference:
            failures.append("--out over a 600 file: status %d, mode %o" % (code, stat.S_IMODE(os.stat(kept).st_mode)))
        fresh = w("fresh.tsv")
        if os.path.exists(fresh):
            os.remove(fresh)
        code, _, err = run([scan, "--bfile", sim, "--quiet", "--out", fresh])
        if code != 0 or stat.S_IMODE(os.stat(fresh).st_mode) != 0o644:
            failures.append("--out new file under umask 022: status %d, mode %o"
                            % (code, stat.S_IMODE(os.stat(fresh).st_mode)))
    finally:
        os.umask(old_umask)

    # A BGEN fault after the first rows leaves no --out file.
    late = w("late-fault.tsv")
    if os.path.exists(late):
        os.remove(late)
    code, _, err = run([scan, "--bgen", w("late-fault.bgen"), "ref-first", "--sample", sample, "--out", late])
    if code != 1 or os.path.exists(late) or "late-fault.bgen: 1:6: unsupported bit depth 33" not in err:
        failures.append("BGEN fault after a row with --out: status %d, file left %s, %r"
                        % (code, os.path.exists(late), err))

    for failure in failures:
        print("FAIL: " + failure)
    if failures:
        return 1
    print("faults: %d cases and --out's modes: all as expected" % len(cases))
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 7:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
