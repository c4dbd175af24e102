#!/usr/bin/env python3
"""Snakemake's --cluster-status command for SLURM without accounting:
prints running, success or failed for the job ID sbatch --parsable gave
(ID or ID;CLUSTER), from scontrol, which knows a job until MinJobAge after
it ends (300 s by default; snakemake asks every few seconds).  While
slurmctld does not answer (restarting), the job is still running as far
as anyone knows: snakemake asks again later."""

import subprocess
import sys

RUNNING = {"PENDING", "CONFIGURING", "RUNNING", "COMPLETING", "SUSPENDED", "REQUEUED", "REQUEUE_HOLD",
           "REQUEUE_FED", "RESIZING", "SIGNALING", "STAGE_OUT", "RESV_DEL_HOLD", "STOPPED"}


def state_of(job):
    """The job's state, "GONE" for a job slurmctld does not know, or None
    when slurmctld cannot be asked."""
    result = subprocess.run(["scontrol", "show", "job", "-o", job], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, universal_newlines=True)
    if result.returncode != 0:
        return "GONE" if "Invalid job id" in result.stderr else None
    for field in result.stdout.split():
        if field.startswith("JobState="):
            return field.split("=", 1)[1]
    return None


def main():
    job = sys.argv[1].split(";")[0]
    state = state_of(job)
    # A job gone from slurmctld's memory before snakemake saw it end is
    # reported failed, so that it runs again rather than being trusted.
    if state is None or state in RUNNING:
        print("running")
    elif state == "COMPLETED":
        print("success")
    else:
        print("failed")


if __name__ == "__main__":
    main()
