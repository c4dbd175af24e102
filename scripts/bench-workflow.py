#!/usr/bin/env python3
"""The sharded Snakemake workflow, on this machine and on a one-node SLURM
cluster with every core, against one all-threads scan of the same input,
side by side in one run.

  scripts/bench-workflow.py [SCAN]    (default build/scan/tesmora-scan)

The input is PREFIX (a fileset), or else scripts/bench-scan.sh's fileset:
plink1.9 --simulate, 49,999 people (25,000 cases), 1% missing calls, seed
20261222, here VARIANTS variants (default 100,000), kept in WORK (default
/tmp/tesmora-bench-workflow).  TRAITS=N tests N random traits (30% cases,
10% missing, seeded) of a phenotype file written to WORK, one file each.
The cluster is tests/cluster/local_slurm.py's, started as root and
stopped by its pids.

The workflow runs in the shards it plans itself (a shard per chromosome,
joined into shards of at least 10^10 calls), or with SHARDS=N in chunks of
variants / N variants (more shards where chromosomes end), each shard with
cores / shards threads; GROUP=N runs N shards a SLURM job
(--group-components scan=N).  Each of RUNS rounds (default 3) runs, in
turn: the single scan, the workflow locally (--cores all), the scan again,
the workflow through the SLURM profile.  Printed per run: its seconds, the
load average (1 minute) as it started, and the ratio to the scan just
before it; then, per form, the worst ratio and the worst seconds, the
shards' own scan seconds of the last run (median, largest, largest over
median) and the merge's seconds (from its log).
Every merged result is compared with the scan's rows.
"""
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "cluster"))
sys.path.insert(0, os.path.join(ROOT, "examples", "snakemake"))
import local_slurm  # noqa: E402
import tesmora_shards  # noqa: E402

SNAKEFILE = os.path.join(ROOT, "examples", "snakemake", "Snakefile")
PROFILE = os.path.join(ROOT, "examples", "snakemake", "profiles", "slurm")


def load():
    with open("/proc/loadavg") as source:
        return float(source.read().split()[0])


def make_fileset(work, variants):
    prefix = os.path.join(work, "sim%d" % variants)
    if os.path.exists(prefix + ".fam"):
        return prefix
    with open(prefix + ".sim", "w") as sink:
        sink.write("%d null 0.01 0.5 1.0 1.0\n%d disease 0.05 0.5 1.2 mult\n"
                   % (variants * 95 // 100, variants - variants * 95 // 100))
    subprocess.run(["plink1.9", "--simulate", prefix + ".sim", "--simulate-ncases", "25000",
                    "--simulate-ncontrols", "24999", "--simulate-missing", "0.01", "--seed", "20261222",
                    "--make-bed", "--out", prefix], stdout=subprocess.DEVNULL, check=True)
    return prefix


def make_traits(prefix, work, count):
    path = os.path.join(work, "traits%d.pheno" % count)
    chooser = random.Random(20261222)
    with open(prefix + ".fam") as fam, open(path, "w") as sink:
        sink.write("FID IID " + " ".join("T%d" % (t + 1) for t in range(count)) + "\n")
        for line in fam:
            fields = line.split()
            codes = ["-9" if chooser.random() < 0.1 else ("2" if chooser.random() < 0.3 else "1")
                     for _ in range(count)]
            sink.write("%s %s %s\n" % (fields[0], fields[1], " ".join(codes)))
    return path


def timed(arguments, **kwargs):
    start = time.monotonic()
    subprocess.run(arguments, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, **kwargs)
    return time.monotonic() - start


def shard_seconds(shards):
    seconds = []
    for name in sorted(os.listdir(shards)):
        if name.endswith(".summary"):
            with open(os.path.join(shards, name)) as lines:
                seconds.append(float(lines.read().strip().splitlines()[-1].rsplit("; ", 1)[1].split()[0]))
    return seconds


def merge_seconds(directory):
    """The merge's own seconds, the last line of its log."""
    with open(os.path.join(directory, "tesmora-shards", "logs", "merge.log")) as log:
        return float(log.read().strip().splitlines()[-1].split()[-2])


def main():
    scan = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "scan", "tesmora-scan"))
    work = os.environ.get("WORK", "/tmp/tesmora-bench-workflow")
    cores = os.cpu_count()
    shard_count = int(os.environ.get("SHARDS", 0))
    group = int(os.environ.get("GROUP", 1))
    rounds = int(os.environ.get("RUNS", 3))
    trait_count = int(os.environ.get("TRAITS", 0))
    os.makedirs(work, exist_ok=True)
    prefix = os.environ.get("PREFIX") or make_fileset(work, int(os.environ.get("VARIANTS", 100000)))
    with open(prefix + ".bim") as bim:
        variants = sum(1 for _ in bim)
    with open(prefix + ".fam") as fam:
        people = sum(1 for _ in fam)
    if shard_count:
        chunk = -(-variants // shard_count)
        # Chunks end at chromosomes: the shards may be more than SHARDS.
        planned = len(tesmora_shards.plan_bed(prefix, ("variants", chunk)))
    else:
        chunk = None
        planned = len(tesmora_shards.join_small(tesmora_shards.plan_bed(prefix, None), people, 10 ** 10))
    threads = max(1, cores // planned)
    pheno = ["--pheno", make_traits(prefix, work, trait_count), "--all-pheno"] if trait_count else []
    traits = ["pheno=" + pheno[1], "all_pheno=true"] if trait_count else []
    cluster = local_slurm.LocalCluster(os.path.join(work, "cluster"), cpus=cores)
    shutil.rmtree(cluster.work, ignore_errors=True)
    cluster.start()
    runs = []
    try:
        single = os.path.join(work, "single.tsv")

        def one_scan():
            started = load()
            runs.append(("scan", timed([scan, "--bfile", prefix, "--threads", str(cores), "--quiet", "--out", single]
                                       + pheno), started, None))

        def workflow(form):
            directory = os.path.join(work, "run-%d" % len(runs))
            shutil.rmtree(directory, ignore_errors=True)
            os.makedirs(directory)
            out = os.path.join(directory, "merged.tsv")
            how = ["--profile", PROFILE] + (["--group-components", "scan=%d" % group] if group > 1 else []) \
                if form == "SLURM" else ["--cores", str(cores)]
            # One call per thread: each shard takes its share of the cores.
            started = load()
            config = ["bfile=" + prefix, "scan=" + scan, "out=" + out, "threads=%d" % threads, "calls_per_thread=1"]
            config += (["chunk=%d" % chunk] if chunk else []) + traits
            seconds = timed(["snakemake", "-s", SNAKEFILE] + how + ["--directory", directory, "--config"] + config,
                            cwd=directory, env=cluster.env)
            if trait_count:
                names = [name for name in os.listdir(work) if name.startswith("single.") and name != "single.tsv"]
                identical = all(subprocess.run(["cmp", "-s", os.path.join(directory, "merged." + name[7:]),
                                                os.path.join(work, name)]).returncode == 0 for name in names)
            else:
                identical = subprocess.run(["cmp", "-s", out, single]).returncode == 0
            runs.append((form, seconds, started, (directory, identical)))

        for _ in range(rounds):
            one_scan()
            workflow("local")
            one_scan()
            workflow("SLURM")
    finally:
        cluster.stop()
    print("%d people x %d variants%s, %d cores, %d shards (%s), %d thread(s) each%s, %d rounds"
          % (people, variants, ", %d traits" % trait_count if trait_count else "", cores, planned,
             "chunk=%d" % chunk if chunk else "the workflow's own plan", threads,
             ", %d shards a SLURM job" % group if group > 1 else "", rounds))
    print()
    print("| run | s | load | vs the scan before it | rows as one scan's |")
    print("|---|---:|---:|---:|---|")
    ratios = {"local": [], "SLURM": []}
    for number, (form, seconds, started, result) in enumerate(runs):
        if form == "scan":
            print("| scan, %d threads | %.2f | %.1f | | |" % (cores, seconds, started))
            continue
        ratio = seconds / runs[number - 1][1]
        ratios[form].append((ratio, seconds, result[0]))
        print("| workflow, %s | %.2f | %.1f | %.2fx | %s |" % (form, seconds, started, ratio,
                                                              "yes" if result[1] else "NO"))
    print()
    scans = [seconds for form, seconds, _, _ in runs if form == "scan"]
    print("scan: median %.2f s, worst %.2f s" % (statistics.median(scans), max(scans)))
    for form, these in ratios.items():
        shards = shard_seconds(os.path.join(these[-1][2], "tesmora-shards"))
        print("workflow, %s: worst ratio %.2fx, worst %.2f s; last run's shards' scans median %.2f s, largest %.2f s "
              "(%.2fx), merge %.2f s" % (form, max(r for r, _, _ in these), max(s for _, s, _ in these),
                                         statistics.median(shards), max(shards), max(shards) / statistics.median(shards),
                                         merge_seconds(these[-1][2])))


if __name__ == "__main__":
    main()
