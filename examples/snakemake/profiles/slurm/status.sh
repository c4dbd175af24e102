#!/bin/sh
# Snakemake's --cluster-status command for SLURM without accounting: prints
# running, success or failed for the job ID sbatch --parsable gave (ID or
# ID;CLUSTER), from scontrol, which knows a job until MinJobAge after it
# ends (300 s by default; snakemake asks a few times a second).  A shell
# script, since snakemake runs it once per job and round: a Python start
# would cost more than the question.  While slurmctld does not answer
# (restarting), the job is still running as far as anyone knows: snakemake
# asks again later.  A job gone from slurmctld's memory before snakemake
# saw it end is reported failed, so that it runs again rather than being
# trusted.
job=${1%%;*}
if ! answer=$(scontrol show job -o "$job" 2>&1); then
  case $answer in
    *"Invalid job id"*) echo failed ;;
    *) echo running ;;
  esac
  exit 0
fi
case $answer in
  *JobState=*) state=${answer#*JobState=}; state=${state%% *} ;;
  *) state= ;;
esac
case $state in
  COMPLETED) echo success ;;
  "" | PENDING | CONFIGURING | RUNNING | COMPLETING | SUSPENDED | REQUEUED | REQUEUE_HOLD | REQUEUE_FED | \
    RESIZING | SIGNALING | STAGE_OUT | RESV_DEL_HOLD | STOPPED) echo running ;;
  *) echo failed ;;
esac
