"""scripts/calibration.py: the filesets it writes, the intervals and tallies
it reports, the genotype models it draws from, and a tiny run end to end.

TESMORA_SCAN, TESMORA_PLINK (plink1.9) and TESMORA_PLINK2 name the tools."""

import importlib.util
import json
import os
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest
from scipy import stats

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(ROOT, "scripts", "calibration.py")
SCAN = os.environ["TESMORA_SCAN"]
PLINK1 = os.environ["TESMORA_PLINK"]
PLINK2 = os.environ["TESMORA_PLINK2"]

spec = importlib.util.spec_from_file_location("calibration", SCRIPT)
calibration = importlib.util.module_from_spec(spec)
spec.loader.exec_module(calibration)


@pytest.mark.parametrize("genotypes, cases", [
    ([[2, 1, 0, 0, 1, 2, 2]], 3),                    # 7 people: a partly filled last byte
    ([[0, 0, 0, 0], [2, 2, 2, 2], [1, 0, 2, 1]], 2),  # 4 people: whole bytes
    ([[1, 2], [2, 0], [0, 1]], 1),                    # 2 people: one byte, half empty
    ([[0, 1, 2, 1, 0, 1, 2, 2, 1]], 4),
])
def test_fileset_counts_read_back_by_the_scan(tmp_path, genotypes, cases):
    g = np.array(genotypes, dtype=np.int8)
    prefix = str(tmp_path / "set")
    calibration.write_fileset(prefix, g, cases, g.shape[1] - cases, 0)
    out = tmp_path / "scan.tsv"
    subprocess.run([SCAN, "--bfile", prefix, "--quiet", "--out", str(out)], check=True)
    rows = pd.read_csv(out, sep="\t")
    assert len(rows) == len(g)
    for j, row in rows.iterrows():
        case, ctrl = g[j, :cases], g[j, cases:]
        # A1 is the .bim's fifth column: its copies are what g counts
        expected = [int((case == 2).sum()), int((case == 1).sum()), int((case == 0).sum()),
                    int((ctrl == 2).sum()), int((ctrl == 1).sum()), int((ctrl == 0).sum())]
        got = [int(row[c]) for c in ("CASE_A1A1", "CASE_A1A2", "CASE_A2A2",
                                     "CTRL_A1A1", "CTRL_A1A2", "CTRL_A2A2")]
        assert got == expected, (j, got, expected)
        assert (row["CASE_MISSING"], row["CTRL_MISSING"]) == (0, 0)


@pytest.mark.parametrize("k, n, lo, hi", [
    (0, 10, 0.0, 0.30850),
    (5, 10, 0.18709, 0.81291),
    (10, 10, 0.69150, 1.0),
    (1, 1000, 0.0000253, 0.0055589),
])
def test_clopper_pearson(k, n, lo, hi):
    got = calibration.clopper_pearson(k, n)
    assert got == pytest.approx((lo, hi), abs=5e-6)


@pytest.mark.parametrize("inflation", [0.9, 1.0, 1.3])
def test_tally_counts_na_hits_and_lambda(inflation):
    u = (np.arange(200_000) + 0.5) / 200_000
    p = stats.chi2.sf(inflation * stats.chi2.isf(u, 1), 1)
    p = np.concatenate([p, [np.nan, np.nan, 0.0]])
    tally = calibration.Tally((1e-2, 1e-4))
    tally.add(p[:1000])
    tally.add(p[1000:])
    assert (tally.tested, tally.na) == (200_001, 2)
    assert tally.hits == [int(np.sum(p <= 1e-2)), int(np.sum(p <= 1e-4))]
    assert tally.lam() == pytest.approx(inflation, rel=2e-3)
    x, y = tally.qq_points()
    assert np.all(np.diff(x) >= 0) and np.all(np.diff(y) > 0)


@pytest.mark.parametrize("p, F", [(0.3, 0.0), (0.3, 0.2), (0.05, 0.1), (0.5, 0.05)])
def test_inbred_genotype_frequencies(p, F):
    rng = np.random.default_rng(1)
    g = calibration.hwe_genotypes(rng, np.full(50, p), F, 4000)
    observed = np.array([(g == 2).mean(), (g == 1).mean(), (g == 0).mean()])
    q = 1 - p
    expected = np.array([p * p + F * p * q, 2 * p * q * (1 - F), q * q + F * p * q])
    # 200,000 genotypes: a binomial share's standard error is below 0.0012
    assert observed == pytest.approx(expected, abs=0.005)


@pytest.mark.parametrize("lo, hi", [(1, 5), (6, 20), (21, 100)])
def test_minor_allele_counts_in_range(lo, hi):
    g = calibration.mac_genotypes(np.random.default_rng(2), lo, hi, 300)(2000)
    mac = g.sum(axis=1)
    assert mac.min() >= lo and mac.max() <= hi
    assert len(np.unique(mac)) == hi - lo + 1   # every count in the range is drawn
    assert g.max() <= 2


def test_tiny_run_end_to_end(tmp_path):
    out = tmp_path / "docs"
    out.mkdir()
    (out / "calibration.md").write_text("# before\n\n<!-- calibration results begin -->\nold\n"
                                        "<!-- calibration results end -->\n\nafter\n")
    subprocess.run([sys.executable, SCRIPT, "--scan", SCAN, "--plink1", PLINK1, "--plink2", PLINK2,
                    "--out", str(out), "--work", str(tmp_path), "--scale", "0.001",
                    "--only", "F0.2,mac6-20,ancestry,power-maf0.3"], check=True)
    doc = (out / "calibration.md").read_text()
    assert doc.startswith("# before\n") and doc.endswith("\nafter\n") and "\nold\n" not in doc
    data = json.loads((out / "calibration-results.json").read_text())
    assert [r["name"] for r in data["null"]] == ["F0.2", "mac6-20", "ancestry"]
    helptext = subprocess.run([SCAN, "--help"], capture_output=True, text=True).stdout
    assert data["midp_available"] == ("--midp" in helptext)
    assert ("`tesmora-scan --midp`" in doc and "not available in this build" in doc) == (not data["midp_available"])
    for r in data["null"]:
        assert f"| {r['name']} |" in doc
        assert (out / "img" / f"calibration-{r['name']}.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
        assert r["markers"] == round(r["scenario"]["markers"] * 0.001)
        for method, t in r["methods"].items():
            assert t["tested"] + t["na"] == r["markers"], method
            assert t["hits"] == sorted(t["hits"], reverse=True), method   # alphas decrease
            if method in ("tesmora", "chisq", "fisher", "trend"):
                assert t["na"] == 0, method
    # confounded by ancestry, every pooled test rejects far more than 1 %;
    # those within the ancestries do not (the draw is seeded: no chance here)
    within = {"tesmora-strata", "tesmora-strata-midp", "logistic-covar"}
    ancestry = data["null"][2]["methods"]
    assert all(t["hits"][0] / t["tested"] > 0.02 for m, t in ancestry.items() if m != "geno" and m not in within)
    if data["strata_available"]:
        assert within <= set(ancestry)
        for m in within:
            assert ancestry[m]["na"] == 0 and ancestry[m]["hits"][0] / ancestry[m]["tested"] < 0.02, m
    assert data["power"][0]["rows"][0]["markers"] == 10
    assert "| 0.3, 1.3 |" in doc


def tiny_run(tmp_path, out, *extra):
    return subprocess.run([sys.executable, SCRIPT, "--scan", SCAN, "--plink1", PLINK1, "--plink2", PLINK2,
                           "--out", str(out), "--work", str(tmp_path), "--scale", "0.001",
                           "--only", "mac6-20,ancestry,power-maf0.3", *extra],
                          capture_output=True, text=True)


def test_methods_run_merges_the_same_rows_back(tmp_path):
    out = tmp_path / "docs"
    out.mkdir()
    assert tiny_run(tmp_path, out).returncode == 0
    results = out / "calibration-results.json"
    full = json.loads(results.read_text())
    # the results as a build without --midp leaves them
    older = json.loads(results.read_text())
    older["midp_available"] = False
    for r in older["null"]:
        del r["methods"]["tesmora-midp"]
        del r["tool_seconds"]["tesmora-midp"]
    for pw in older["power"]:
        for row in pw["rows"]:
            del row["power"]["tesmora-midp"]
    results.write_text(json.dumps(older))
    done = tiny_run(tmp_path, out, "--methods", "tesmora-midp")
    assert done.returncode == 0, done.stderr
    merged = json.loads(results.read_text())
    assert merged["midp_available"] and merged["method_runs"][0]["methods"] == ["tesmora-midp"]
    for rf, rm in zip(full["null"], merged["null"]):
        assert rm["methods"] == rf["methods"], rf["name"]
    assert [pw["rows"] for pw in merged["power"]] == [pw["rows"] for pw in full["power"]]
    doc = (out / "calibration.md").read_text()
    assert "not available in this build" not in doc or "`tesmora-scan --midp`" not in doc
    assert "drew the same markers again" in doc
    # other markers (another seed, or other scenarios drawn before them) are refused
    # and leave the results as they were
    before = results.read_text()
    for extra in (["--seed", "7"], ["--only", "ancestry,power-maf0.3"]):
        refused = tiny_run(tmp_path, out, "--methods", "tesmora-midp", *extra)
        assert refused.returncode != 0 and "not merged" in refused.stderr, extra
        assert results.read_text() == before


def test_merge_refuses_other_markers():
    """A change anywhere in tesmora's rows (a count, a QQ point, a power count)
    means other markers were drawn."""
    def results():
        t = dict(tested=1000, na=0, hits=[10, 0, 0], alphas=[1e-2, 1e-4, 1e-6], lam=0.95,
                 qq_expected=[0.1, 0.5, 3.0], qq_observed=[0.1, 0.4, 2.5])
        null = [dict(name="x", markers=1000, monomorphic_redrawn=3, tool_seconds={"tesmora": 1.0},
                     methods={"tesmora": t, "tesmora-midp": dict(t, hits=[11, 0, 0])})]
        power = [dict(name="pw", rows=[dict(odds=1.5, markers=10, power={
            "tesmora": dict(hits=4, tested=10), "tesmora-midp": dict(hits=5, tested=10)})])]
        return dict(seed=1, scale=1.0, seconds=60.0, midp_available=True, strata_available=False,
                    null=null, power=power)

    def qq(d):
        d["null"][0]["methods"]["tesmora"]["qq_observed"][2] = 2.5002

    def hits(d):
        d["null"][0]["methods"]["tesmora"]["hits"][0] = 9

    def redrawn(d):
        d["null"][0]["monomorphic_redrawn"] = 4

    def power(d):
        d["power"][0]["rows"][0]["power"]["tesmora"]["hits"] = 3

    for change in (qq, hits, redrawn, power):
        new = results()
        change(new)
        with pytest.raises(calibration.NotTheSameMarkers):
            calibration.merge(results(), new, {"tesmora", "tesmora-midp"})
    old = results()
    del old["null"][0]["methods"]["tesmora-midp"]
    merged = calibration.merge(old, results(), {"tesmora", "tesmora-midp"})
    assert merged["null"][0]["methods"]["tesmora-midp"]["hits"] == [11, 0, 0]
    assert merged["power"][0]["rows"][0]["power"]["tesmora-midp"] == dict(hits=5, tested=10)
