#!/usr/bin/env python3
"""The sharded Snakemake workflow, on this machine and on a one-node SLURM
cluster with every core, against one all-threads scan of the same input,
side by side in one run.

  scripts/bench-workflow.py [SCAN]    (default build/scan/tesmora-scan)

The input is PREFIX (a fileset), VCF (a bgzipped, indexed VCF, with its
PHENO file), or else scripts/bench-scan.sh's fileset: plink1.9 --simulate,
49,999 people (25,000 cases), 1% missing calls, seed 20261222, here
VARIANTS variants (default 100,000), kept in WORK (default
/tmp/tesmora-bench-workflow).  TRAITS=N tests N random traits (30% cases,
10% missing, seeded) of a phenotype file written to WORK, one file each.
The cluster is tests/cluster/local_slurm.py's, started as root and
stopped by its pids; SCHED=default runs it with Slurm's own scheduling
parameters instead of that cluster's.

The workflow runs in the shards it plans itself (a shard per chromosome,
joined into shards of at least 10^10 calls), or with SHARDS=N in chunks of
variants / N variants (more shards where chromosomes end), each shard with
cores / shards threads; GROUP=N runs N shards a SLURM job
(--group-components scan=N).  CONFIG adds workflow config words
(CONFIG="status_seconds=1"), ARGS snakemake options.  Each of RUNS rounds
(default 3) runs, in turn: the single scan, the workflow locally (--cores
all), the scan again, the workflow through the SLURM profile (FORMS=SLURM
or FORMS=local runs one of them).  Printed per run: its seconds, the load
average (1 minute) as it started, the ratio to the scan just before it,
and where its seconds went: until the first shard's submission (SLURM) or
scan (locally), from submission to the job's start, from the job's start
to its scan's, the scans of the job that ended last, its end after its
last scan, and from its end to the workflow's.  Those times come from a
copy of the profile whose job script and sbatch line write the time, and
a scan wrapper that writes it around each scan (a few milliseconds a
job).  Then, per form, the worst ratio, the worst and the median seconds,
the shards' own scan seconds of the last run (median, largest, largest
over median), the merge's seconds (from its log) and the worst of each
part.  Every merged result is compared with the scan's rows.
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


def make_traits(ids, work, count):
    path = os.path.join(work, "traits%d.pheno" % count)
    chooser = random.Random(20261222)
    with open(path, "w") as sink:
        sink.write("FID IID " + " ".join("T%d" % (t + 1) for t in range(count)) + "\n")
        for fid, iid in ids:
            codes = ["-9" if chooser.random() < 0.1 else ("2" if chooser.random() < 0.3 else "1")
                     for _ in range(count)]
            sink.write("%s %s %s\n" % (fid, iid, " ".join(codes)))
    return path


# The scan as the shards run it, writing the time before and after into
# TIMES/scan-start.JOB and TIMES/scan-end.JOB (JOB the SLURM job, or local).
TIMED_SCAN = """#!/bin/sh
job=${SLURM_JOB_ID:-local}
date +%%s.%%N >>%(times)s/scan-start.$job
%(scan)s "$@"
status=$?
date +%%s.%%N >>%(times)s/scan-end.$job
exit $status
"""

# Snakemake's own job script, writing the time at the job's start and end.
TIMED_JOBSCRIPT = """#!/bin/sh
# properties = {properties}
date +%%s.%%N >>%(times)s/job-start.$SLURM_JOB_ID
trap 'date +%%s.%%N >>%(times)s/job-end.$SLURM_JOB_ID' EXIT
{exec_job}
"""


def timed_profile(work, times):
    """A copy of the SLURM profile that writes the time of each sbatch and
    of each job's start and end into TIMES."""
    profile = os.path.join(work, "timed-profile")
    shutil.rmtree(profile, ignore_errors=True)
    shutil.copytree(PROFILE, profile)
    with open(os.path.join(profile, "config.yaml")) as source:
        config = source.read()
    submit = "mkdir -p slurm-logs &&"
    if submit not in config or "\njobscript:" in config:
        raise SystemExit("%s/config.yaml: no %r line to time, or a jobscript of its own" % (PROFILE, submit))
    config = config.replace(submit, "%s date +%%s.%%N >>%s/submit &&" % (submit, times))
    with open(os.path.join(profile, "config.yaml"), "w") as sink:
        sink.write(config + "jobscript: jobscript.sh\n")
    with open(os.path.join(profile, "jobscript.sh"), "w") as sink:
        sink.write(TIMED_JOBSCRIPT % {"times": times})
    return profile


def read_times(times, name):
    try:
        with open(os.path.join(times, name)) as lines:
            return [float(line) for line in lines]
    except OSError:
        return []


def breakdown(times, form, started, ended):
    """Where a workflow's seconds went, from the times its jobs wrote."""
    if form == "local":
        starts, ends = read_times(times, "scan-start.local"), read_times(times, "scan-end.local")
        if not starts or not ends:
            return None
        return {"before": min(starts) - started, "scans": max(ends) - min(starts), "after": ended - max(ends)}
    names = os.listdir(times)
    jobs = [name.split(".", 1)[1] for name in names if name.startswith("job-end.")]
    submits = read_times(times, "submit")
    if not jobs or not submits:
        return None
    # The job that ended last (a job run again counts with its last run).
    last = max(jobs, key=lambda job: max(read_times(times, "job-end." + job)))
    job_start, job_end = max(read_times(times, "job-start." + last)), max(read_times(times, "job-end." + last))
    scan_starts, scan_ends = read_times(times, "scan-start." + last), read_times(times, "scan-end." + last)
    submit = max(t for t in submits if t <= job_start)
    return {"before": min(submits) - started, "queued": job_start - submit,
            "job start": min(scan_starts) - job_start, "scans": max(scan_ends) - min(scan_starts),
            "job end": job_end - max(scan_ends), "after": ended - job_end}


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


PARTS = ["before", "queued", "job start", "scans", "job end", "after"]


def main():
    scan = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "scan", "tesmora-scan"))
    work = os.environ.get("WORK", "/tmp/tesmora-bench-workflow")
    cores = os.cpu_count()
    shard_count = int(os.environ.get("SHARDS", 0))
    group = int(os.environ.get("GROUP", 1))
    rounds = int(os.environ.get("RUNS", 3))
    trait_count = int(os.environ.get("TRAITS", 0))
    forms = os.environ.get("FORMS", "local,SLURM").split(",")
    extra_config = os.environ.get("CONFIG", "").split()
    extra_args = os.environ.get("ARGS", "").split()
    os.makedirs(work, exist_ok=True)
    vcf = os.environ.get("VCF")
    if vcf:
        vcf = os.path.abspath(vcf)
        pheno_file = os.path.abspath(os.environ["PHENO"])
        source = ["--vcf", vcf, "--pheno", pheno_file]
        input_config = ["vcf=" + vcf, "pheno=" + pheno_file]
        people = tesmora_shards.count_vcf_samples(vcf)
        with open(pheno_file) as lines:
            ids = [line.split()[:2] for line in lines if not line.startswith(("FID", "#"))]
        plan = lambda chunk: tesmora_shards.plan_vcf(vcf, chunk)
    else:
        prefix = os.environ.get("PREFIX") or make_fileset(work, int(os.environ.get("VARIANTS", 100000)))
        prefix = os.path.abspath(prefix)
        source = ["--bfile", prefix]
        input_config = ["bfile=" + prefix]
        with open(prefix + ".fam") as fam:
            ids = [line.split()[:2] for line in fam]
        people = len(ids)
        plan = lambda chunk: tesmora_shards.plan_bed(prefix, chunk)
    variants = sum(shard.variants for shard in plan(None))
    if shard_count:
        chunk = -(-variants // shard_count)
        # Chunks end at chromosomes: the shards may be more than SHARDS.
        planned = len(plan(("variants", chunk)))
    else:
        chunk = None
        planned = len(tesmora_shards.join_small(plan(None), people, 10 ** 10))
    threads = max(1, cores // planned)
    pheno = []
    traits = []
    if trait_count:
        traits_file = make_traits(ids, work, trait_count)
        pheno = ["--pheno", traits_file, "--all-pheno"]
        # The traits' file replaces a VCF's phenotype file.
        source, input_config = source[:2], input_config[:1]
        traits = ["pheno=" + traits_file, "all_pheno=true"]
    times = os.path.join(work, "times")
    timed_scan = os.path.join(work, "timed-scan.sh")
    with open(timed_scan, "w") as sink:
        sink.write(TIMED_SCAN % {"times": times, "scan": scan})
    os.chmod(timed_scan, 0o755)
    profile = timed_profile(work, times)
    fast = os.environ.get("SCHED", "fast") != "default"
    cluster = local_slurm.LocalCluster(os.path.join(work, "cluster"), cpus=cores, fast_scheduling=fast)
    shutil.rmtree(cluster.work, ignore_errors=True)
    if "SLURM" in forms:
        cluster.start()
    runs = []
    try:
        single = os.path.join(work, "single.tsv")
        names = []

        def one_scan():
            started = load()
            runs.append(("scan", timed([scan] + source + ["--threads", str(cores), "--quiet", "--out", single]
                                       + pheno), started, None))

        def workflow(form):
            directory = os.path.join(work, "run-%d" % len(runs))
            shutil.rmtree(directory, ignore_errors=True)
            os.makedirs(directory)
            shutil.rmtree(times, ignore_errors=True)
            os.makedirs(times)
            out = os.path.join(directory, "merged.tsv")
            how = ["--profile", profile] + (["--group-components", "scan=%d" % group] if group > 1 else []) \
                if form == "SLURM" else ["--cores", str(cores)]
            # One call per thread: each shard takes its share of the cores.
            started = load()
            config = input_config + ["scan=" + timed_scan, "out=" + out, "threads=%d" % threads, "calls_per_thread=1"]
            config += (["chunk=%d" % chunk] if chunk else []) + traits + extra_config
            start = time.time()
            seconds = timed(["snakemake", "-s", SNAKEFILE] + how + extra_args + ["--directory", directory,
                                                                               "--config"] + config,
                            cwd=directory, env=cluster.env)
            parts = breakdown(times, form, start, start + seconds)
            if trait_count:
                if not names:
                    names.extend(name for name in os.listdir(work) if name.startswith("single.") and name != "single.tsv")
                identical = all(subprocess.run(["cmp", "-s", os.path.join(directory, "merged." + name[7:]),
                                                os.path.join(work, name)]).returncode == 0 for name in names)
            else:
                identical = subprocess.run(["cmp", "-s", out, single]).returncode == 0
            runs.append((form, seconds, started, (directory, identical, parts)))

        for _ in range(rounds):
            for form in forms:
                one_scan()
                workflow(form)
    finally:
        cluster.stop()
    print("%d people x %d variants%s%s, %d cores, %d shards (%s), %d thread(s) each%s, %d rounds%s%s%s"
          % (people, variants, " (VCF.gz)" if vcf else "", ", %d traits" % trait_count if trait_count else "", cores,
             planned, "chunk=%d" % chunk if chunk else "the workflow's own plan", threads,
             ", %d shards a SLURM job" % group if group > 1 else "", rounds,
             "" if fast else ", Slurm's default scheduling", (", config " + " ".join(extra_config)) if extra_config else "",
             (", " + " ".join(extra_args)) if extra_args else ""))
    print()
    print("| run | s | load | vs the scan before it | rows as one scan's | " + " | ".join(PARTS) + " |")
    print("|---|---:|---:|---:|---|" + "---:|" * len(PARTS))
    ratios = dict((form, []) for form in forms)
    for number, (form, seconds, started, result) in enumerate(runs):
        if form == "scan":
            print("| scan, %d threads | %.2f | %.1f | | |%s" % (cores, seconds, started, " |" * len(PARTS)))
            continue
        ratio = seconds / runs[number - 1][1]
        ratios[form].append((ratio, seconds, result[0], result[2]))
        parts = result[2] or {}
        print("| workflow, %s | %.2f | %.1f | %.2fx | %s | %s |" % (
            form, seconds, started, ratio, "yes" if result[1] else "NO",
            " | ".join("%.2f" % parts[part] if part in parts else "" for part in PARTS)))
    print()
    scans = [seconds for form, seconds, _, _ in runs if form == "scan"]
    print("scan: median %.2f s, worst %.2f s" % (statistics.median(scans), max(scans)))
    for form, these in ratios.items():
        shards = shard_seconds(os.path.join(these[-1][2], "tesmora-shards"))
        parts = [p for _, _, _, p in these if p]
        worst = ", ".join("%s %.2f" % (part, max(p[part] for p in parts)) for part in PARTS if parts and part in parts[0])
        print("workflow, %s: worst ratio %.2fx, worst %.2f s, median %.2f s; last run's shards' scans median %.2f s, "
              "largest %.2f s (%.2fx), merge %.2f s; worst parts (s): %s"
              % (form, max(r for r, _, _, _ in these), max(s for _, s, _, _ in these),
                 statistics.median(s for _, s, _, _ in these), statistics.median(shards), max(shards),
                 max(shards) / statistics.median(shards), merge_seconds(these[-1][2]), worst))


if __name__ == "__main__":
    main()
