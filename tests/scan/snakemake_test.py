"""The Snakemake workflow of examples/snakemake run locally (2 cores):
shards by chromosome, by variants and by base pairs, of filesets, a VCF.gz
and a BCF, each merged result the rows of one scan of the whole input byte for
byte, with its summary's counts and lambda; a shard that fails for bad input
stops the workflow with the scan's own line and leaves no merged output;
a run again in the same directory with another chunk plans and scans anew.

usage: snakemake_test.py SCAN PLINK SNAKEMAKE BCFTOOLS BGZIP TABIX WORK_DIR

The filesets cover the cases that decide the merge: positions repeated
across a chunk's edge (a region takes them whole), a chromosome whose
positions fall (scanned whole, with --chr), variants so strong that lambda's
median lies past its bins, and two or three variants, where lambda's
middle values sit at the edges of their bins.
"""
import glob
import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cluster"))
import workflow_inputs as wi  # noqa: E402

SET = "580 null 0.02 0.5 1.0 1.0\n20 disease 0.05 0.5 1.8 mult\n"


def make_inputs(plink, bcftools, tabix, work):
    inputs = {}
    inputs["set"] = wi.simulate(plink, os.path.join(work, "set"), SET, 200, 250, 77)
    wi.export_vcf(plink, tabix, inputs["set"])
    subprocess.run([bcftools, "view", "-Ob", "-o", inputs["set"] + ".bcf", inputs["set"] + ".vcf.gz"], check=True)
    subprocess.run([bcftools, "index", "-f", inputs["set"] + ".bcf"], check=True)
    # Positions in threes, and chromosome 2's in falling order.
    awkward = wi.simulate(plink, os.path.join(work, "awkward"), SET, 200, 250, 78,
                          spacing=lambda i: (i // 3 + 1) * 1000)
    with open(awkward + ".bim") as source:
        rows = [line.split("\t") for line in source]
    twos = [row for row in rows if row[0] == "2"]
    for row, position in zip(twos, reversed([row[3] for row in twos])):
        row[3] = position
    with open(awkward + ".bim", "w") as sink:
        sink.writelines("\t".join(row) for row in rows)
    inputs["awkward"] = awkward
    inputs["strong"] = wi.simulate(plink, os.path.join(work, "strong"), "120 disease 0.3 0.5 4.0 mult\n", 1500,
                                   1500, 79, chromosomes=("1", "2"))
    inputs["two"] = wi.simulate(plink, os.path.join(work, "two"), "2 null 0.1 0.5 1.0 1.0\n", 300, 300, 80,
                                chromosomes=("3", "7"))
    inputs["three"] = wi.simulate(plink, os.path.join(work, "three"), "3 disease 0.1 0.5 1.5 mult\n", 300, 300,
                                  81, chromosomes=("1", "2", "X"))
    # The VCF.gz with one record short of its samples, on chromosome 2.
    bad = os.path.join(work, "bad.vcf.gz")
    text = wi.read_rows(inputs["set"] + ".vcf.gz").splitlines(True)
    for number, line in enumerate(text):
        fields = line.split("\t")
        if fields[0] == "2" and fields[1] == "40000":
            text[number] = "\t".join(fields[:20]) + "\n"
    with open(bad, "wb") as sink:
        subprocess.run(["bgzip", "-c"], input="".join(text).encode(), stdout=sink, check=True)
    subprocess.run([tabix, "-f", "-p", "vcf", bad], check=True)
    inputs["bad"] = bad
    return inputs


def run_workflow(snakemake, directory, config):
    return wi.run([snakemake, "-s", wi.SNAKEFILE, "--cores", "2", "--directory", directory, "--config"] +
                  ["%s=%s" % item for item in config.items()])


def main(scan, plink, snakemake, bcftools, bgzip, tabix, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    inputs = make_inputs(plink, bcftools, tabix, work)
    vcf = inputs["set"] + ".vcf.gz"
    pheno = inputs["set"] + ".pheno"
    # (label, input, chunk, output file, shards expected)
    cases = [
        ("fileset by chromosome", "set", "", "merged.tsv", 4),
        ("fileset by 70 variants", "set", "70", "merged.tsv", 12),
        ("fileset by 40kb, bgzipped", "set", "40kb", "merged.tsv.gz", 16),
        ("repeated and falling positions by 70 variants, bgzipped", "awkward", "70", "merged.tsv.gz", 10),
        ("lambda past its bins", "strong", "37", "merged.tsv", 4),
        ("two variants", "two", "1", "merged.tsv", 2),
        ("three variants", "three", "1", "merged.tsv", 3),
        ("VCF.gz by 50kb, bgzipped", "vcf", "50kb", "merged.tsv.gz", 16),
        ("VCF.gz by 60 variants", "vcf", "60", "merged.tsv", 12),
        ("BCF by 100kb", "bcf", "100kb", "merged.tsv", 8),
    ]
    singles, failures, passed = {}, [], []
    for number, (label, name, chunk, out_name, expected) in enumerate(cases):
        directory = os.path.join(work, "run-%d" % number)
        os.makedirs(directory)
        variants = {"vcf": vcf, "bcf": inputs["set"] + ".bcf"}.get(name)
        source = ["--vcf", variants, "--pheno", pheno] if variants else ["--bfile", inputs[name]]
        # One scan to the same kind of file: a .gz one says why it has no index.
        key = (name, out_name.endswith(".gz"))
        if key not in singles:
            single_out = os.path.join(work, "%s-single.tsv%s" % (name, ".gz" if key[1] else ""))
            singles[key] = wi.one_scan(scan, source, single_out)
        config = {"scan": scan, "out": os.path.join(directory, out_name), "chunk": chunk, "threads": 1,
                  "bcftools": bcftools, "bgzip": bgzip, "tabix": tabix}
        config.update({"vcf": variants, "pheno": pheno} if variants else {"bfile": inputs[name]})
        result = run_workflow(snakemake, directory, config)
        if result.returncode != 0:
            failures.append("%s: snakemake failed:\n%s" % (label, result.stderr[-3000:]))
            continue
        shards = len(glob.glob(os.path.join(directory, "tesmora-shards", "shard-*.tsv")))
        if shards != expected:
            failures.append("%s: %d shards, not %d" % (label, shards, expected))
        these = wi.check_merged(label, config["out"], *singles[key])
        failures += these
        if not these:
            rows, summary = singles[key]
            passed.append("%s: %d shards, %d rows and the summary (lambda %s) as one scan's" % (
                label, shards, rows.count("\n") - 1, summary.split("; lambda ")[1].split(";")[0]))

    # The run by 70 variants again in its directory, by chromosome: the
    # kept plan and the shards of the first run must give way.
    directory = os.path.join(work, "run-1")
    out = os.path.join(directory, "merged.tsv")
    config = {"scan": scan, "out": out, "chunk": "", "threads": 1, "bfile": inputs["set"]}
    result = run_workflow(snakemake, directory, config)
    with open(os.path.join(directory, "tesmora-shards", "plan.json")) as plan:
        planned = len(json.load(plan)["shards"])
    these = ["rerun by chromosome: snakemake failed:\n" + result.stderr[-3000:]] if result.returncode != 0 else \
        wi.check_merged("rerun by chromosome", out, *singles[("set", False)])
    if planned != 4:
        these.append("rerun by chromosome: %d shards planned, not 4" % planned)
    failures += these
    if not these:
        passed.append("fileset by 70 variants run again by chromosome in its directory: 4 shards, as one scan")

    # A shard of bad input: the scan's line, no merged output.
    directory = os.path.join(work, "run-bad")
    os.makedirs(directory)
    out = os.path.join(directory, "merged.tsv")
    result = run_workflow(snakemake, directory, {"scan": scan, "vcf": inputs["bad"], "pheno": pheno, "out": out,
                                                 "chunk": "50kb", "bcftools": bcftools})
    expected_line = "tesmora-scan: %s: 2:40000: 11 sample columns, but the header names 450" % inputs["bad"]
    if result.returncode == 0:
        failures.append("bad input: the workflow succeeded")
    elif expected_line not in result.stderr:
        failures.append("bad input: no line %r in snakemake's output:\n%s" % (expected_line, result.stderr[-3000:]))
    leftovers = [name for name in os.listdir(directory) if name.startswith("merged.tsv")]
    if leftovers:
        failures.append("bad input: merged output left behind: %s" % leftovers)
    if not failures:
        passed.append("bad input: stopped with %r, no merged output" % expected_line)
    wi.report(failures, passed)


if __name__ == "__main__":
    if len(sys.argv) != 8:
        sys.exit(__doc__)
    main(*sys.argv[1:])
