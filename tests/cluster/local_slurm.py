"""A one-node SLURM cluster on localhost: munged, slurmctld and slurmd run in
the foreground as this process's children, with their own key, socket,
ports, state and logs under one directory, so that they meet no other
cluster on the machine and stop by their own pids.

No accounting database: finished jobs stay visible to scontrol for
MinJobAge (an hour), which is what the workflow's status command reads.
"""

import os
import shutil
import socket
import subprocess
import time

TOOLS = ["munged", "slurmctld", "slurmd", "sbatch", "squeue", "scontrol", "scancel", "sinfo"]


class ClusterUnavailable(Exception):
    """The daemons cannot start here (not root, a tool missing, no ports)."""


def wait_for(condition, timeout, what):
    """Polls CONDITION until it returns a true value, for at most TIMEOUT
    seconds: the states waited on come from other processes, which have no
    way to signal this one."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError("%s: not reached within %d s" % (what, timeout))
        time.sleep(0.2)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class LocalCluster:
    NODE = "tesmora-node"

    # slurmctld allocates a batch job only in a scheduling pass, never as
    # it is submitted; its background loop, once a second, runs one when
    # jobs were submitted and batch_sched_delay (3 s by default) has passed
    # since the last.  With 0 a job starts within the second, not within
    # 2-3 s: on a cluster that runs one workflow's jobs, batching their
    # submissions saves nothing.
    FAST_SCHEDULING = ["SchedulerParameters=batch_sched_delay=0"]

    def __init__(self, work, cpus=None, memory_mb=None, fast_scheduling=True):
        self.work = os.path.abspath(work)
        self.fast_scheduling = fast_scheduling
        self.cpus = cpus or os.cpu_count()
        # slurmd refuses a node said to have more than the machine has.
        available = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") // (1024 * 1024) * 3 // 4
        self.memory_mb = min(memory_mb or available, available)
        self.processes = {}
        self.conf = os.path.join(self.work, "slurm.conf")
        self.env = dict(os.environ, SLURM_CONF=self.conf)

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def check_tools(self):
        missing = [tool for tool in TOOLS if shutil.which(tool) is None]
        if missing:
            raise ClusterUnavailable("needs %s (Debian packages slurm-wlm, munge)" % ", ".join(missing))
        if os.geteuid() != 0:
            raise ClusterUnavailable("slurmd and munged run as root here, and this is not root")

    def write_config(self):
        for directory in ("munge", "state", "spool", "logs"):
            os.makedirs(self.path(directory), exist_ok=True)
        os.chmod(self.path("munge"), 0o700)
        key = self.path("munge", "munge.key")
        with open(key, "wb") as sink:
            sink.write(os.urandom(1024))
        os.chmod(key, 0o400)
        host = socket.gethostname().split(".")[0]
        lines = [
            "ClusterName=tesmora-test",
            "SlurmctldHost=%s(127.0.0.1)" % host,
            "SlurmctldPort=%d" % free_port(),
            "SlurmdPort=%d" % free_port(),
            "SlurmUser=root",
            "SlurmdUser=root",
            "AuthType=auth/munge",
            "CredType=cred/munge",
            "AuthInfo=socket=%s" % self.path("munge", "munge.socket"),
            "StateSaveLocation=%s" % self.path("state"),
            "SlurmdSpoolDir=%s" % self.path("spool"),
            "SlurmctldPidFile=%s" % self.path("slurmctld.pid"),
            "SlurmdPidFile=%s" % self.path("slurmd.pid"),
            "SlurmctldLogFile=%s" % self.path("logs", "slurmctld.log"),
            "SlurmdLogFile=%s" % self.path("logs", "slurmd.log"),
            "ProctrackType=proctrack/linuxproc",
            "TaskPlugin=task/none",
            "MpiDefault=none",
            "SwitchType=switch/none",
            "SelectType=select/cons_tres",
            "SelectTypeParameters=CR_Core_Memory",
            "SchedulerType=sched/backfill",
            "AccountingStorageType=accounting_storage/none",
            "JobAcctGatherType=jobacct_gather/none",
            "JobCompType=jobcomp/none",
            "ReturnToService=2",
            "MinJobAge=3600",
            "KillWait=5",
            "SlurmdTimeout=300",
            "NodeName=%s NodeHostname=%s NodeAddr=127.0.0.1 CPUs=%d RealMemory=%d State=UNKNOWN"
            % (self.NODE, host, self.cpus, self.memory_mb),
            "PartitionName=tesmora Nodes=%s Default=YES MaxTime=INFINITE State=UP" % self.NODE,
        ] + (self.FAST_SCHEDULING if self.fast_scheduling else [])
        with open(self.conf, "w") as sink:
            sink.write("\n".join(lines) + "\n")

    def spawn(self, name, arguments):
        log = open(self.path("logs", name + ".out"), "w")
        self.processes[name] = subprocess.Popen(arguments, stdout=log, stderr=subprocess.STDOUT, env=self.env,
                                                cwd=self.work)
        log.close()

    def alive(self, name):
        return name in self.processes and self.processes[name].poll() is None

    def start_slurmd(self):
        self.spawn("slurmd", ["slurmd", "-D", "-f", self.conf, "-N", self.NODE])

    def start(self, timeout=120):
        self.check_tools()
        self.write_config()
        self.spawn("munged", ["munged", "-F", "--force", "--socket=" + self.path("munge", "munge.socket"),
                              "--key-file=" + self.path("munge", "munge.key"),
                              "--pid-file=" + self.path("munge", "munged.pid"),
                              "--log-file=" + self.path("logs", "munged.log"),
                              "--seed-file=" + self.path("munge", "munged.seed")])
        try:
            wait_for(lambda: not self.alive("munged") or os.path.exists(self.path("munge", "munge.socket")),
                     timeout, "munged's socket")
            if not self.alive("munged"):
                raise ClusterUnavailable("munged did not start: " + self.tail("munged.out"))
            self.spawn("slurmctld", ["slurmctld", "-D", "-i", "-f", self.conf])
            self.start_slurmd()
            wait_for(lambda: not self.alive("slurmctld") or not self.alive("slurmd") or self.node_state() == "idle",
                     timeout, "the node's idle state")
            if not self.alive("slurmctld") or not self.alive("slurmd"):
                raise ClusterUnavailable("slurmctld or slurmd did not start: %s | %s" % (
                    self.tail("slurmctld.out") or self.tail("slurmctld.log"),
                    self.tail("slurmd.out") or self.tail("slurmd.log")))
        except (ClusterUnavailable, TimeoutError):
            self.stop()
            raise

    def tail(self, name):
        try:
            with open(self.path("logs", name)) as lines:
                text = lines.read().strip().splitlines()
            return text[-1] if text else ""
        except OSError:
            return ""

    def run(self, arguments, check=True):
        return subprocess.run(arguments, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              universal_newlines=True, check=check)

    def node_state(self):
        result = self.run(["sinfo", "-h", "-n", self.NODE, "-o", "%T"], check=False)
        return result.stdout.strip().rstrip("*") if result.returncode == 0 else ""

    def job_state(self, job):
        result = self.run(["scontrol", "show", "job", "-o", str(job)], check=False)
        for field in result.stdout.split():
            if field.startswith("JobState="):
                return field.split("=", 1)[1]
        return ""

    def stop_process(self, name, timeout=60):
        process = self.processes.pop(name, None)
        if process is None or process.poll() is not None:
            return
        process.terminate()
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()

    def stop(self):
        """Stops the daemons this object started, by their pids, the
        scheduler before the node and munged last."""
        for name in ("slurmctld", "slurmd", "munged"):
            self.stop_process(name)
