"""λ of several traits whose P values spill to the run's temporary directory
(one file per trait) or to a directory of their own (the long table, beside
--out, or in TMPDIR for standard output): each trait's λ equals its scan
alone's, past the 65,536 P values a λ keeps as they are and with a small
share forced (TESMORA_SCAN_LAMBDA_SHARE), on one thread and on several,
and nothing is left beside the output; and an interrupted run with spilled
P values (with strata, of both its λ) leaves no file, whichever layout."""

import itertools
import os
import random
import shutil
import signal
import subprocess
import time

from scan_checks import Checks, run, run_main

PEOPLE = 40
VARIANTS = 70000
NAMES = ["A", "B", "C"]


def write_fixture(folder, rng):
    text = {0: "0/0", 1: "0/1", 2: "1/1", None: "./."}
    with open(os.path.join(folder, "g.vcf"), "w") as vcf:
        vcf.write("##fileformat=VCFv4.2\n##contig=<ID=1>\n")
        vcf.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
        vcf.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t" +
                  "\t".join("p%d" % i for i in range(PEOPLE)) + "\n")
        for k in range(VARIANTS):
            f = rng.uniform(0.05, 0.5)
            calls = [None if rng.random() < 0.02 else (rng.random() < f) + (rng.random() < f)
                     for _ in range(PEOPLE)]
            vcf.write("1\t%d\tv%d\tC\tT\t.\t.\t.\tGT\t%s\n" % (1000 + k, k, "\t".join(text[c] for c in calls)))
    # Different missing people per trait; C has strong cases, so its λ is far from A's.
    with open(os.path.join(folder, "traits.txt"), "w") as out:
        out.write("#IID\t" + "\t".join(NAMES) + "\n")
        for i in range(PEOPLE):
            values = [rng.choice(["1", "2", "-9"]), rng.choice(["1", "2", "2", "NA"]), "2" if i < 12 else "1"]
            out.write("p%d\t%s\n" % (i, "\t".join(values)))


def lambda_lines(stderr):
    return {line.split(":")[1].strip(): line.rsplit("lambda ", 1)[1].strip()
            for line in stderr.splitlines() if line.count(":") >= 2 and "lambda " in line}


def main(scan, workdir):
    checks = Checks()
    os.makedirs(workdir, exist_ok=True)
    write_fixture(workdir, random.Random(27))
    vcf = os.path.join(workdir, "g.vcf")
    pheno = os.path.join(workdir, "traits.txt")
    alone = {}
    for name in NAMES:
        result = run([scan, "--vcf", vcf, "--pheno", pheno, "--pheno-name", name,
                      "--out", os.path.join(workdir, "alone.tsv")])
        alone[name] = result.stderr.rsplit("lambda ", 1)[1].split(";")[0].strip()
    checks.check(len(set(alone.values())) > 1, "the traits' λ are alike: %s" % alone)
    many = os.path.join(workdir, "many")
    scratch = os.path.join(workdir, "tmpdir")
    for folder in (many, scratch):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
    # No share forced: the 65,536 values a λ keeps, then the spill.
    for share in (None, "1000", "1", "69999"):
        for threads in ("1", "4"):
            for layout in ("files", "long", "long to stdout"):
                if layout == "long to stdout" and share not in (None, "1"):
                    continue
                env = dict(os.environ, TMPDIR=scratch)
                env.pop("TESMORA_SCAN_LAMBDA_SHARE", None)
                if share is not None:
                    env["TESMORA_SCAN_LAMBDA_SHARE"] = share
                out = {"files": ["--out", os.path.join(many, "m.tsv")],
                       "long": ["--pheno-out", "long", "--out", os.path.join(many, "m.long.tsv")],
                       "long to stdout": ["--pheno-out", "long", "--out", "-"]}[layout]
                result = run([scan, "--vcf", vcf, "--pheno", pheno, "--all-pheno", "--threads", threads] + out,
                             env=env)
                what = "%s, share %s, --threads %s" % (layout, share, threads)
                if layout == "long to stdout":
                    checks.check(result.stdout.count("\n") == 3 * VARIANTS + 1,
                                 "%s: %d lines" % (what, result.stdout.count("\n")))
                got = lambda_lines(result.stderr)
                for name in NAMES:
                    checks.check(got.get(name) == alone[name],
                                 "%s: %s's lambda %s, alone %s" % (what, name, got.get(name), alone[name]))
                left = sorted(f for f in os.listdir(many) if not f.startswith("m."))
                left += sorted(os.path.join("TMPDIR", f) for f in os.listdir(scratch))
                checks.check(left == [], "%s: the run left %s" % (what, left))

    # Interrupted once P values have spilled: no file is left.  With
    # strata, once each trait's pooled λ has spilled too.
    strata = os.path.join(workdir, "strata.txt")
    with open(strata, "w") as f:
        f.write("#IID\tSTRATUM\n" + "".join("p%d\tS%d\n" % (i, i % 2) for i in range(PEOPLE)))
    with open(vcf, "rb") as f:
        text = f.read()
    for (layout, flags, spill_prefix), stratified in itertools.product(
            (("files", [], ".s.tsv.tmp."), ("long", ["--pheno-out", "long"], ".s.tsv.lambda.")), (False, True)):
        if stratified:
            layout += " with strata"
            flags = flags + ["--strata", strata]
        spill_suffix = ".pooled.p" if stratified else ".p"
        folder = os.path.join(workdir, "interrupted-" + layout.replace(" ", "-"))
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        env = dict(os.environ, TESMORA_SCAN_LAMBDA_SHARE="1")
        process = subprocess.Popen([scan, "--vcf", "-", "--pheno", pheno, "--all-pheno", "--threads", "1"] + flags +
                                   ["--out", os.path.join(folder, "s.tsv")], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        process.stdin.write(text[:len(text) // 2])
        process.stdin.flush()

        def spilled():
            for entry in os.listdir(folder):
                if entry.startswith(spill_prefix):
                    try:
                        if any(f.endswith(spill_suffix) for f in os.listdir(os.path.join(folder, entry))):
                            return True
                    except FileNotFoundError:
                        pass
            return False

        deadline = time.time() + 60
        while time.time() < deadline and not spilled():
            time.sleep(0.05)
        checks.check(spilled(), "%s: the run spilled no P values" % layout)
        process.send_signal(signal.SIGTERM)
        process.communicate()
        checks.check(process.returncode == 128 + signal.SIGTERM,
                     "%s: interrupted run exited %d" % (layout, process.returncode))
        checks.check(os.listdir(folder) == [], "%s: an interrupted run left %s" % (layout, sorted(os.listdir(folder))))
    return checks.verdict("traits_lambda")


if __name__ == "__main__":
    run_main(main, "usage: traits_lambda_test.py SCAN WORKDIR")
