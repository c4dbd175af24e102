#!/usr/bin/python3
"""The scan's time on X with its males (the stratified test, two strata a
variant) beside the same scan with --x-females-only (the plain test), and
on the autosomes with --strata (four strata) beside the plain scan, at 1
thread and at every core, runs interleaved, medians.

  scripts/bench_strata.py --scan build/scan/tesmora-scan [--people 50000]
      [--x-markers 2000] [--strata-people 5000] [--strata-markers 20000]
      [--runs 3] [--work DIR]

prints one markdown table.  The filesets are written with
scripts/calibration.py's writer: allele frequencies uniform on [0.05, 0.5],
cases and controls half and half, sexes alternating.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True
from calibration import hwe_genotypes, write_fileset  # noqa: E402


def fileset(prefix, people, markers, chromosome, seed):
    rng = np.random.default_rng(seed)
    g = hwe_genotypes(rng, rng.uniform(0.05, 0.5, size=markers), 0.0, people)
    write_fileset(prefix, g, people // 2, people - people // 2, 0)
    with open(prefix + ".bim") as f:
        bim = f.read().splitlines()
    with open(prefix + ".bim", "w") as f:
        f.write("".join(chromosome + line[line.index("\t"):] + "\n" for line in bim))
    with open(prefix + ".fam") as f:
        fam = [line.split() for line in f]
    with open(prefix + ".fam", "w") as f:
        f.write("".join(" ".join(r[:4] + [str(1 + i % 2)] + r[5:]) + "\n" for i, r in enumerate(fam)))


def timed(command):
    start = time.monotonic()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--scan", required=True)
    parser.add_argument("--people", type=int, default=50000)
    parser.add_argument("--x-markers", type=int, default=2000)
    parser.add_argument("--strata-people", type=int, default=5000)
    parser.add_argument("--strata-markers", type=int, default=20000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--work", default=None)
    args = parser.parse_args()
    cores = len(os.sched_getaffinity(0))
    with tempfile.TemporaryDirectory(dir=args.work) as work:
        x = os.path.join(work, "x")
        fileset(x, args.people, args.x_markers, "X", 1)
        auto = os.path.join(work, "auto")
        fileset(auto, args.strata_people, args.strata_markers, "1", 2)
        with open(auto + ".strata", "w") as f:
            f.write("".join("s%d s%d %s\n" % (i, i, "ABCD"[i % 4]) for i in range(args.strata_people)))
        out = os.path.join(work, "out.tsv")
        cases = [("X, %d people, %d variants" % (args.people, args.x_markers), "with males (2 strata)",
                  [args.scan, "--bfile", x, "--out", out]),
                 ("", "--x-females-only", [args.scan, "--bfile", x, "--x-females-only", "--out", out]),
                 ("chr 1, %d people, %d variants" % (args.strata_people, args.strata_markers), "--strata, 4 strata",
                  [args.scan, "--bfile", auto, "--strata", auto + ".strata", "--out", out]),
                 ("", "no strata", [args.scan, "--bfile", auto, "--out", out])]
        times = {}
        for _ in range(args.runs):
            for k, (_, _, command) in enumerate(cases):
                for threads in (1, cores):
                    times.setdefault((k, threads), []).append(timed(command + ["--threads", str(threads)]))
    load = os.getloadavg()[0]
    print("| input | scan | 1 thread | %d threads |" % cores)
    print("|---|---|---:|---:|")
    for k, (what, how, _) in enumerate(cases):
        one, many = statistics.median(times[k, 1]), statistics.median(times[k, cores])
        print("| %s | %s | %.3f s | %.3f s |" % (what, how, one, many))
    print("\nmedians of %d interleaved runs; load average %.1f after" % (args.runs, load))
    return 0


if __name__ == "__main__":
    sys.exit(main())
