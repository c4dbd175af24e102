"""examples/snakemake through a real SLURM scheduler: a one-node cluster on
localhost (munged, slurmctld, slurmd, started and stopped by their pids),
the workflow submitted with sbatch by the profile
examples/snakemake/profiles/slurm.

usage: slurm_workflow_test.py SCAN PLINK SNAKEMAKE BCFTOOLS BGZIP TABIX WORK_DIR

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
import local_slurm  # noqa: E402
import workflow_inputs as wi  # noqa: E402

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


def workflow(snakemake, directory, config, env):
    return subprocess.Popen([snakemake, "-s", wi.SNAKEFILE, "--profile", wi.PROFILE, "--directory", directory,
                             "--config"] + ["%s=%s" % item for item in config.items()],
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


def main(scan, plink, snakemake, bcftools, bgzip, tabix, work):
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
            logs = sorted(glob.glob(os.path.join(directory, "tesmora-shards", "logs", "*.log")))
            ids = {path: job_ids(path) for path in logs}
            if len(logs) != 13 or any(len(found) != 1 for found in ids.values()):
                failures.append("fileset: expected 12 shard logs and the merge's, each with one job ID: %s" % ids)
            states = {job: cluster.job_state(job) for found in ids.values() for job in found}
            if any(state != "COMPLETED" for state in states.values()):
                failures.append("fileset: jobs of the logs not COMPLETED under SLURM: %s" % states)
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
                passed.append("fileset: 12 shards and the merge ran as SLURM jobs %s; job %s cancelled after its "
                              "scan and run again as %s; merged rows and summary as one scan's (%d rows)"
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
    if len(sys.argv) != 8:
        sys.exit(__doc__)
    main(*[os.path.abspath(arg) if os.path.exists(arg) else arg for arg in sys.argv[1:]])
