"""examples/snakemake through a real SLURM scheduler: a one-node cluster on
localhost (munged, slurmctld, slurmd, started and stopped by their pids),
the workflow submitted with sbatch by the profile
examples/snakemake/profiles/slurm.

- The fileset's BGEN export (plink2, with its .bgi) in 12 shards of 70
  variants planned from the index, run 4 to a SLURM job
  (--group-components scan=4): 3 jobs, the merged rows one scan's.
- Every trait of a phenotype file with four columns (one of them without
  cases), a shard per chromosome: each shard's one job tests them all, and
  each trait's merged file and lambda are those of one scan of every trait.

usage: slurm_workflow_test.py SCAN PLINK SNAKEMAKE BCFTOOLS BGZIP TABIX PLINK2 WORK_DIR

PLINK2 is "-" when plink2 or tesmora-scan's BGEN input is missing: the BGEN
case is then left out, saying so (a failure under CI=true).

- A fileset in 12 shards of 70 variants: the first shard job to finish its
  scan is held and cancelled with scancel (its rows already written); the
  workflow must submit it again and still merge the rows of one scan, byte
  for byte, with its summary.  Every job's log names its SLURM job ID, and
  slurmctld knows each ID as a completed job (the held one as cancelled).
- The fileset's VCF.gz in shards of 50kb, merged bgzipped with its index,
  with slurmd stopped and started again while a shard job runs: the job's
  step outlives slurmd, the job ends normally under the same ID once
  released, and the merged rows are still one scan's.
- A VCF.gz with one bad record: the workflow stops with that shard's line
  from the scan and writes no merged output.

Skipped (status 77) when the daemons cannot start, a failure under CI=true.
"""
import glob
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scan"))
import local_slurm  # noqa: E402
import workflow_inputs as wi  # noqa: E402
import bgen_files  # noqa: E402

# tesmora-scan, except that the first job to call it, once its scan has
# written its rows, records its SLURM job ID and waits: to be killed, or,
# with TESMORA_RELEASE, for a line from that FIFO.
HELD_SCAN = """#!/bin/sh
"$TESMORA_REAL_SCAN" "$@" || exit $?
if mkdir "$TESMORA_HOLD.claimed" 2>/dev/null; then
  echo "$SLURM_JOB_ID" >"$TESMORA_HOLD.partial" && mv "$TESMORA_HOLD.partial" "$TESMORA_HOLD"
  if [ -n "${TESMORA_RELEASE:-}" ]; then
    read -r line <"$TESMORA_RELEASE"
    exit 0
  fi
  exec sleep infinity
fi
"""


def skip(reason):
    print("SKIPPED: " + reason)
    if os.environ.get("CI") == "true":
        print("FAIL: CI=true: the SLURM workflow test must run")
        sys.exit(1)
    sys.exit(77)


def workflow(snakemake, directory, config, env, options=()):
    return subprocess.Popen([snakemake, "-s", wi.SNAKEFILE, "--profile", wi.PROFILE, "--directory", directory] +
                            list(options) + ["--config"] + ["%s=%s" % item for item in config.items()],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True, env=env,
                            cwd=directory)


def finish(process, timeout=900):
    output, _ = process.communicate(timeout=timeout)
    return process.returncode, output


def held_job(process, hold):
    """The SLURM ID of the held job, once it is held."""
    try:
        held = local_slurm.wait_for(
            lambda: (os.path.exists(hold) and open(hold).read().strip()) or process.poll() is not None,
            600, "a held shard job")
    except TimeoutError:
        process.kill()
        raise
    if held is True:
        code, output = finish(process)
        raise AssertionError("the workflow ended (%d) before a job was held:\n%s" % (code, output[-3000:]))
    return held


def job_ids(path):
    with open(path) as lines:
        return re.findall(r"slurm job (\d+) on ", lines.read())


def shard_jobs(directory):
    """{shard log: its SLURM job IDs} of a finished run."""
    logs = sorted(glob.glob(os.path.join(directory, "tesmora-shards", "logs", "shard-*.log")))
    return dict((os.path.basename(path), job_ids(path)) for path in logs)


def check_jobs(label, cluster, jobs, shards, count):
    """Failures unless SHARDS logs each name one job, COUNT jobs in all,
    every one COMPLETED under SLURM."""
    found = sorted(set(job for ids in jobs.values() for job in ids), key=int)
    states = dict((job, cluster.job_state(job)) for job in found)
    if len(jobs) != shards or any(len(ids) != 1 for ids in jobs.values()) or len(found) != count or \
            any(state != "COMPLETED" for state in states.values()):
        return ["%s: expected %d shard logs in %d COMPLETED SLURM jobs: %s, states %s" % (label, shards, count, jobs,
                                                                                      states)], found
    return [], found


def main(scan, plink, snakemake, bcftools, bgzip, tabix, plink2, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    cluster = local_slurm.LocalCluster(os.path.join(work, "cluster"), cpus=min(4, os.cpu_count()),
                                       memory_mb=4096)
    try:
        cluster.start()
    except (local_slurm.ClusterUnavailable, TimeoutError) as reason:
        skip("a local SLURM cluster: %s" % reason)
    failures, passed = [], []
    try:
        prefix = wi.simulate(plink, os.path.join(work, "set"),
                             "580 null 0.02 0.5 1.0 1.0\n20 disease 0.05 0.5 1.8 mult\n", 200, 250, 77)
        vcf = wi.export_vcf(plink, tabix, prefix)
        common = {"scan": scan, "threads": 2, "bcftools": bcftools, "bgzip": bgzip, "tabix": tabix}

        # The fileset, one job cancelled after its scan.
        held = os.path.join(work, "held-scan.sh")
        with open(held, "w") as sink:
            sink.write(HELD_SCAN)
        os.chmod(held, 0o755)
        hold = os.path.join(work, "held-job")
        env = dict(cluster.env, TESMORA_REAL_SCAN=scan, TESMORA_HOLD=hold)
        directory = os.path.join(work, "fileset")
        os.makedirs(directory)
        out = os.path.join(directory, "merged.tsv")
        single = wi.one_scan(scan, ["--bfile", prefix], os.path.join(work, "single.tsv"))
        process = workflow(snakemake, directory, dict(common, scan=held, bfile=prefix, out=out, chunk=70), env)
        cancelled = held_job(process, hold)
        state = cluster.job_state(cancelled)
        if state != "RUNNING":
            failures.append("the held job %s is %s, not RUNNING" % (cancelled, state))
        cluster.run(["scancel", cancelled])
        code, output = finish(process)
        if code != 0:
            failures.append("fileset: snakemake failed (%d):\n%s" % (code, output[-4000:]))
        else:
            failures += wi.check_merged("fileset", out, *single)
            # The merge runs where snakemake does, as no SLURM job.
            with open(os.path.join(directory, "tesmora-shards", "logs", "merge.log")) as log:
                if not log.read().startswith("merge: slurm job none on "):
                    failures.append("fileset: the merge ran as a SLURM job")
            these, found = check_jobs("fileset", cluster, shard_jobs(directory), 12, 12)
            failures += these
            states = dict((job, "COMPLETED") for job in found)
            if cluster.job_state(cancelled) != "CANCELLED":
                failures.append("fileset: the held job %s is %s" % (cancelled, cluster.job_state(cancelled)))
            # The cancelled job's SLURM log, and a later one for the same
            # workflow job: it was submitted again.
            slurm_logs = [os.path.basename(path) for path in glob.glob(os.path.join(directory, "slurm-logs", "*"))]
            first = [name for name in slurm_logs if name.endswith("-%s.log" % cancelled)]
            again = [name for name in slurm_logs if first and name != first[0] and
                     name.rsplit("-", 1)[0] == first[0].rsplit("-", 1)[0]]
            if not first or not again or cancelled in states:
                failures.append("fileset: no resubmission of the cancelled job %s among %s" % (cancelled,
                                                                                             sorted(slurm_logs)))
            if not failures:
                passed.append("fileset: 12 shards ran as SLURM jobs %s, the merge locally; job %s cancelled after "
                              "its scan and run again as %s; merged rows and summary as one scan's (%d rows)"
                              % (",".join(sorted(states, key=int)), cancelled, again[0].rsplit("-", 1)[1][:-4],
                                 single[0].count("\n") - 1))

        # The VCF.gz, bgzipped, slurmd restarted under a held job.
        directory = os.path.join(work, "vcf")
        os.makedirs(directory)
        out = os.path.join(directory, "merged.tsv.gz")
        source = ["--vcf", vcf, "--pheno", prefix + ".pheno"]
        single = wi.one_scan(scan, source, os.path.join(work, "single-vcf.tsv.gz"))
        hold, release = os.path.join(work, "held-vcf-job"), os.path.join(work, "release")
        os.mkfifo(release)
        env = dict(cluster.env, TESMORA_REAL_SCAN=scan, TESMORA_HOLD=hold, TESMORA_RELEASE=release)
        process = workflow(snakemake, directory, dict(common, scan=held, vcf=vcf, pheno=prefix + ".pheno", out=out,
                                                      chunk="50kb"), env)
        job = held_job(process, hold)
        cluster.stop_process("slurmd")
        cluster.start_slurmd()
        local_slurm.wait_for(lambda: not cluster.alive("slurmd") or cluster.node_state() in ("mixed", "allocated"),
                             120, "the node back with its job")
        state = cluster.job_state(job)
        try:
            # Non-blocking: a FIFO whose reader is gone fails here, not hangs.
            writer = os.open(release, os.O_WRONLY | os.O_NONBLOCK)
            os.write(writer, b"go\n")
            os.close(writer)
        except OSError as error:
            failures.append("VCF.gz: the held job %s is gone after slurmd's restart (%s, %s)" % (job, state, error))
        code, output = finish(process)
        these = ["VCF.gz: snakemake failed (%d):\n%s" % (code, output[-4000:])] if code != 0 else \
            wi.check_merged("VCF.gz", out, *single)
        if state != "RUNNING" or cluster.job_state(job) != "COMPLETED":
            these.append("VCF.gz: job %s was %s after slurmd's restart and is %s" % (job, state,
                                                                                   cluster.job_state(job)))
        failures += these
        if not these:
            passed.append("VCF.gz: 16 shards through SLURM, bgzipped and indexed, rows and summary as one scan's; "
                          "slurmd stopped and started under job %s, which ran on and completed" % job)

        # The BGEN export, 4 shards a job.
        if plink2 == "-":
            message = "BGEN case left out: no plink2, or tesmora-scan built without BGEN input"
            if os.environ.get("CI") == "true":
                failures.append("CI=true: " + message)
            else:
                passed.append(message)
        else:
            bgen_prefix = os.path.join(work, "bgenset")
            for ending in (".bed", ".bim", ".fam"):
                shutil.copyfile(prefix + ending, bgen_prefix + ending)
            subprocess.run([plink2, "--bfile", bgen_prefix, "--export", "bgen-1.2", "id-paste=iid", "--out",
                            bgen_prefix], stdout=subprocess.DEVNULL, check=True)
            bgen_files.write_bgi(bgen_prefix + ".bgen")
            source = ["--bgen", bgen_prefix + ".bgen", "ref-first", "--sample", bgen_prefix + ".sample"]
            single = wi.one_scan(scan, source, os.path.join(work, "single-bgen.tsv"))
            directory = os.path.join(work, "bgen")
            os.makedirs(directory)
            out = os.path.join(directory, "merged.tsv")
            code, output = finish(workflow(snakemake, directory,
                                           dict(common, bgen=bgen_prefix + ".bgen", sample=bgen_prefix + ".sample",
                                                out=out, chunk=70), cluster.env, ["--group-components", "scan=4"]))
            these = ["BGEN: snakemake failed (%d):\n%s" % (code, output[-4000:])] if code != 0 else \
                wi.check_merged("BGEN", out, *single)
            if not these:
                more, found = check_jobs("BGEN", cluster, shard_jobs(directory), 12, 3)
                these += more
            failures += these
            if not these:
                passed.append("BGEN: 12 shards through its .bgi, 4 a job, in SLURM jobs %s; rows and summary as one "
                              "scan's" % ",".join(found))

        # Every trait, a shard per chromosome.
        traits = wi.write_traits(prefix, 77)
        single = wi.one_scan_traits(scan, ["--bfile", prefix, "--pheno", traits, "--all-pheno"],
                                    os.path.join(work, "single-traits.tsv.gz"), False)
        directory = os.path.join(work, "traits")
        os.makedirs(directory)
        out = os.path.join(directory, "merged.tsv.gz")
        code, output = finish(workflow(snakemake, directory, dict(common, bfile=prefix, pheno=traits, all_pheno="true",
                                                                  out=out, chunk=""), cluster.env))
        these = ["traits: snakemake failed (%d):\n%s" % (code, output[-4000:])] if code != 0 else \
            wi.check_merged_traits("traits", out, *single)
        if not these:
            more, found = check_jobs("traits", cluster, shard_jobs(directory), 4, 4)
            these += more
        failures += these
        if not these:
            passed.append("traits: 4 shards of every trait in SLURM jobs %s; %d traits' files bgzipped and indexed, "
                          "none for the trait without cases, each with its lambda, as one scan's"
                          % (",".join(found), len(single[0])))

        # A shard of bad input.
        text = wi.read_rows(vcf).splitlines(True)
        for number, line in enumerate(text):
            fields = line.split("\t")
            if fields[0] == "5" and fields[1] == "90000":
                text[number] = "\t".join(fields[:15]) + "\n"
        bad = os.path.join(work, "bad.vcf.gz")
        with open(bad, "wb") as sink:
            subprocess.run([bgzip, "-c"], input="".join(text).encode(), stdout=sink, check=True)
        subprocess.run([tabix, "-f", "-p", "vcf", bad], check=True)
        directory = os.path.join(work, "bad")
        os.makedirs(directory)
        out = os.path.join(directory, "merged.tsv")
        code, output = finish(workflow(snakemake, directory, dict(common, vcf=bad, pheno=prefix + ".pheno", out=out,
                                                                  chunk="50kb"), cluster.env))
        line = "tesmora-scan: %s: 5:90000: 6 sample columns, but the header names 450" % bad
        leftovers = [name for name in os.listdir(directory) if name.startswith("merged.tsv")]
        if code == 0 or line not in output or leftovers:
            failures.append("bad input: status %d, merged files %s, the scan's line %s:\n%s"
                            % (code, leftovers, "shown" if line in output else "missing", output[-3000:]))
        else:
            passed.append("bad input: stopped with %r, no merged output" % line)
    finally:
        cluster.stop()
    left = [name for name, process in cluster.processes.items() if process.poll() is None]
    if left:
        failures.append("daemons still running: %s" % left)
    wi.report(failures, passed + ["daemons munged, slurmctld and slurmd stopped"])


if __name__ == "__main__":
    if len(sys.argv) != 9:
        sys.exit(__doc__)
    main(*[os.path.abspath(arg) if os.path.exists(arg) else arg for arg in sys.argv[1:]])
