#!/usr/bin/python3
"""The confounded null: two ancestries with different allele frequencies
and case fractions, no marker associated with the trait within either.
Every test of the pooled counts is inflated; tesmora-scan --strata, which
conditions within each ancestry, is not.

Ancestry A has CASES_A cases and CONTROLS_A controls, B the reverse split;
each marker's frequency p is uniform on [0.05, 0.5] and the two ancestries'
are drawn from Balding-Nichols with FST around it.  The fileset is written
with scripts/calibration.py's writer, and the scan's summary gives lambda
pooled and stratified.

  scripts/confounded_null.py --scan build/scan/tesmora-scan --markers 100000

prints one table row.  --check fails (exit 1) unless the stratified lambda is
within 5 standard errors of 1 (the median chi-square's, 2.33 / sqrt(markers))
and the pooled one above 1 by more than 10 of them; with --midp, lambda
comes from the mid-p.  (The exact test's p counts the observed value's whole
mass, so that its lambda lies below 1 on any null, about 0.91 here: the
mid-p's is the one to hold to 1.)
"""

import argparse
import math
import os
import re
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True
from calibration import hwe_genotypes, write_fileset  # noqa: E402

# The sample median of chi-square(1) has standard error
# sqrt(1/4) / (f(m) sqrt(M)), f its density at the median m = 0.4549364;
# lambda's is that over m: about 2.333 / sqrt(M).
LAMBDA_SE_TIMES_ROOT_M = 0.5 / (math.exp(-0.4549364 / 2) / math.sqrt(2 * math.pi * 0.4549364)) / 0.4549364


def simulate(prefix, markers, cases_a, controls_a, fst, seed):
    """Writes the fileset and its strata: cases of A then of B, then
    controls of A then of B (B has A's split reversed)."""
    rng = np.random.default_rng(seed)
    cases_b, controls_b = controls_a, cases_a
    p = rng.uniform(0.05, 0.5, size=markers)
    shape = (1.0 - fst) / fst
    pa, pb = rng.beta(p * shape, (1 - p) * shape), rng.beta(p * shape, (1 - p) * shape)
    ga = hwe_genotypes(rng, pa, 0.0, cases_a + controls_a)
    gb = hwe_genotypes(rng, pb, 0.0, cases_b + controls_b)
    g = np.concatenate([ga[:, :cases_a], gb[:, :cases_b], ga[:, cases_a:], gb[:, cases_b:]], axis=1)
    strata = ["A"] * cases_a + ["B"] * cases_b + ["A"] * controls_a + ["B"] * controls_b
    write_fileset(prefix, g, cases_a + cases_b, controls_a + controls_b, 0, strata)


def lambdas(scan, prefix, threads, midp):
    start = time.monotonic()
    result = subprocess.run([scan, "--bfile", prefix, "--strata", prefix + ".strata", "--threads", str(threads),
                             "--cols", "-strata", "--out", prefix + ".tsv"] + (["--midp"] if midp else []),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    seconds = time.monotonic() - start
    if result.returncode != 0:
        sys.exit("confounded_null: the scan failed: " + result.stderr)
    found = re.search(r"lambda pooled (\S+), stratified (\S+?);", result.stderr)
    if not found:
        sys.exit("confounded_null: no lambdas in the summary: " + result.stderr)
    return float(found.group(1)), float(found.group(2)), seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--scan", required=True)
    parser.add_argument("--markers", type=int, default=100000)
    parser.add_argument("--cases-a", type=int, default=1400)
    parser.add_argument("--controls-a", type=int, default=600)
    parser.add_argument("--fst", type=float, default=0.01)
    parser.add_argument("--seed", type=int, default=26)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--work", default=None, help="directory for the fileset (default: a temporary one)")
    parser.add_argument("--midp", action="store_true", help="lambda from the mid-p")
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(dir=args.work) as work:
        prefix = os.path.join(work, "null")
        simulate(prefix, args.markers, args.cases_a, args.controls_a, args.fst, args.seed)
        pooled, stratified, seconds = lambdas(args.scan, prefix, args.threads, args.midp)
    se = LAMBDA_SE_TIMES_ROOT_M / math.sqrt(args.markers)
    people = 2 * (args.cases_a + args.controls_a)
    print("| markers | people | A cases:controls | B cases:controls | F_ST | P | lambda pooled | lambda stratified "
          "| SE of lambda | scan |")
    print("|---:|---:|---:|---:|---:|---|---:|---:|---:|---:|")
    print("| %d | %d | %d:%d | %d:%d | %g | %s | %.3f | %.3f | %.3f | %.1f s, %d threads |"
          % (args.markers, people, args.cases_a, args.controls_a, args.controls_a, args.cases_a, args.fst,
             "mid-p" if args.midp else "p", pooled, stratified, se, seconds, args.threads))
    if args.check:
        ok = abs(stratified - 1) <= 5 * se and pooled > 1 + 10 * se
        if not ok:
            print("confounded_null: stratified lambda %.3f not within %.3f of 1, or pooled %.3f not above %.3f"
                  % (stratified, 5 * se, pooled, 1 + 10 * se))
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
