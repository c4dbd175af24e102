"""tesmora-scan ended by a signal leaves nothing behind and says so in one line.

usage: signals_test.py SCAN PLINK WORK_DIR [SEED]

A plink1.9 --simulate fileset and its VCF (plink's own export) are the
fixtures.  The VCF, as text and bgzipped, is fed to the scan through a FIFO
that this test holds open, so that every scan lasts until the test ends it,
whatever the machine's speed: SIGINT, SIGTERM and SIGHUP arrive at a random
moment after the scan has created its temporary output.  Each must end with
status 128 + the signal and the single line "tesmora-scan: interrupted by
SIGX; no output written", and leave no file named like the output or its
temporary.  A scan to a pipe whose reader goes away ends quietly.  On a
terminal, the progress line is drawn only when the rows go elsewhere (the
VCF is fed in slices until the line is seen).  The moments come from SEED
(printed, default random), so that a failure can be replayed.
"""
import gzip
import os
import pty
import random
import re
import select
import signal
import subprocess
import sys
import threading
import time

SIGNALS = [(signal.SIGINT, "SIGINT", 130), (signal.SIGTERM, "SIGTERM", 143), (signal.SIGHUP, "SIGHUP", 129)]


def make_inputs(plink, work):
    prefix = os.path.join(work, "sim")
    if not os.path.exists(prefix + ".vcf.gz"):
        with open(prefix + ".sim", "w") as sim:
            sim.write("60000 null 0.05 0.5 1.0 1.0\n")
        subprocess.run([plink, "--simulate", prefix + ".sim", "--simulate-ncases", "1500", "--simulate-ncontrols",
                        "1500", "--simulate-missing", "0.01", "--seed", "7", "--make-bed", "--out", prefix],
                       stdout=subprocess.DEVNULL, check=True)
        # A third of the variants keeps plink's export and the text scan to a few seconds.
        subprocess.run([plink, "--bfile", prefix, "--chr", "1", "--to-bp", "20000", "--recode", "vcf-iid", "bgz",
                        "--out", prefix], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        with open(prefix + ".fam") as fam, open(prefix + ".pheno", "w") as pheno:
            for line in fam:
                fields = line.split()
                pheno.write("%s %s %s\n" % (fields[0], fields[1], fields[5]))
    return prefix


def leftovers(directory):
    return sorted(name for name in os.listdir(directory) if name.startswith("out.tsv"))


class Feeder:
    """Writes `data` into the FIFO at `path` from a thread: all of `head`
    at once, then the rest in slices, one each `pause` seconds while
    `more()` holds (cut at line ends); keeps the FIFO open until close()."""

    def __init__(self, path, head, rest, pause=0.0, more=lambda: False):
        self.path, self.head, self.rest, self.pause, self.more = path, head, rest, pause, more
        self.closing = threading.Event()
        self.opened = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        try:
            # Opening for writing waits for the scan to open it for reading,
            # which it does after its signal handlers are in place.
            with open(self.path, "wb", buffering=0) as fifo:
                self.opened.set()
                fifo.write(self.head)
                at = 0
                while at < len(self.rest) and not self.closing.is_set() and self.more():
                    # Whole lines, so that the scan ends without a complaint.
                    end = self.rest.find(b"\n", at + max(1, len(self.rest) // 40))
                    end = len(self.rest) if end < 0 else end + 1
                    fifo.write(self.rest[at:end])
                    at = end
                    time.sleep(self.pause)
                self.closing.wait()
        except (BrokenPipeError, OSError):
            self.opened.set()  # the scan has gone

    def close(self):
        self.closing.set()
        self.thread.join()


def progress_drawn(text):
    """A progress line gives a rate ("N variants, R/s"); the summary and the rows do not."""
    return re.search(rb"variants[^\n]*, [0-9]+/s", text) is not None


def wait_for(condition, what, limit=120.0):
    """Polls `condition` until it holds; a scan that never gets there fails the test."""
    deadline = time.monotonic() + limit
    while not condition():
        if time.monotonic() > deadline:
            raise RuntimeError("gave up waiting for " + what)
        time.sleep(0.005)


def main(scan, plink, work, seed):
    os.makedirs(work, exist_ok=True)
    prefix = make_inputs(plink, work)
    # The first records are enough: the scan never sees the end of its input.
    with gzip.open(prefix + ".vcf.gz") as whole:
        vcf = whole.read(16 << 20)
    vcf = vcf[:vcf.rindex(b"\n") + 1]
    header_end = vcf.index(b"\n", vcf.index(b"#CHROM")) + 1
    with open(prefix + ".vcf.gz", "rb") as whole:
        compressed = whole.read(4 << 20)
    inputs = {
        "VCF": (vcf[:len(vcf) // 2], "1"),
        "VCF.gz": (compressed, "4"),
    }
    fifo = os.path.join(work, "feed.vcf")
    if os.path.exists(fifo):
        os.remove(fifo)
    os.mkfifo(fifo)
    rng = random.Random(seed)
    print("seed %d" % seed)
    failures = []
    for label, (data, threads) in inputs.items():
        directory = os.path.join(work, label.replace(".", "_"))
        os.makedirs(directory, exist_ok=True)
        for name in leftovers(directory):
            os.remove(os.path.join(directory, name))
        command = [scan, "--vcf", fifo, "--pheno", prefix + ".pheno", "--threads", threads, "--out",
                   os.path.join(directory, "out.tsv")]
        for number, name, status in SIGNALS:
            # The scan reads the half it is given and waits for more, which
            # never comes: it is running when the signal arrives.
            child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            feeder = Feeder(fifo, data, b"")
            try:
                wait_for(lambda: leftovers(directory) or child.poll() is not None, "the temporary output")
                moment = rng.random() * 0.3
                time.sleep(moment)
                finished_early = child.poll() is not None
                child.send_signal(number)
                _, stderr = child.communicate()
            finally:
                feeder.close()
            lines = stderr.decode(errors="replace").split("\n")
            if lines and lines[-1] == "":
                lines.pop()
            expected = "tesmora-scan: interrupted by %s; no output written" % name
            problems = []
            if finished_early:
                problems.append("ended before the signal, its input still open")
            if child.returncode != status:
                problems.append("status %d, expected %d" % (child.returncode, status))
            if len(lines) != 1 or lines[0] != expected:
                problems.append("stderr %r, expected the one line %r" % (lines, expected))
            if leftovers(directory):
                problems.append("left %s" % leftovers(directory))
            print("%s %s %.3f s after the temporary output: %s" % (label, name, moment, "; ".join(problems) or "ok"))
            if problems:
                failures.append("%s %s at %.3f s: %s" % (label, name, moment, "; ".join(problems)))

    # A reader that stops early: no message, the status of a writer killed
    # by SIGPIPE as the shell reports it (141), nothing else.
    reader = subprocess.Popen(["head", "-n", "2"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
    writer = subprocess.run([scan, "--bfile", prefix, "--threads", "1"], stdout=reader.stdin,
                            stderr=subprocess.PIPE)
    reader.stdin.close()
    reader.wait()
    if writer.returncode != 141 or writer.stderr:
        failures.append("a closed reader: status %d and stderr %r, expected 141 and nothing"
                        % (writer.returncode, writer.stderr))
    else:
        print("a closed reader: status 141, nothing on stderr")

    # The progress line: drawn on a terminal standard error, but not when the
    # rows go to that same terminal.  The records are fed in slices, so that
    # the scan outlasts its first redraw (a quarter second) by construction:
    # until the line is seen, or for twice as long as that took.
    def terminal_output(rows_to_terminal, feed_seconds=None):
        master, slave = pty.openpty()
        out = slave if rows_to_terminal else subprocess.DEVNULL
        child = subprocess.Popen([scan, "--vcf", fifo, "--pheno", prefix + ".pheno", "--threads", "1"], stdout=out,
                                 stderr=slave)
        os.close(slave)
        seen = bytearray()
        start = time.monotonic()
        more = ((lambda: not progress_drawn(seen)) if feed_seconds is None
                else (lambda: time.monotonic() - start < feed_seconds))
        feeder = Feeder(fifo, vcf[:header_end], vcf[header_end:], pause=0.05, more=more)
        closed = False
        while True:
            if not closed and not more():
                feeder.closing.set()  # the rest of the input is not needed: let the scan end
                closed = True
            ready, _, _ = select.select([master], [], [], 0.05)
            if not ready:
                continue
            try:
                chunk = os.read(master, 1 << 16)
            except OSError:  # the terminal closed with the child
                break
            if not chunk:
                break
            seen += chunk
        feeder.close()
        child.wait()
        os.close(master)
        return bytes(seen), time.monotonic() - start
    seen, took = terminal_output(False)
    drawn = progress_drawn(seen)
    drawn_into_rows = progress_drawn(terminal_output(True, max(1.0, 2 * took))[0])
    print("progress line: %s with rows elsewhere, %s with rows on the same terminal"
          % ("drawn" if drawn else "not drawn", "drawn" if drawn_into_rows else "not drawn"))
    if not drawn or drawn_into_rows:
        failures.append("the progress line should be drawn only when the rows go elsewhere")

    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3],
                  int(sys.argv[4]) if len(sys.argv) == 5 else random.randrange(1 << 30)))
