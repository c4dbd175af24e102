"""--region on an indexed VCF.gz, read as runs of the blocks its index names,
against the same regions read through htslib's index iterator (the BCF of
the same records, indexed .csi) and through a whole-file scan of the
unindexed VCF.

usage: vcf_region_test.py SCAN BCFTOOLS TABIX WORK_DIR

The VCF.gz is written in BGZF blocks of about 700 bytes of text, so that
regions start and end inside blocks and records span block boundaries.
Rows and the summary (its time left out) must be byte for byte those of the
iterator, at 1 and 4 threads, with a .tbi and with a .csi index.
"""

import os
import random
import re
import shutil
import struct
import subprocess
import sys
import zlib

failures = 0


def fail(what):
    global failures
    failures += 1
    print("FAIL: " + what)


def bgzf_block(data):
    deflate = zlib.compressobj(6, zlib.DEFLATED, -15)
    body = deflate.compress(data) + deflate.flush()
    header = struct.pack("<BBBBIBBHBBHH", 31, 139, 8, 4, 0, 0, 255, 6, 66, 67, 2, len(body) + 25)
    return header + body + struct.pack("<II", zlib.crc32(data) & 0xffffffff, len(data))


def write_bgzf(path, text, block_bytes):
    data = text.encode()
    with open(path, "wb") as f:
        for start in range(0, len(data), block_bytes):
            f.write(bgzf_block(data[start:start + block_bytes]))
        f.write(bgzf_block(b""))


def scan(args, path):
    result = subprocess.run([SCAN] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    # The summary's time is the one part that differs between runs.
    err = re.sub(r"; [0-9.]+ s\b", "; TIME s", result.stderr).replace(path, "FILE")
    return result.returncode, result.stdout, err


def main(work):
    if os.path.isdir(work):
        shutil.rmtree(work)
    os.makedirs(work)
    w = lambda name: os.path.join(work, name)

    rng = random.Random(31)
    samples = ["s%d" % i for i in range(24)]
    lines = ["##fileformat=VCFv4.2", "##contig=<ID=1>", "##contig=<ID=chr2>", "##contig=<ID=3>",
             '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">',
             "\t".join(["#CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER", "INFO", "FORMAT"] + samples)]
    calls = ["0/0", "0/1", "1/1", "./.", "0|1"]
    for chromosome, count in (("1", 120), ("chr2", 90), ("3", 40)):
        for k in range(count):
            position = 1000 + 10 * k
            # Long REFs overlap the records after them (and a region's
            # start) without their POS lying in it.
            ref = "A" * 35 if k % 17 == 5 else "C"
            alt = "G,T" if k % 23 == 7 else "G"
            genotypes = [rng.choice(calls) for _ in samples]
            lines.append("\t".join([chromosome, str(position), "v%s_%d" % (chromosome, k), ref, alt,
                                    ".", ".", ".", "GT"] + genotypes))
    text = "\n".join(lines) + "\n"
    pheno = w("calls.pheno")
    with open(pheno, "w") as f:
        f.write("#FID IID PHENO\n")
        for i, s in enumerate(samples):
            f.write("f%d %s %d\n" % (i, s, 2 if i % 2 else 1))

    plain = w("calls.vcf")
    with open(plain, "w") as f:
        f.write(text)
    tbi = w("tbi.vcf.gz")
    csi = w("csi.vcf.gz")
    for path, index in ((tbi, []), (csi, ["-C"])):
        write_bgzf(path, text, 700)
        subprocess.run([TABIX, "-p", "vcf"] + index + [path], check=True)
    bcf = w("calls.bcf")
    subprocess.run([BCFTOOLS, "view", "-Ob", "-o", bcf, plain], check=True)
    subprocess.run([BCFTOOLS, "index", "-c", bcf], check=True)

    regions = [
        ("inside one block", "1:1200-1230"),
        ("across blocks", "1:1150-1900"),
        ("a chromosome's start", "chr2:1-1055"),
        ("a chromosome's end", "1:2100-"),
        ("the last records of the file", "3:1300-"),
        ("a whole chromosome", "2"),
        ("after the last record", "1:5000-6000"),
        ("between two records", "1:1001-1009"),
        ("after a long REF's POS", "1:1051-1063"),
        ("several, across chromosomes", "3:1010-1100,1:1500-1600,2:1400-1420,1:1000-1000"),
        ("several in one block", "1:1200-1210,1:1230-1240,1:1260-1260"),
        ("every chromosome whole", "1,2,3"),
        ("a chromosome absent from the file", "7:1-100000"),
        ("present and absent", "7,2:1700-1750"),
    ]
    # With the other selections: --chr leaves region records out (counted),
    # --extract is looked up only for the regions' records.
    extract = w("extract.txt")
    with open(extract, "w") as f:
        f.write("v1_3\nv1_20\nv1_21\nv1_90\nvchr2_40\n")
    regions += [
        ("with --chr", "1:1100-1300,2:1400-1500", ["--chr", "2"]),
        ("with --extract", "1:1150-1900,chr2:1400-1500", ["--extract", extract]),
    ]
    for case in regions:
        label, region = case[:2]
        extra = case[2] if len(case) > 2 else []
        for threads in ("1", "4"):
            common = ["--pheno", pheno, "--region", region, "--threads", threads] + extra
            reference = scan(["--vcf", bcf] + common, bcf)
            if reference[0] != 0:
                fail("%s (%s): the BCF read fails: %s" % (label, region, reference[2]))
                continue
            if "index skipped" not in reference[2] and "0 variants tested" not in reference[2]:
                fail("%s: the BCF was not read through its index: %s" % (label, reference[2]))
            for path in (tbi, csi):
                got = scan(["--vcf", path] + common, path)
                if got != reference:
                    fail("%s (%s, %s, %s threads):\n  got  %r\n  want %r" %
                         (label, region, os.path.basename(path), threads, got, reference))
            whole = scan(["--vcf", plain] + common, plain)
            if whole[0] != reference[0] or whole[1] != reference[1]:
                fail("%s (%s, %s threads): the rows differ from a whole-file scan:\n  got  %r\n  want %r" %
                     (label, region, threads, reference[1], whole[1]))
    # The table must reach rows: a region with records gives some.
    status, out, _ = scan(["--vcf", tbi, "--pheno", pheno, "--region", "1:1150-1900"], tbi)
    if status != 0 or len(out.splitlines()) < 60:
        fail("1:1150-1900 gives too few rows: %r" % out[:200])

    if failures:
        print("%d failures" % failures)
        return 1
    print("vcf region: all cases passed")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    SCAN, BCFTOOLS, TABIX = sys.argv[1:4]
    sys.exit(main(sys.argv[4]))
