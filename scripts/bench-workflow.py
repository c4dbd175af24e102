#!/usr/bin/env python3
"""The sharded Snakemake workflow on a one-node SLURM cluster with every core,
against one all-threads scan of the same fileset, in one run.

  scripts/bench-workflow.py [SCAN]    (default build/scan/tesmora-scan)

The fileset is scripts/bench-scan.sh's: plink1.9 --simulate, 49,999 people
(25,000 cases), 1% missing calls, seed 20261222, here 100,000 variants
(VARIANTS), kept in WORK (default /tmp/tesmora-bench-workflow).  The
cluster is tests/cluster/local_slurm.py's, started as root and stopped by
its pids.  The workflow runs with the SLURM profile in SHARDS shards of equal
variant counts (default: the cores), interleaved with the single scan:
scan, workflow, scan, workflow with Snakemake's status poll at 1 s (its CI
setting; 10 s otherwise), scan.  Printed: the single scan's median seconds,
each workflow's wall time and ratio, the shards' own scan seconds (from
their summary lines: median, largest, largest over median), the merge's
seconds (the merge run again by itself), and the scheduling overhead: the
wall time less the largest shard and the merge.  The machine's load
(uptime) is printed before and after.
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "cluster"))
import local_slurm  # noqa: E402

SNAKEFILE = os.path.join(ROOT, "examples", "snakemake", "Snakefile")
PROFILE = os.path.join(ROOT, "examples", "snakemake", "profiles", "slurm")
MERGE = os.path.join(ROOT, "examples", "snakemake", "tesmora_shards.py")


def uptime():
    return subprocess.run(["uptime"], stdout=subprocess.PIPE, universal_newlines=True).stdout.strip()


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


def timed(arguments, **kwargs):
    start = time.monotonic()
    subprocess.run(arguments, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, **kwargs)
    return time.monotonic() - start


def shard_seconds(shards):
    seconds = []
    for name in sorted(os.listdir(shards)):
        if name.endswith(".summary"):
            with open(os.path.join(shards, name)) as lines:
                seconds.append(float(lines.read().rsplit("; ", 1)[1].split()[0]))
    return seconds


def main():
    scan = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "scan", "tesmora-scan"))
    work = os.environ.get("WORK", "/tmp/tesmora-bench-workflow")
    variants = int(os.environ.get("VARIANTS", 100000))
    cores = os.cpu_count()
    shard_count = int(os.environ.get("SHARDS", cores))
    os.makedirs(work, exist_ok=True)
    prefix = make_fileset(work, variants)
    chunk = -(-variants // shard_count)
    print("load before: " + uptime())
    cluster = local_slurm.LocalCluster(os.path.join(work, "cluster"), cpus=cores)
    shutil.rmtree(cluster.work, ignore_errors=True)
    cluster.start()
    single_seconds, runs = [], []
    try:
        single = os.path.join(work, "single.tsv")

        def one_scan():
            single_seconds.append(timed([scan, "--bfile", prefix, "--threads", str(cores), "--quiet",
                                         "--out", single]))

        def workflow(label, env):
            directory = os.path.join(work, "run-%d" % len(runs))
            shutil.rmtree(directory, ignore_errors=True)
            os.makedirs(directory)
            out = os.path.join(directory, "merged.tsv")
            # threads=cores and one call per thread: each shard its share
            # of the cores.
            seconds = timed(["snakemake", "-s", SNAKEFILE, "--profile", PROFILE, "--directory", directory,
                             "--config", "bfile=" + prefix, "scan=" + scan, "out=" + out, "chunk=%d" % chunk,
                             "threads=%d" % max(1, cores // shard_count), "calls_per_thread=1"],
                            cwd=directory, env=env)
            shards = os.path.join(directory, "tesmora-shards")
            pairs = []
            for name in sorted(os.listdir(shards)):
                if name.endswith(".tsv"):
                    pairs += [os.path.join(shards, name), os.path.join(shards, name[:-4] + ".summary")]
            merge_seconds = timed([sys.executable, MERGE, "merge", "--out", os.path.join(work, "merge-alone.tsv"),
                                   "--summary", os.path.join(work, "merge-alone.summary")] + pairs)
            identical = subprocess.run(["cmp", "-s", out, single]).returncode == 0
            runs.append((label, seconds, shard_seconds(shards), merge_seconds, identical))

        one_scan()
        workflow("workflow, Snakemake's status poll every 10 s", cluster.env)
        one_scan()
        workflow("workflow, status poll every 1 s (CI=true)", dict(cluster.env, CI="true"))
        one_scan()
    finally:
        cluster.stop()
    print("load after: " + uptime())
    base = statistics.median(single_seconds)
    print()
    print("%d people x %d variants, %d cores, %d shards of %d variants" % (49999, variants, cores, shard_count, chunk))
    print()
    print("| run | wall s | vs one scan | shards' scan s: median, largest (ratio) | merge s | overhead s |"
          " rows as one scan's |")
    print("|---|---:|---:|---|---:|---:|---|")
    print("| one scan, %d threads (median of %d: %s) | %.2f | 1.00x | | | | |"
          % (cores, len(single_seconds), ", ".join("%.2f" % s for s in single_seconds), base))
    for label, seconds, shards, merge_seconds, identical in runs:
        median = statistics.median(shards)
        print("| %s | %.2f | %.1fx | %.2f, %.2f (%.2fx) | %.2f | %.2f | %s |"
              % (label, seconds, seconds / base, median, max(shards), max(shards) / median, merge_seconds,
                 seconds - max(shards) - merge_seconds, "yes" if identical else "NO"))


if __name__ == "__main__":
    main()
