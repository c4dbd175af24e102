"""tesmora-scan ended by a signal leaves nothing behind and says so in one line.

usage: signals_test.py SCAN PLINK WORK_DIR [SEED]

A plink1.9 --simulate fileset and its VCF.gz (plink's own export) are
scanned on one thread with --out; SIGINT, SIGTERM and SIGHUP arrive at a
random moment of each scan.  Each must end with status 128 + the signal
and the single line "tesmora-scan: interrupted by SIGX; no output written",
and leave no file named like the output or its temporary.  A scan to a
pipe whose reader goes away ends quietly.  On a terminal, the progress line
is drawn only when the rows go elsewhere.  The moments come from SEED
(printed, default random), so that a failure can be replayed.
"""
import os
import pty
import random
import signal
import subprocess
import sys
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


def main(scan, plink, work, seed):
    os.makedirs(work, exist_ok=True)
    prefix = make_inputs(plink, work)
    inputs = {
        "fileset": ["--bfile", prefix],
        "VCF.gz": ["--vcf", prefix + ".vcf.gz", "--pheno", prefix + ".pheno"],
    }
    rng = random.Random(seed)
    print("seed %d" % seed)
    failures = []
    for label, arguments in inputs.items():
        directory = os.path.join(work, label.replace(".", "_"))
        os.makedirs(directory, exist_ok=True)
        for name in leftovers(directory):
            os.remove(os.path.join(directory, name))
        command = [scan] + arguments + ["--threads", "1", "--out", os.path.join(directory, "out.tsv")]
        start = time.monotonic()
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        duration = time.monotonic() - start
        os.remove(os.path.join(directory, "out.tsv"))
        print("%s: an uninterrupted scan takes %.2f s" % (label, duration))
        for number, name, status in SIGNALS:
            for attempt in range(5):
                # After the handlers are in place (the first milliseconds),
                # before the end.
                moment = 0.05 + rng.random() * max(0.0, 0.8 * duration / (attempt + 1) - 0.05)
                child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                time.sleep(moment)
                if child.poll() is not None:
                    child.communicate()
                    os.remove(os.path.join(directory, "out.tsv"))
                    continue  # finished first: try an earlier moment
                child.send_signal(number)
                _, stderr = child.communicate()
                break
            else:
                failures.append("%s %s: the scan always finished before the signal" % (label, name))
                continue
            lines = stderr.decode(errors="replace").split("\n")
            if lines and lines[-1] == "":
                lines.pop()
            expected = "tesmora-scan: interrupted by %s; no output written" % name
            problems = []
            if child.returncode != status:
                problems.append("status %d, expected %d" % (child.returncode, status))
            if len(lines) != 1 or lines[0] != expected:
                problems.append("stderr %r, expected the one line %r" % (lines, expected))
            if leftovers(directory):
                problems.append("left %s" % leftovers(directory))
            print("%s %s at %.3f s: %s" % (label, name, moment, "; ".join(problems) or "ok"))
            if problems:
                failures.append("%s %s at %.3f s: %s" % (label, name, moment, "; ".join(problems)))

    # A reader that stops early: no message, the status of a writer killed
    # by SIGPIPE as the shell reports it (141), nothing else.
    reader = subprocess.Popen(["head", "-n", "2"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
    writer = subprocess.run([scan] + inputs["fileset"] + ["--threads", "1"], stdout=reader.stdin,
                            stderr=subprocess.PIPE)
    reader.stdin.close()
    reader.wait()
    if writer.returncode != 141 or writer.stderr:
        failures.append("a closed reader: status %d and stderr %r, expected 141 and nothing"
                        % (writer.returncode, writer.stderr))
    else:
        print("a closed reader: status 141, nothing on stderr")

    # The progress line: drawn on a terminal standard error, but not when the
    # rows go to that same terminal.
    def terminal_output(rows_to_terminal):
        master, slave = pty.openpty()
        out = slave if rows_to_terminal else subprocess.DEVNULL
        # The VCF.gz scan lasts well beyond the first redraw (a quarter second).
        child = subprocess.Popen([scan] + inputs["VCF.gz"] + ["--threads", "1"], stdout=out, stderr=slave)
        os.close(slave)
        seen = b""
        while True:
            try:
                chunk = os.read(master, 1 << 16)
            except OSError:  # the terminal closed with the child
                break
            if not chunk:
                break
            seen += chunk
        child.wait()
        os.close(master)
        return seen
    # A progress line gives a rate ("N variants, R/s"); the summary does not.
    drawn = b"/s" in terminal_output(False)
    drawn_into_rows = b"/s" in terminal_output(True)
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
