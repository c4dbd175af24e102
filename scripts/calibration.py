#!/usr/bin/python3
"""Type-I error and power of tesmora-scan beside the field's tests.

Genotypes are simulated person by person with numpy, written as PLINK 1
filesets in chunks, and every method reads the same files:

  tesmora        tesmora-scan --bfile (and --midp, --strata when the build has them)
  allelic chi2   plink1.9 --assoc
  allelic Fisher plink1.9 --assoc fisher
  trend          plink1.9 --model, TREND rows (Cochran-Armitage)
  genotypic      plink1.9 --model, GENO rows (2 d.f.; plink leaves a marker NA
                 when a genotype cell is under 5)
  logistic       plink2 --glm firth-fallback allow-no-covars
  Firth          plink2 --glm firth allow-no-covars
  logistic+covar plink2 --glm firth-fallback with the ancestry as a covariate
                 (where the scenario has ancestries)

Each chunk's fileset is deleted once every tool has read it; only counts of
p <= alpha, a histogram of -log10 p and the tested/NA counts are kept, so the
memory does not grow with the number of markers.

  scripts/calibration.py --scan build-scan/scan/tesmora-scan --out docs
      writes the results block of docs/calibration.md (between its
      'calibration results' markers), docs/calibration-results.json (every
      count, lambda and the QQ plots' points) and docs/img/calibration-*.png.
  --render redraws the block and the figures from the JSON alone.
  --scale X multiplies every scenario's marker count (the smoke test uses a
      tiny one); --only NAME[,NAME] runs those scenarios.
  --methods NAME[,NAME] draws the same markers again (same seed, --scale and
      --only as the JSON's run) and runs only those methods, merging their
      results into OUT/calibration-results.json. tesmora always runs too, and
      its rows must equal the JSON's exactly, which shows that the markers are
      the same; otherwise nothing is written.
"""

import argparse
import concurrent.futures
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
import pandas as pd
from scipy import stats

ALPHAS = (1e-2, 1e-4, 1e-6)
POWER_ALPHA = 5e-8
# -log10 p histogram: fine enough that the median (lambda) and the QQ plot's
# tail are read from it without keeping the p-values.
HIST_WIDTH = 2e-4
HIST_TOP = 40.0
HIST_BINS = int(round(HIST_TOP / HIST_WIDTH)) + 1   # the last bin takes everything beyond
CHI2_MEDIAN = stats.chi2.ppf(0.5, 1)
# Markers per fileset: chunk_markers * people stays near this many genotypes.
CHUNK_GENOTYPES = 60_000_000
THREADS = 4

# ---------------------------------------------------------------- scenarios
# kind: "hwe" (MAF uniform in maf, inbreeding F), "mac" (a fixed minor-allele
# count placed at random among the 2N alleles), "ancestry" (two ancestries),
# "power" (control MAF and per-allele odds ratio).
SCENARIOS = [
    dict(name="hwe-2k", title="HWE, 1,000 : 1,000", kind="hwe", cases=1000, controls=1000,
         maf=(0.05, 0.5), F=0.0, markers=5_000_000, main=True),
    dict(name="hwe-20k", title="HWE, 10,000 : 10,000", kind="hwe", cases=10000, controls=10000,
         maf=(0.05, 0.5), F=0.0, markers=200_000, firth_markers=20_000),
    dict(name="F0.05", title="inbreeding F = 0.05", kind="hwe", cases=1000, controls=1000,
         maf=(0.05, 0.5), F=0.05, markers=1_000_000),
    dict(name="F0.1", title="inbreeding F = 0.1", kind="hwe", cases=1000, controls=1000,
         maf=(0.05, 0.5), F=0.1, markers=1_000_000),
    dict(name="F0.2", title="inbreeding F = 0.2", kind="hwe", cases=1000, controls=1000,
         maf=(0.05, 0.5), F=0.2, markers=5_000_000, main=True),
    dict(name="mac1-5", title="MAC 1-5, 1,000 : 1,000", kind="mac", cases=1000, controls=1000,
         mac=(1, 5), markers=300_000),
    dict(name="mac6-20", title="MAC 6-20, 1,000 : 1,000", kind="mac", cases=1000, controls=1000,
         mac=(6, 20), markers=300_000),
    dict(name="mac21-100", title="MAC 21-100, 1,000 : 1,000", kind="mac", cases=1000, controls=1000,
         mac=(21, 100), markers=300_000),
    dict(name="cc1-1", title="500 : 500, MAF log-uniform", kind="hwe", cases=500, controls=500,
         maf=(0.001, 0.5), logmaf=True, F=0.0, markers=300_000),
    dict(name="cc1-10", title="500 : 5,000, MAF log-uniform", kind="hwe", cases=500, controls=5000,
         maf=(0.001, 0.5), logmaf=True, F=0.0, markers=300_000),
    dict(name="cc1-100", title="500 : 50,000, MAF log-uniform", kind="hwe", cases=500, controls=50000,
         maf=(0.001, 0.5), logmaf=True, F=0.0, markers=100_000,
         firth_markers=30_000),
    dict(name="ancestry", title="two ancestries, confounded (pooled)", kind="ancestry",
         groups=((1400, 600), (600, 1400)), maf=(0.05, 0.5), fst=0.0005, markers=300_000),
]
POWER = [
    dict(name="power-maf0.3", title="MAF 0.3, 1,000 : 1,000", cases=1000, controls=1000,
         maf=0.3, odds=(1.3, 1.4, 1.5, 1.6, 1.7), markers=2000),
    dict(name="power-maf0.05", title="MAF 0.05, 1,000 : 1,000", cases=1000, controls=1000,
         maf=0.05, odds=(1.8, 2.0, 2.2, 2.4, 2.6), markers=2000),
]

METHODS = [
    ("tesmora", "tesmora-scan"),
    ("tesmora-midp", "tesmora-scan --midp"),
    ("tesmora-strata", "tesmora-scan --strata"),
    ("tesmora-strata-midp", "tesmora-scan --strata --midp"),
    ("chisq", "plink1.9 --assoc"),
    ("fisher", "plink1.9 --assoc fisher"),
    ("trend", "plink1.9 --model TREND"),
    ("geno", "plink1.9 --model GENO"),
    ("logistic", "plink2 --glm firth-fallback"),
    ("firth", "plink2 --glm firth"),
    ("logistic-covar", "plink2 --glm firth-fallback, ancestry covariate"),
]
# Methods that need the scenario's strata (its ancestries).
NEEDS_STRATA = {"tesmora-strata", "tesmora-strata-midp", "logistic-covar"}
LABEL = dict(METHODS)


# ---------------------------------------------------------------- genotypes
def hwe_genotypes(rng, p, F, n):
    """Counts of allele A (0, 1, 2) for len(p) markers x n people; p the
    frequency of A per marker, F the inbreeding coefficient."""
    q = 1.0 - p
    p_aa = (p * p + F * p * q)[:, None]
    p_ab = (2.0 * p * q * (1.0 - F))[:, None]
    u = rng.random((len(p), n), dtype=np.float32)
    return (u < p_aa).astype(np.int8) * 2 + ((u >= p_aa) & (u < p_aa + p_ab)).astype(np.int8)


def mac_genotypes(rng, lo, hi, n):
    """len markers x n people, each marker with a minor-allele count drawn
    uniformly from lo..hi, its copies dealt at random to the 2n alleles."""
    def make(m):
        g = np.zeros((m, n), dtype=np.int8)
        macs = rng.integers(lo, hi + 1, size=m)
        for j, k in enumerate(macs):
            slots = rng.choice(2 * n, size=k, replace=False)
            np.add.at(g[j], slots // 2, 1)
        return g
    return make


def chunk_maker(sc, rng):
    """Returns (people's ancestry strata or None, function m -> genotypes m x N)
    with the cases first."""
    if sc["kind"] == "hwe":
        n = sc["cases"] + sc["controls"]
        lo, hi = sc["maf"]

        def make(m):
            if sc.get("logmaf"):
                p = np.exp(rng.uniform(math.log(lo), math.log(hi), size=m))
            else:
                p = rng.uniform(lo, hi, size=m)
            return hwe_genotypes(rng, p, sc["F"], n)
        return None, make
    if sc["kind"] == "mac":
        return None, mac_genotypes(rng, sc["mac"][0], sc["mac"][1], sc["cases"] + sc["controls"])
    if sc["kind"] == "ancestry":
        (a_case, a_ctrl), (b_case, b_ctrl) = sc["groups"]
        fst = sc["fst"]
        lo, hi = sc["maf"]

        def make(m):
            p = rng.uniform(lo, hi, size=m)
            shape = (1.0 - fst) / fst
            pa = rng.beta(p * shape, (1 - p) * shape)
            pb = rng.beta(p * shape, (1 - p) * shape)
            ga = hwe_genotypes(rng, pa, 0.0, a_case + a_ctrl)
            gb = hwe_genotypes(rng, pb, 0.0, b_case + b_ctrl)
            # cases of both ancestries, then controls of both
            return np.concatenate([ga[:, :a_case], gb[:, :b_case], ga[:, a_case:], gb[:, b_case:]], axis=1)
        strata = ["A"] * a_case + ["B"] * b_case + ["A"] * a_ctrl + ["B"] * b_ctrl
        return strata, make
    raise ValueError(sc["kind"])


def power_maker(sc, odds, rng):
    p0 = sc["maf"]
    p1 = p0 * odds / (p0 * odds + 1.0 - p0)   # log-additive risk: case allele frequency

    def make(m):
        return np.concatenate([hwe_genotypes(rng, np.full(m, p1), 0.0, sc["cases"]),
                               hwe_genotypes(rng, np.full(m, p0), 0.0, sc["controls"])], axis=1)
    return make


# ---------------------------------------------------------------- filesets
BED_CODE = np.array([3, 2, 0], dtype=np.uint8)   # A copies 0, 1, 2 -> .bed's 11, 10, 00


def write_fileset(prefix, g, cases, controls, first_id, strata=None):
    m, n = g.shape
    codes = BED_CODE[g]
    pad = (-n) % 4
    if pad:
        codes = np.concatenate([codes, np.zeros((m, pad), dtype=np.uint8)], axis=1)
    codes = codes.reshape(m, -1, 4)
    packed = codes[:, :, 0] | (codes[:, :, 1] << 2) | (codes[:, :, 2] << 4) | (codes[:, :, 3] << 6)
    with open(prefix + ".bed", "wb") as bed:
        bed.write(bytes([0x6C, 0x1B, 0x01]))
        bed.write(np.ascontiguousarray(packed, dtype=np.uint8).tobytes())
    ids = np.arange(first_id, first_id + m)
    with open(prefix + ".bim", "w") as bim:
        bim.write("".join(f"1\tm{i}\t0\t{j + 1}\tA\tG\n" for j, i in enumerate(ids)))
    with open(prefix + ".fam", "w") as fam:
        fam.write("".join(f"s{i} s{i} 0 0 0 {2 if i < cases else 1}\n" for i in range(cases + controls)))
    if strata is not None:
        with open(prefix + ".strata", "w") as out:
            out.write("".join(f"s{i} s{i} {s}\n" for i, s in enumerate(strata)))
        # the same ancestries as a 0/1 covariate for the regression
        first = strata[0]
        with open(prefix + ".covar", "w") as out:
            out.write("#FID\tIID\tANCESTRY\n")
            out.write("".join(f"s{i}\ts{i}\t{int(s != first)}\n" for i, s in enumerate(strata)))


# ---------------------------------------------------------------- tools
class Tools:
    def __init__(self, scan, plink1, plink2):
        self.scan, self.plink1, self.plink2 = scan, plink1, plink2
        helptext = subprocess.run([scan, "--help"], capture_output=True, text=True)
        helptext = helptext.stdout + helptext.stderr
        self.midp = "--midp" in helptext
        self.strata = "--strata" in helptext
        self.seconds = {}   # wall time per tool run, summed over the run

    def available(self, method, has_strata):
        if method == "tesmora-midp":
            return self.midp
        if method == "tesmora-strata":
            return self.strata and has_strata
        if method == "tesmora-strata-midp":
            return self.strata and self.midp and has_strata
        if method in NEEDS_STRATA:
            return has_strata
        return True

    def run(self, cmd, log, key):
        full = ["nice", "-n", "10"] + cmd
        start = time.time()
        done = subprocess.run(full, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.seconds[key] = self.seconds.get(key, 0.0) + time.time() - start
        if done.returncode != 0:
            raise RuntimeError(f"{' '.join(cmd)} failed ({done.returncode}): {done.stderr.strip()[-2000:]} (log {log})")

    def p_values(self, prefix, methods):
        """Runs every method on the fileset; returns {method: p array} (NaN for NA)."""
        jobs = {}
        plink1 = [self.plink1, "--bfile", prefix, "--allow-no-sex", "--keep-allele-order",
                  "--threads", "1", "--memory", "1500", "--silent"]
        plink2 = [self.plink2, "--bfile", prefix, "--threads", str(THREADS), "--memory", "3000", "--silent"]
        cmds = {}
        if "tesmora" in methods:
            cmds["tesmora"] = [self.scan, "--bfile", prefix, "--threads", str(THREADS), "--quiet",
                               "--out", prefix + ".tesmora.tsv"]
        if "tesmora-midp" in methods:
            cmds["tesmora-midp"] = [self.scan, "--bfile", prefix, "--threads", str(THREADS), "--quiet",
                                    "--midp", "--out", prefix + ".midp.tsv"]
        if "tesmora-strata" in methods:
            cmds["tesmora-strata"] = [self.scan, "--bfile", prefix, "--threads", str(THREADS), "--quiet",
                                      "--strata", prefix + ".strata", "--out", prefix + ".strata.tsv"]
        if "tesmora-strata-midp" in methods:
            cmds["tesmora-strata-midp"] = [self.scan, "--bfile", prefix, "--threads", str(THREADS), "--quiet",
                                           "--strata", prefix + ".strata", "--midp", "--out", prefix + ".smidp.tsv"]
        if "chisq" in methods:
            cmds["chisq"] = plink1 + ["--assoc", "--out", prefix + ".chisq"]
        if "fisher" in methods:
            cmds["fisher"] = plink1 + ["--assoc", "fisher", "--out", prefix + ".fisher"]
        if "trend" in methods or "geno" in methods:
            cmds["model"] = plink1 + ["--model", "--out", prefix + ".model"]
        if "logistic" in methods:
            cmds["logistic"] = plink2 + ["--glm", "firth-fallback", "allow-no-covars", "--out", prefix + ".ff"]
        if "firth" in methods:
            cmds["firth"] = plink2 + ["--glm", "firth", "allow-no-covars", "--out", prefix + ".firth"]
        if "logistic-covar" in methods:
            cmds["logistic-covar"] = plink2 + ["--glm", "firth-fallback", "hide-covar", "--covar", prefix + ".covar",
                                               "--out", prefix + ".fc"]
        # plink1.9's three single-threaded runs side by side, then each
        # multithreaded tool alone: never more than 4 threads of tools at once.
        single = [k for k in ("chisq", "fisher", "model") if k in cmds]
        with concurrent.futures.ThreadPoolExecutor(3) as pool:
            for f in [pool.submit(self.run, cmds[k], prefix, k) for k in single]:
                f.result()
        for k in cmds:
            if k not in single:
                self.run(cmds[k], prefix, k)
        out = {}
        read = dict(delim_whitespace=True, na_values=["NA", "nan", "-nan", "inf"], keep_default_na=False)
        if "tesmora" in cmds:
            out["tesmora"] = pd.read_csv(prefix + ".tesmora.tsv", sep="\t", usecols=["P"])["P"].to_numpy(float)
        if "tesmora-midp" in cmds:
            out["tesmora-midp"] = pd.read_csv(prefix + ".midp.tsv", sep="\t", usecols=["P"])["P"].to_numpy(float)
        if "tesmora-strata" in cmds:
            out["tesmora-strata"] = pd.read_csv(prefix + ".strata.tsv", sep="\t", usecols=["P"])["P"].to_numpy(float)
        if "tesmora-strata-midp" in cmds:
            out["tesmora-strata-midp"] = pd.read_csv(prefix + ".smidp.tsv", sep="\t",
                                                     usecols=["P"])["P"].to_numpy(float)
        if "chisq" in cmds:
            out["chisq"] = pd.read_csv(prefix + ".chisq.assoc", usecols=["P"], **read)["P"].to_numpy(float)
        if "fisher" in cmds:
            out["fisher"] = pd.read_csv(prefix + ".fisher.assoc.fisher", usecols=["P"], **read)["P"].to_numpy(float)
        if "model" in cmds:
            model = pd.read_csv(prefix + ".model.model", usecols=["TEST", "P"], **read)
            for method, test in (("trend", "TREND"), ("geno", "GENO")):
                if method in methods:
                    out[method] = model.loc[model["TEST"] == test, "P"].to_numpy(float)
        for method, name in (("logistic", ".ff.PHENO1.glm.logistic.hybrid"), ("firth", ".firth.PHENO1.glm.firth"),
                             ("logistic-covar", ".fc.PHENO1.glm.logistic.hybrid")):
            if method in cmds:
                out[method] = pd.read_csv(prefix + name, sep="\t", usecols=["P"], na_values=["NA"],
                                          keep_default_na=False)["P"].to_numpy(float)
        return out


# ---------------------------------------------------------------- tallies
class Tally:
    """What one method's p-values over a scenario leave behind: counts at each
    alpha, the -log10 p histogram, markers tested and NA."""

    def __init__(self, alphas):
        self.alphas = alphas
        self.hits = [0] * len(alphas)
        self.hist = np.zeros(HIST_BINS, dtype=np.int64)
        self.tested = 0
        self.na = 0

    def add(self, p):
        ok = ~np.isnan(p)
        self.na += int((~ok).sum())
        p = p[ok]
        self.tested += len(p)
        for i, a in enumerate(self.alphas):
            self.hits[i] += int((p <= a).sum())
        with np.errstate(divide="ignore"):
            lp = -np.log10(np.clip(p, 0.0, 1.0))
        # p = 0 (-log10 p infinite) and everything beyond HIST_TOP share the last bin
        self.hist += np.bincount(np.minimum(lp / HIST_WIDTH, HIST_BINS - 1).astype(np.int64),
                                 minlength=HIST_BINS)

    def lam(self):
        """lambda: the median's 1-d.f. chi-square quantile over the chi-square
        median; the median p read from the histogram's bin (upper edge in p)."""
        if self.tested == 0:
            return float("nan")
        # cumulative from p = 1 downwards (histogram index 0 = largest p)
        cum = np.cumsum(self.hist)
        half = (self.tested + 1) / 2.0
        k = int(np.searchsorted(cum, half))
        p_med = 10.0 ** (-(k + 0.5) * HIST_WIDTH)
        return float(stats.chi2.isf(p_med, 1) / CHI2_MEDIAN)

    def qq_points(self):
        """(expected, observed) -log10 p: for each occupied bin, the rank of its
        smallest-p end among all tested p-values."""
        nz = np.nonzero(self.hist)[0]
        above = np.cumsum(self.hist[::-1])[::-1]   # markers with -log10 p >= bin's lower edge
        ranks = above[nz]
        observed = nz * HIST_WIDTH
        expected = -np.log10((ranks - 0.5) / self.tested)
        return expected, observed

    def as_dict(self):
        """The counts, lambda and the QQ plot's points thinned to one per
        0.005 x 0.005 cell of -log10 p (what the figure can show)."""
        d = dict(tested=self.tested, na=self.na, hits=self.hits, alphas=list(self.alphas), lam=self.lam())
        if self.tested:
            x, y = self.qq_points()
            cells = np.round(x / 0.005).astype(np.int64) * 100_000 + np.round(y / 0.005).astype(np.int64)
            _, first = np.unique(cells, return_index=True)
            first.sort()
            d["qq_expected"] = np.round(x[first], 4).tolist()
            d["qq_observed"] = np.round(y[first], 4).tolist()
        return d


def clopper_pearson(k, n, level=0.95):
    a = (1.0 - level) / 2.0
    lo = 0.0 if k == 0 else stats.beta.ppf(a, k, n - k + 1)
    hi = 1.0 if k == n else stats.beta.ppf(1.0 - a, k + 1, n - k)
    return float(lo), float(hi)


# ---------------------------------------------------------------- running
def run_scenario(sc, tools, work, scale, rng, log, chosen=None):
    strata, make = chunk_maker(sc, rng)
    n = (sc["cases"] + sc["controls"]) if "cases" in sc else sum(a + b for a, b in sc["groups"])
    cases = sc["cases"] if "cases" in sc else sum(a for a, _ in sc["groups"])
    controls = n - cases
    methods = [m for m, _ in METHODS if tools.available(m, strata is not None)
               and (chosen is None or m in chosen)]
    tallies = {m: Tally(ALPHAS) for m in methods}
    target = max(1, int(round(sc["markers"] * scale)))
    # plink2's Firth regression costs milliseconds a marker at 20,000 people
    # and more: where the scenario says so it runs on the first chunks only
    firth_cap = int(round(sc.get("firth_markers", sc["markers"]) * scale))
    seconds_before = dict(tools.seconds)
    chunk = max(1000, CHUNK_GENOTYPES // n)
    done = 0
    dropped = 0
    start = time.time()
    while done < target:
        m = min(chunk, target - done)
        g = make(m)
        # monomorphic markers are what every pipeline drops first: redraw them
        counts = g.sum(axis=1, dtype=np.int64)
        keep = (counts > 0) & (counts < 2 * n)
        dropped += int((~keep).sum())
        g = g[keep]
        if len(g) == 0:
            continue
        prefix = os.path.join(work, f"{sc['name']}")
        write_fileset(prefix, g, cases, controls, done, strata)
        del g
        now = [m for m in methods if m != "firth" or tallies["firth"].tested + tallies["firth"].na < firth_cap]
        for method, p in tools.p_values(prefix, now).items():
            if len(p) != int(keep.sum()):
                raise RuntimeError(f"{method}: {len(p)} rows for {int(keep.sum())} markers in {prefix}")
            tallies[method].add(p)
        for f in os.listdir(work):
            os.remove(os.path.join(work, f))
        done += int(keep.sum())
        log(f"  {sc['name']}: {done:,}/{target:,} markers, {time.time() - start:.0f} s")
    return dict(name=sc["name"], title=sc["title"], people=n, cases=cases, controls=controls,
                markers=done, monomorphic_redrawn=dropped, seconds=time.time() - start,
                tool_seconds={k: v - seconds_before.get(k, 0.0) for k, v in tools.seconds.items()},
                main=bool(sc.get("main")),
                methods={m: t.as_dict() for m, t in tallies.items()})


def run_power(sc, tools, work, scale, rng, log, chosen=None):
    n = sc["cases"] + sc["controls"]
    rows = []
    methods = [m for m, _ in METHODS if tools.available(m, False) and (chosen is None or m in chosen)]
    m = max(10, int(round(sc["markers"] * scale)))
    for odds in sc["odds"]:
        g = power_maker(sc, odds, rng)(m)
        prefix = os.path.join(work, sc["name"])
        write_fileset(prefix, g, sc["cases"], sc["controls"], 0)
        p = tools.p_values(prefix, methods)
        for f in os.listdir(work):
            os.remove(os.path.join(work, f))
        rows.append(dict(odds=odds, markers=m,
                         power={k: dict(hits=int(np.sum(v <= POWER_ALPHA)), tested=int(np.sum(~np.isnan(v))))
                                for k, v in p.items()}))
        log(f"  {sc['name']} OR {odds}: done")
    return dict(name=sc["name"], title=sc["title"], maf=sc["maf"], people=n, cases=sc["cases"],
                controls=sc["controls"], rows=rows)


# ---------------------------------------------------------------- output
COLOURS = {"tesmora": "#000000", "tesmora-midp": "#e377c2", "tesmora-strata": "#999999",
           "tesmora-strata-midp": "#bcbd22",
           "chisq": "#d62728", "fisher": "#ff7f0e", "trend": "#2ca02c", "geno": "#9467bd",
           "logistic": "#1f77b4", "firth": "#17becf", "logistic-covar": "#8c564b"}


def qq_figure(result, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, ax = plt.subplots(figsize=(5.2, 5.2), dpi=120)
    n = result["markers"]
    top = -math.log10(0.5 / n)
    # 95 % band of the i-th smallest of n uniform p-values
    ranks = np.unique(np.round(np.logspace(0, math.log10(n), 300)).astype(int))
    lo = -np.log10(stats.beta.ppf(0.975, ranks, n - ranks + 1))
    hi = -np.log10(stats.beta.ppf(0.025, ranks, n - ranks + 1))
    ax.fill_between(-np.log10((ranks - 0.5) / n), lo, hi, color="#dddddd", lw=0, label="95 % band")
    ax.plot([0, top], [0, top], color="#888888", lw=0.8)
    ymax = top
    for method, _ in METHODS:
        t = result["methods"].get(method)
        if not t or not t["tested"]:
            continue
        x, y = np.array(t["qq_expected"]), np.array(t["qq_observed"])
        # tesmora's points drawn over the others', which often coincide with them
        ax.plot(x, y, ".", ms=2.5, color=COLOURS[method], label=f"{LABEL[method]} (λ {t['lam']:.3f})",
                zorder=3 if method.startswith("tesmora") else 2)
        ymax = max(ymax, float(y.max()) if len(y) else 0)
    ax.set_xlim(0, top * 1.03)
    ax.set_ylim(0, min(ymax, 3 * top) * 1.05)
    ax.set_xlabel("expected −log10 p")
    ax.set_ylabel("observed −log10 p")
    ax.set_title(f"{result['title']}: {n:,} null markers", fontsize=10)
    ax.legend(fontsize=6.5, loc="upper left", markerscale=3, frameon=False)
    fig.tight_layout()
    fig.savefig(path + ".tmp.png")
    plt.close(fig)
    os.replace(path + ".tmp.png", path)


def ratio_cell(hits, tested, alpha):
    if tested == 0:
        return "—"
    lo, hi = clopper_pearson(hits, tested)
    return f"{hits / tested / alpha:.2f} ({lo / alpha:.2f}–{hi / alpha:.2f})"


def scenario_line(r):
    sc = r["scenario"]
    if sc["kind"] == "mac":
        what = f"MAC {sc['mac'][0]}–{sc['mac'][1]}, uniform"
    else:
        what = ("MAF log-uniform " if sc.get("logmaf") else "MAF uniform ") + f"{sc['maf'][0]}–{sc['maf'][1]}"
        if sc.get("F"):
            what += f", F = {sc['F']}"
        if sc["kind"] == "ancestry":
            what += f", F_ST {sc['fst']} between the ancestries"
    if sc["kind"] == "ancestry":
        cc = " + ".join(f"{a:,} : {b:,}" for a, b in sc["groups"])
    else:
        cc = f"{r['cases']:,} : {r['controls']:,}"
    firth = r["methods"].get("firth")
    note = ""
    if firth and firth["tested"] + firth["na"] < r["markers"]:
        note = f" (Firth: the first {firth['tested'] + firth['na']:,})"
    return f"| {r['name']} | {sc['title']} | {cc} | {r['markers']:,}{note} | {what} |"


def markdown(data):
    """The results block of docs/calibration.md, from the run's JSON."""
    results, power = data["null"], data["power"]
    unavailable = []
    if not data["midp_available"]:
        unavailable.append("`tesmora-scan --midp`")
    if not data["strata_available"]:
        unavailable.append("`tesmora-scan --strata`")
    ran = [m for m, _ in METHODS if any(m in r["methods"] for r in results)]
    lines = []
    w = lines.append
    w(f"<!-- written by scripts/calibration.py (seed {data['seed']}, scale {data['scale']}); "
      "edit the script, not this block -->")
    w("")
    if unavailable:
        them = "them" if len(unavailable) > 1 else "it"
        w(" and ".join(unavailable) + f": not available in this build (the script runs {them} when "
          "`tesmora-scan --help` lists the flag).")
        w("")
    w("| scenario | what | cases : controls | markers | allele frequencies |")
    w("|---|---|---|---|---|")
    for r in results:
        w(scenario_line(r))
    w("")
    head = "| scenario | " + " | ".join(LABEL[m] for m in ran) + " |"
    rule = "|---|" + "---|" * len(ran)
    for ai, alpha in enumerate(ALPHAS):
        rows = [r for r in results if alpha >= 1e-5 or r["markers"] >= 1_000_000]
        if not rows:
            continue
        w(f"#### Empirical rate / α at α = {alpha:g}, with its 95 % Clopper-Pearson interval")
        w("")
        w(head)
        w(rule)
        for r in rows:
            cells = [ratio_cell(r["methods"][m]["hits"][ai], r["methods"][m]["tested"], alpha)
                     if m in r["methods"] else "—" for m in ran]
            w(f"| {r['name']} | " + " | ".join(cells) + " |")
        w("")
    w("#### λ, and the share of markers with a p-value where some had none (NA)")
    w("")
    w(head)
    w(rule)
    for r in results:
        cells = []
        for m in ran:
            t = r["methods"].get(m)
            if t is None:
                cells.append("—")
                continue
            if t["tested"] == 0:
                cells.append("no p-value")
                continue
            cell = f"{t['lam']:.3f}"
            if t["na"]:
                cell += f" ({100 * t['tested'] / (t['tested'] + t['na']):.1f} %)"
            cells.append(cell)
        w(f"| {r['name']} | " + " | ".join(cells) + " |")
    w("")
    if power:
        pran = [m for m, _ in METHODS if any(m in row["power"] for pw in power for row in pw["rows"])]
        w(f"#### Power at α = {POWER_ALPHA:g}: share of markers with p ≤ α (HWE, log-additive odds ratio per allele)")
        w("")
        w("| MAF, OR | " + " | ".join(LABEL[m] for m in pran) + " |")
        w("|---|" + "---|" * len(pran))
        for pw in power:
            for row in pw["rows"]:
                cells = []
                for m in pran:
                    v = row["power"].get(m)
                    cells.append("—" if v is None else f"{v['hits'] / row['markers']:.3f}")
                w(f"| {pw['maf']}, {row['odds']} | " + " | ".join(cells) + " |")
        w("")
        w(f"{power[0]['cases']:,} cases and {power[0]['controls']:,} controls, "
          f"{power[0]['rows'][0]['markers']:,} markers per row.")
        w("")
    tool = {}
    for r in results:
        for k, v in r.get("tool_seconds", {}).items():
            tool[k] = tool.get(k, 0.0) + v
    w(f"The run took {data['seconds'] / 60:.1f} min of wall time; the tools' share: "
      + ", ".join(f"{k} {v / 60:.1f} min" for k, v in sorted(tool.items(), key=lambda kv: -kv[1])) + ".")
    for run in data.get("method_runs", []):
        w("")
        w(", ".join(LABEL[m] for m in run["methods"]) + f": from a second run of {run['seconds'] / 60:.1f} min "
          f"(`--methods tesmora,{','.join(run['methods'])}`) that drew the same markers again; its "
          "tesmora-scan rows equal the ones above in every count and QQ point.")
    return "\n".join(lines) + "\n"


class NotTheSameMarkers(Exception):
    pass


def merge(old, new, chosen):
    """Folds the CHOSEN methods of a --methods run (NEW) into the full run's
    results (OLD). Both runs drew from one seeded generator, so the markers are
    the same only if every draw was the same; tesmora's rows (counts, lambda
    and every QQ point) equal in both show it, as a different marker anywhere
    would move at least the histogram."""
    if (old["seed"], old["scale"]) != (new["seed"], new["scale"]):
        raise NotTheSameMarkers(f"seed and scale {new['seed']}, {new['scale']} differ from the results' "
                                f"{old['seed']}, {old['scale']}")
    for what in ("null", "power"):
        a, b = [r["name"] for r in old[what]], [r["name"] for r in new[what]]
        if a != b:
            raise NotTheSameMarkers(f"scenarios {','.join(b)} are not the results' {','.join(a)} (--only)")
    # the JSON's numbers as they read back, so that floats compare as stored
    new = json.loads(json.dumps(new))
    for ro, rn in zip(old["null"], new["null"]):
        for key in ("markers", "monomorphic_redrawn"):
            if ro[key] != rn[key]:
                raise NotTheSameMarkers(f"{ro['name']}: {key} {rn[key]} where the results have {ro[key]}")
        if ro["methods"]["tesmora"] != rn["methods"]["tesmora"]:
            raise NotTheSameMarkers(f"{ro['name']}: tesmora's rows differ from the results'")
    for po, pn in zip(old["power"], new["power"]):
        for row_o, row_n in zip(po["rows"], pn["rows"]):
            if (row_o["odds"], row_o["markers"], row_o["power"]["tesmora"]) != \
                    (row_n["odds"], row_n["markers"], row_n["power"]["tesmora"]):
                raise NotTheSameMarkers(f"{po['name']} OR {row_o['odds']}: tesmora's power differs")
    added = [m for m in chosen if m != "tesmora"]
    for ro, rn in zip(old["null"], new["null"]):
        for m in added:
            if m in rn["methods"]:
                ro["methods"][m] = rn["methods"][m]
        for k, v in rn["tool_seconds"].items():
            if k != "tesmora":
                ro["tool_seconds"][k] = v
    for po, pn in zip(old["power"], new["power"]):
        for row_o, row_n in zip(po["rows"], pn["rows"]):
            for m in added:
                if m in row_n["power"]:
                    row_o["power"][m] = row_n["power"][m]
    old["midp_available"] = old["midp_available"] or ("tesmora-midp" in added and new["midp_available"])
    old["strata_available"] = old["strata_available"] or ("tesmora-strata" in added and new["strata_available"])
    runs = [r for r in old.get("method_runs", []) if set(r["methods"]) != set(added)]
    old["method_runs"] = runs + [dict(methods=added, seconds=new["seconds"])]
    return old


BEGIN = "<!-- calibration results begin -->"
END = "<!-- calibration results end -->"


def render(data, out):
    """Figures into OUT/img and the results block into OUT/calibration.md
    (between its markers; a file without them gets the block alone)."""
    os.makedirs(os.path.join(out, "img"), exist_ok=True)
    for r in data["null"]:
        qq_figure(r, os.path.join(out, "img", f"calibration-{r['name']}.png"))
    block = markdown(data)
    doc = os.path.join(out, "calibration.md")
    text = open(doc).read() if os.path.exists(doc) else f"{BEGIN}\n{END}\n"
    if BEGIN not in text or END not in text:
        sys.exit(f"calibration.py: {doc} has no '{BEGIN}' ... '{END}' block to replace")
    head, rest = text.split(BEGIN, 1)
    _, tail = rest.split(END, 1)
    with open(doc + ".tmp", "w") as f:
        f.write(head + BEGIN + "\n" + block + END + tail)
    os.replace(doc + ".tmp", doc)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--scan", default="build-scan/scan/tesmora-scan")
    ap.add_argument("--plink1", default="plink1.9")
    ap.add_argument("--plink2", default="plink2")
    ap.add_argument("--out", default="docs", help="directory of calibration.md, its JSON and img/")
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--only", default="", help="comma-separated scenario names (null and power)")
    ap.add_argument("--seed", type=int, default=20270102)
    ap.add_argument("--work", default=None, help="directory for the chunks' filesets (default: a temporary one)")
    ap.add_argument("--methods", default="",
                    help="comma-separated methods to run (with tesmora) and merge into OUT's results")
    ap.add_argument("--render", action="store_true",
                    help="only redraw the figures and tables from OUT/calibration-results.json")
    args = ap.parse_args()
    results_json = os.path.join(args.out, "calibration-results.json")
    if args.render:
        with open(results_json) as f:
            render(json.load(f), args.out)
        return
    for tool in (args.scan, args.plink1, args.plink2):
        if shutil.which(tool) is None:
            sys.exit(f"calibration.py: {tool} not found")
    tools = Tools(args.scan, args.plink1, args.plink2)
    only = set(filter(None, args.only.split(",")))
    chosen = None
    if args.methods:
        chosen = set(filter(None, args.methods.split(","))) | {"tesmora"}
        unknown = sorted(chosen - set(LABEL))
        if unknown:
            sys.exit(f"calibration.py: --methods: unknown {','.join(unknown)} (one of {','.join(LABEL)})")
        for m in sorted(chosen):
            if m not in NEEDS_STRATA and not tools.available(m, False):
                sys.exit(f"calibration.py: --methods {m}: {args.scan} --help does not list its flag")
        if not os.path.exists(results_json):
            sys.exit(f"calibration.py: --methods merges into {results_json}, which does not exist")
        with open(results_json) as f:
            previous = json.load(f)
    rng = np.random.default_rng(args.seed)
    os.makedirs(args.out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="calibration.", dir=args.work)

    def log(text):
        print(text, file=sys.stderr, flush=True)

    results, power = [], []
    start = time.time()
    data = dict(seed=args.seed, scale=args.scale, seconds=0.0,
                midp_available=tools.midp, strata_available=tools.strata, null=results, power=power)

    def save(path):
        data["seconds"] = time.time() - start
        with open(path + ".tmp", "w") as f:
            json.dump(data, f)
            f.write("\n")
        os.replace(path + ".tmp", path)

    # each finished scenario is saved beside the results, so a run that
    # stops keeps what it measured
    partial = results_json + ".partial"
    try:
        for sc in SCENARIOS:
            if only and sc["name"] not in only:
                continue
            log(f"{sc['name']}: {sc['title']}")
            result = run_scenario(sc, tools, work, args.scale, rng, log, chosen)
            result["scenario"] = sc
            results.append(result)
            save(partial)
        for sc in POWER:
            if only and sc["name"] not in only:
                continue
            log(f"{sc['name']}: power")
            power.append(run_power(sc, tools, work, args.scale, rng, log, chosen))
            save(partial)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if chosen is not None:
        data["seconds"] = time.time() - start
        try:
            merged = merge(previous, data, chosen)
        except NotTheSameMarkers as e:
            sys.exit(f"calibration.py: --methods: not merged into {results_json}: {e} "
                     f"(this run's results: {partial})")
        data.clear()
        data.update(merged)
        with open(results_json + ".tmp", "w") as f:
            json.dump(data, f)
            f.write("\n")
        os.replace(results_json + ".tmp", results_json)
    else:
        save(results_json)
    os.remove(partial)
    render(data, args.out)
    log("tool seconds: " + ", ".join(f"{k} {v:.0f}" for k, v in tools.seconds.items()))
    log(f"calibration: {len(results)} null scenarios, {len(power)} power sets, {(time.time() - start) / 60:.1f} min")


if __name__ == "__main__":
    main()
