"""tesmora-scan's memory does not grow with the number of variants.

usage: memory_test.py SCAN PLINK WORK_DIR

Two plink1.9 --simulate filesets of the same 4,000 people, one with 4,000
variants and one with 40,000 (40 MB of .bed): the larger one's peak
resident memory may exceed the smaller one's by at most 3 MB, at 1 and at 4
threads.  Holding rows or blocks per variant would cost 4 to 40 MB more.
"""

import os
import subprocess
import sys


def peak_rss_kb(command, work):
    """The program's peak resident memory, from GNU time's rusage of it.
    time is a small program of its own, so the figure is the scan's (at
    least time's own megabyte or so, the same at both sizes), however
    quickly the scan ends."""
    report = os.path.join(work, "peak-rss")
    status = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + command,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    if status != 0:
        sys.exit("FAIL: %s exited with status %d" % (" ".join(command), status))
    with open(report) as f:
        return int(f.read().split()[-1])


def main(scan, plink, work):
    os.makedirs(work, exist_ok=True)
    prefixes = {}
    for variants in (4000, 40000):
        prefix = os.path.join(work, "v%d" % variants)
        with open(prefix + ".sim", "w") as sim:
            sim.write("%d null 0.02 0.5 1.0 1.0\n" % variants)
        subprocess.run([plink, "--simulate", prefix + ".sim", "--simulate-ncases", "2000",
                        "--simulate-ncontrols", "2000", "--seed", "5", "--make-bed", "--out", prefix],
                       stdout=subprocess.DEVNULL, check=True)
        prefixes[variants] = prefix
    failures = 0
    for threads in ("1", "4"):
        rss = {v: peak_rss_kb([scan, "--bfile", p, "--threads", threads, "--quiet", "--out", p + ".tsv"], work)
               for v, p in prefixes.items()}
        growth = rss[40000] - rss[4000]
        print("--threads %s: peak RSS %d kB at 4,000 variants, %d kB at 40,000" % (threads, rss[4000], rss[40000]))
        if growth > 3 * 1024:
            print("FAIL: memory grew by %d kB with ten times the variants" % growth)
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
