"""tesmora-scan on the inputs and commands users get wrong or expect to work:
one table of command, expected status, messages and rows.

usage: faults_test.py SCAN PLINK BGZIP TABIX WORK_DIR

The fixtures are a plink1.9 --simulate fileset (300 people, 40 variants on
chromosome 1 at positions 1 to 40), its VCF exports by plink (--recode
vcf-iid and --recode vcf, whose samples are FID_IID) and the same VCF
compressed by xz, bzip2 and zstd.  Each case states the exit status, text
that must be on standard error (which must be one line for a failure) and
the rows: a count, or "same" for the rows of the plain fileset scan.  A
text starting with "!" must not be on standard error.
"""
import os
import stat
import subprocess
import sys


def run(command, stdin_path=None):
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    try:
        result = subprocess.run(command, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    finally:
        if stdin_path:
            stdin.close()
    return result.returncode, result.stdout.decode(), result.stderr.decode()


def main(scan, plink, bgzip, tabix, work):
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
        ("--threads beyond the cores", ["--bfile", sim, "--threads", "9999"], None, 0, ["--threads 9999 lowered to"],
         "same"),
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

    for failure in failures:
        print("FAIL: " + failure)
    if failures:
        return 1
    print("faults: %d cases and --out's modes: all as expected" % len(cases))
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
