"""The Snakemake workflow of examples/snakemake run locally (2 cores):
shards by chromosome, by variants and by base pairs, of filesets, a VCF.gz,
a BCF and BGEN files planned from their .bgi index, each merged result the rows of one scan of the whole input byte for
byte, with its summary's counts and lambda; a shard that fails for bad input
stops the workflow with the scan's own line and leaves no merged output,
as a BGEN without its index or with another file's does at planning;
a run again in the same directory with another chunk plans and scans anew.

usage: snakemake_test.py SCAN PLINK SNAKEMAKE BCFTOOLS BGZIP TABIX PLINK2 WORK_DIR

PLINK2 is "-" when plink2 or tesmora-scan's BGEN input is missing: the BGEN
cases are then left out, and say so.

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
import bgen_files  # noqa: E402

SET = "580 null 0.02 0.5 1.0 1.0\n20 disease 0.05 0.5 1.8 mult\n"


def export_bgen(plink2, prefix, males=False):
    """PREFIX.bgen (plink2's 8-bit BGEN v1.2, zlib), PREFIX.sample and the
    index PREFIX.bgen.bgi; with MALES every other person is made male first,
    so that X holds haploid calls."""
    if males:
        with open(prefix + ".fam") as source:
            rows = [line.split() for line in source]
        with open(prefix + ".fam", "w") as sink:
            for number, row in enumerate(rows):
                row[4] = "1" if number % 2 else "2"
                sink.write(" ".join(row) + "\n")
    subprocess.run([plink2, "--bfile", prefix, "--export", "bgen-1.2", "id-paste=iid", "--out", prefix],
                   stdout=subprocess.DEVNULL, check=True)
    bgen_files.write_bgi(prefix + ".bgen")
    return prefix + ".bgen"


def make_inputs(plink, bcftools, tabix, plink2, work):
    inputs = {}
    inputs["set"] = wi.simulate(plink, os.path.join(work, "set"), SET, 200, 250, 77)
    wi.export_vcf(plink, tabix, inputs["set"])
    wi.write_traits(inputs["set"], 77)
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
    wi.write_traits(awkward, 78)
    if plink2 != "-":
        inputs["bgen"] = export_bgen(plink2, wi.simulate(plink, os.path.join(work, "bgenset"), SET, 200, 250, 82),
                                     males=True)
        awkward_bgen = os.path.join(work, "awkward-bgen")
        for ending in (".bed", ".bim", ".fam"):
            shutil.copyfile(awkward + ending, awkward_bgen + ending)
        inputs["awkward bgen"] = export_bgen(plink2, awkward_bgen)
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


def source_of(name, inputs, config):
    """The scan's input arguments, and the workflow's config, of a case."""
    vcf = inputs["set"] + ".vcf.gz"
    pheno = inputs["set"] + ".pheno"
    variants = {"vcf": vcf, "bcf": inputs["set"] + ".bcf"}.get(name)
    if variants:
        config.update({"vcf": variants, "pheno": pheno})
        return ["--vcf", variants, "--pheno", pheno]
    if name.startswith("bgen") or name.startswith("awkward bgen"):
        # "bgen ref-last": that REF; "bgen, pheno": the .pheno, no .sample.
        bgen = inputs["awkward bgen" if name.startswith("awkward") else "bgen"]
        ref = "ref-last" if name.endswith("ref-last") else "ref-first"
        config.update({"bgen": bgen, "ref": ref})
        if name.endswith("pheno"):
            config["pheno"] = bgen[:-len(".bgen")] + ".pheno"
            return ["--bgen", bgen, ref, "--pheno", config["pheno"]]
        config["sample"] = bgen[:-len(".bgen")] + ".sample"
        return ["--bgen", bgen, ref, "--sample", config["sample"]]
    config["bfile"] = inputs[name]
    return ["--bfile", inputs[name]]


def main(scan, plink, snakemake, bcftools, bgzip, tabix, plink2, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    inputs = make_inputs(plink, bcftools, tabix, plink2, work)
    pheno = inputs["set"] + ".pheno"
    # (label, input, chunk (None: not given), output file, shards expected,
    # and more config: min_calls, or several traits)
    every_trait = {"pheno": inputs["set"] + ".traits", "all_pheno": "true"}
    cases = [
        ("fileset, chunk not given: its 4 chromosomes joined into one scan", "set", None, "merged.tsv", 1, {}),
        ("fileset, chunk not given, min_calls=100000: chromosomes joined in twos", "set", None, "merged.tsv", 2,
         {"min_calls": 100000}),
        ("VCF.gz, chunk not given, min_calls=100000: contigs' regions joined in twos", "vcf", None,
         "merged.tsv.gz", 2, {"min_calls": 100000}),
        ("every trait by 70 variants, a file each, bgzipped", "set", "70", "merged.tsv.gz", 12, every_trait),
        ("traits T1-T4 by 50kb, one long table", "set", "50kb", "merged.tsv", 12,
         {"pheno": inputs["set"] + ".traits", "pheno_name": "T1-T4", "pheno_out": "long"}),
        ("traits T1,T2 of falling positions by 70 variants, files, bgzipped", "awkward", "70", "merged.tsv.gz", 10,
         {"pheno": inputs["awkward"] + ".traits", "pheno_name": "T1,T2"}),
        ("every trait of the VCF.gz by 60 variants, long, bgzipped", "vcf", "60", "merged.tsv.gz", 12,
         dict(every_trait, pheno_out="long")),
        ("fileset by chromosome", "set", "", "merged.tsv", 4, {}),
        ("fileset by 70 variants", "set", "70", "merged.tsv", 12, {}),
        ("fileset by 40kb, bgzipped", "set", "40kb", "merged.tsv.gz", 16, {}),
        ("repeated and falling positions by 70 variants, bgzipped", "awkward", "70", "merged.tsv.gz", 10, {}),
        ("lambda past its bins", "strong", "37", "merged.tsv", 4, {}),
        ("two variants", "two", "1", "merged.tsv", 2, {}),
        ("three variants", "three", "1", "merged.tsv", 3, {}),
        ("VCF.gz by 50kb, bgzipped", "vcf", "50kb", "merged.tsv.gz", 16, {}),
        ("VCF.gz by 60 variants", "vcf", "60", "merged.tsv", 12, {}),
        ("BCF by 100kb", "bcf", "100kb", "merged.tsv", 8, {}),
    ]
    if "bgen" in inputs:
        wi.export_vcf(plink, tabix, inputs["bgen"][:-len(".bgen")])
        cases += [
            ("BGEN by chromosome", "bgen", "", "merged.tsv", 4, {}),
            ("BGEN by 70 variants, bgzipped", "bgen", "70", "merged.tsv.gz", 12, {}),
            ("BGEN by 40kb, ref-last", "bgen ref-last", "40kb", "merged.tsv", 16, {}),
            ("BGEN by 60 variants, --pheno and no .sample", "bgen, pheno", "60", "merged.tsv", 12, {}),
            ("every trait of the BGEN by 70 variants, a file each, bgzipped", "bgen", "70", "merged.tsv.gz", 12,
             every_trait),
            ("BGEN of repeated and falling positions by 70 variants", "awkward bgen", "70", "merged.tsv", 10, {}),
            # Shards of 70, 70 and 10 variants a chromosome, joined into
            # region lists across chromosomes through the index.
            ("BGEN by 70 variants, min_calls=100000: regions joined", "bgen", "70", "merged.tsv", 3,
             {"min_calls": 100000}),
            # Chromosome 2's --chr shard between region lists, joined with neither.
            ("BGEN of falling positions by 70 variants, min_calls=100000", "awkward bgen", "70", "merged.tsv", 4,
             {"min_calls": 100000}),
        ]
    singles, failures, passed = {}, [], []
    if "bgen" not in inputs:
        passed.append("BGEN cases left out: no plink2, or tesmora-scan built without BGEN input")
    for number, (label, name, chunk, out_name, expected, more) in enumerate(cases):
        directory = os.path.join(work, "run-%d" % number)
        os.makedirs(directory)
        case_config = {}
        source = source_of(name, inputs, case_config)
        config = {"scan": scan, "out": os.path.join(directory, out_name), "threads": 1,
                  "bcftools": bcftools, "bgzip": bgzip, "tabix": tabix}
        if chunk is not None:
            config["chunk"] = chunk
        config.update(case_config)
        config.update(more)
        traits = "pheno_name" in more or "all_pheno" in more
        if traits:
            # The traits' file instead of the input's own phenotype.
            source = [arg for arg in source if arg not in ("--pheno", case_config.get("pheno"))] + \
                ["--pheno", more["pheno"]] + \
                (["--all-pheno"] if "all_pheno" in more else ["--pheno-name", more["pheno_name"]])
        # One scan to the same kind of file: a .gz one says why it has no index.
        key = (name, out_name.endswith(".gz"), tuple(sorted(more.items())) if traits else ())
        if key not in singles:
            single_out = os.path.join(work, "%s-single-%d.tsv%s" % (name, len(singles), ".gz" if key[1] else ""))
            singles[key] = wi.one_scan_traits(scan, source, single_out, more.get("pheno_out") == "long") \
                if traits else wi.one_scan(scan, source, single_out)
        result = run_workflow(snakemake, directory, config)
        if result.returncode != 0:
            failures.append("%s: snakemake failed:\n%s" % (label, result.stderr[-3000:]))
            continue
        shards = len(glob.glob(os.path.join(directory, "tesmora-shards", "shard-*.tsv")))
        if shards != expected:
            failures.append("%s: %d shards, not %d" % (label, shards, expected))
        if traits:
            these = wi.check_merged_traits(label, config["out"], *singles[key])
        else:
            these = wi.check_merged(label, config["out"], *singles[key])
        failures += these
        if not these and traits:
            files, lines = singles[key]
            passed.append("%s: %d shards, %s, the summary's %d lines (lambdas %s) as one scan's" % (
                label, shards, "its rows" if None in files else "%d files" % len(files), len(lines),
                ", ".join(line.split("; lambda ")[1] for line in lines if "; lambda " in line)))
        elif not these:
            rows, summary = singles[key]
            passed.append("%s: %d shards, %d rows and the summary (lambda %s) as one scan's" % (
                label, shards, rows.count("\n") - 1, summary.split("; lambda ")[1].split(";")[0]))

    # The run by 70 variants again in its directory, by chromosome: the
    # kept plan and the shards of the first run must give way.
    directory = os.path.join(work, "run-%d" % [case[0] for case in cases].index("fileset by 70 variants"))
    out = os.path.join(directory, "merged.tsv")
    config = {"scan": scan, "out": out, "chunk": "", "threads": 1, "bfile": inputs["set"]}
    result = run_workflow(snakemake, directory, config)
    with open(os.path.join(directory, "tesmora-shards", "plan.json")) as plan:
        planned = len(json.load(plan)["shards"])
    these = ["rerun by chromosome: snakemake failed:\n" + result.stderr[-3000:]] if result.returncode != 0 else \
        wi.check_merged("rerun by chromosome", out, *singles[("set", False, ())])
    if planned != 4:
        these.append("rerun by chromosome: %d shards planned, not 4" % planned)
    failures += these
    if not these:
        passed.append("fileset by 70 variants run again by chromosome in its directory: 4 shards, as one scan")

    # Bad input stops the workflow with one line and no merged output: a
    # shard's (the scan's own line), or the plan's for a BGEN whose index is
    # missing or was made for another file.
    stopped = [("bad input", {"vcf": inputs["bad"], "pheno": pheno, "chunk": "50kb"},
                "tesmora-scan: %s: 2:40000: 11 sample columns, but the header names 450" % inputs["bad"])]
    if "bgen" in inputs:
        unindexed = os.path.join(work, "unindexed.bgen")
        shutil.copyfile(inputs["bgen"], unindexed)
        stale = os.path.join(work, "stale.bgen")
        shutil.copyfile(inputs["bgen"], stale)
        shutil.copyfile(inputs["awkward bgen"] + ".bgi", stale + ".bgi")
        # Chromosome 1, 2, then 1 again: its rows could not come back in one block.
        split = os.path.join(work, "split.bgen")
        calls = [(255, 0), (0, 255), (0, 0), (255, 0)]
        bgen_files.write_bgen(split, ["a", "b", "c", "d"], [bgen_files.Variant(chromosome, position, rsid, calls)
                                                            for chromosome, position, rsid in
                                                            (("1", 100, "v1"), ("2", 100, "v2"), ("1", 200, "v3"))])
        bgen_files.write_bgi(split)
        offsets = [block[4] for block in bgen_files.variant_blocks(split)]
        stopped += [
            ("BGEN whose chromosome comes back", {"bgen": split, "chunk": "1", "pheno": pheno},
             "%s.bgi: the variant at byte %d: chromosome 1 comes back after others (first at byte %d)"
             % (split, offsets[2], offsets[0])),
            ("BGEN without its index", {"bgen": unindexed, "chunk": "70"},
             "%s: no index %s.bgi; the shards are planned from it, so build it first" % (unindexed, unindexed)),
            ("BGEN with another file's index", {"bgen": stale, "chunk": ""},
             "%s.bgi: the index was made for another file (its size or first bytes differ)" % stale),
        ]
    for number, (label, config, expected_line) in enumerate(stopped):
        directory = os.path.join(work, "run-bad-%d" % number)
        os.makedirs(directory)
        out = os.path.join(directory, "merged.tsv")
        config.update({"scan": scan, "out": out, "bcftools": bcftools})
        result = run_workflow(snakemake, directory, config)
        these = []
        if result.returncode == 0:
            these.append("%s: the workflow succeeded" % label)
        elif expected_line not in result.stderr:
            these.append("%s: no line %r in snakemake's output:\n%s" % (label, expected_line, result.stderr[-3000:]))
        leftovers = [name for name in os.listdir(directory) if name.startswith("merged.tsv")]
        if leftovers:
            these.append("%s: merged output left behind: %s" % (label, leftovers))
        failures += these
        if not these:
            passed.append("%s: stopped with %r, no merged output" % (label, expected_line))
    wi.report(failures, passed)


if __name__ == "__main__":
    if len(sys.argv) != 9:
        sys.exit(__doc__)
    main(*sys.argv[1:])
