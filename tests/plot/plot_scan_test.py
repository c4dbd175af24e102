"""tesmora-plot on a real scan: a plink1.9 --simulate fileset with real effects
on several chromosomes, scanned by tesmora-scan, drawn by the command and by
the Python API; and the picture blocks of docs/scan.md (tesmora-plot,
Python, and R through qqman) run as written.

Run under the virtual environment that holds the installed package, with
TESMORA_SCAN, TESMORA_PLINK, TESMORA_DOC (docs/scan.md) and TESMORA_PLOT_WORK
(a scratch directory) set.
"""

import csv
import math
import os
import re
import shutil
import statistics
import struct
import subprocess
import sys

import numpy
import pytest

import matplotlib

matplotlib.use("Agg")
from tesmora import plot  # noqa: E402

SECTION = "## Pictures of a scan"
CHROMOSOMES = ["1", "2", "3", "10", "22", "X"]
THRESHOLD, SUGGESTIVE = 1e-6, 1e-4


def environment(name):
    value = os.environ.get(name)
    if not value:
        pytest.fail("%s is not set" % name)
    return value


@pytest.fixture(scope="module", autouse=True)
def commands_of_this_environment():
    """tesmora-plot is the one installed beside this interpreter."""
    os.environ["PATH"] = os.path.dirname(sys.executable) + os.pathsep + os.environ["PATH"]


@pytest.fixture(scope="module")
def work():
    path = environment("TESMORA_PLOT_WORK")
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


@pytest.fixture(scope="module")
def scan(work):
    """The scan's output path, its rows, and its summary line."""
    plink, scanner = environment("TESMORA_PLINK"), environment("TESMORA_SCAN")
    model = os.path.join(work, "model.txt")
    with open(model, "w") as f:
        f.write("6 effect 0.2 0.5 2.0 mult\n3994 null 0.05 0.5 1 1\n")
    raw, fileset = os.path.join(work, "raw"), os.path.join(work, "study")
    subprocess.run([plink, "--simulate", model, "--simulate-ncases", "600", "--simulate-ncontrols",
                    "600", "--seed", "3", "--make-bed", "--out", raw], check=True,
                   stdout=subprocess.DEVNULL)
    # Variants spread over the chromosomes at random places; plink sorts them.
    rng = numpy.random.default_rng(8)
    with open(raw + ".bim") as f:
        rows = [line.split("\t") for line in f.read().splitlines()]
    for row in rows:
        row[0] = CHROMOSOMES[int(rng.integers(len(CHROMOSOMES)))]
        row[3] = str(int(rng.integers(1, 150_000_000)))
    with open(raw + ".bim", "w") as f:
        f.writelines("\t".join(row) + "\n" for row in rows)
    subprocess.run([plink, "--bfile", raw, "--make-bed", "--out", fileset], check=True,
                   stdout=subprocess.DEVNULL)
    out = os.path.join(work, "study.tsv")
    result = subprocess.run([scanner, "--bfile", fileset, "--out", out], stderr=subprocess.PIPE,
                            text=True, check=True)
    with open(out) as f:
        table = list(csv.DictReader(f, delimiter="\t"))
    return out, table, result.stderr


def independent_lambda(p_values):
    quantiles = sorted(statistics.NormalDist().inv_cdf(p / 2) ** 2 for p in p_values)
    return statistics.median(quantiles) / 0.4549364


def image_size(path):
    with open(path, "rb") as f:
        head = f.read(32)
    if head.startswith(b"\x89PNG\r\n\x1a\n") and head[12:16] == b"IHDR":
        return "png", struct.unpack(">II", head[16:24])
    if head.startswith(b"%PDF-"):
        box = re.search(rb"/MediaBox \[ *0 0 ([\d.]+) ([\d.]+) *\]", open(path, "rb").read())
        return "pdf", tuple(round(float(v)) for v in box.groups())
    text = open(path, encoding="utf-8", errors="replace").read(2000)
    match = re.search(r'<svg [^>]*width="([\d.]+)pt" height="([\d.]+)pt"', text)
    return ("svg", tuple(round(float(v)) for v in match.groups())) if match else (None, None)


def test_the_command_writes_both_pictures(scan, work):
    path, rows, summary = scan
    for form, expected in (("png", [(600, 240), (300, 300)]), ("svg", [(432, 173), (216, 216)]),
                           ("pdf", [(432, 173), (216, 216)])):
        prefix = os.path.join(work, "pictures-%s" % form)
        result = subprocess.run(["tesmora-plot", path, "--out", prefix, "--format", form, "--width",
                                 "6", "--dpi", "100", "--label", "3", "--title", "Simulated study"],
                                stderr=subprocess.PIPE, text=True)
        assert result.returncode == 0, result.stderr
        assert "%d variants plotted, 0 NA left out" % len(rows) in result.stderr
        sizes = [image_size("%s.%s.%s" % (prefix, kind, form)) for kind in ("manhattan", "qq")]
        assert sizes == [(form, size) for size in expected]
    assert not [name for name in os.listdir(work) if ".tmp." in name]


def test_several_traits_files_in_one_call(scan, work):
    """A scan of two traits in one pass, its two files drawn in one call:
    a pair of pictures each, with each file's own lambda."""
    fileset = os.path.join(work, "study")
    pheno = os.path.join(work, "traits.txt")
    rng = numpy.random.default_rng(27)
    with open(fileset + ".fam") as f, open(pheno, "w") as out:
        out.write("FID\tIID\tFIRST\tSECOND\n")
        for line in f:
            fid, iid, *_, phenotype = line.split()
            out.write("%s\t%s\t%s\t%d\n" % (fid, iid, phenotype, rng.integers(1, 3)))
    subprocess.run([environment("TESMORA_SCAN"), "--bfile", fileset, "--pheno", pheno, "--all-pheno",
                    "--out", os.path.join(work, "traits.tsv"), "--quiet"], check=True)
    inputs = [os.path.join(work, "traits.%s.tsv" % name) for name in ("FIRST", "SECOND")]
    result = subprocess.run(["tesmora-plot"] + inputs + ["--dpi", "50"], stderr=subprocess.PIPE, text=True)
    assert result.returncode == 0, result.stderr
    lines = result.stderr.splitlines()
    assert len(lines) == 2
    for path, line in zip(inputs, lines):
        with open(path) as f:
            p_values = [float(row["P"]) for row in csv.DictReader(f, delimiter="\t")]
        assert "lambda %.3f" % independent_lambda(p_values) in line
        for kind in ("manhattan", "qq"):
            assert image_size("%s.%s.png" % (path[:-4], kind))[0] == "png"
    result = subprocess.run(["tesmora-plot"] + inputs + ["--out", os.path.join(work, "both")],
                            stderr=subprocess.PIPE, text=True)
    assert result.returncode == 2 and "--out names the pictures of one input" in result.stderr


def test_the_plotted_data(scan):
    path, rows, summary = scan
    p = numpy.array([float(row["P"]) for row in rows])
    kept = plot.manhattan(path, threshold=THRESHOLD, suggestive=SUGGESTIVE, label=3,
                          figsize=(6, 2.4), dpi=100)
    full = plot.manhattan(path, threshold=THRESHOLD, suggestive=SUGGESTIVE, thin=False,
                          figsize=(6, 2.4), dpi=100)

    def points(ax):
        return {c.get_gid(): numpy.asarray(c.get_offsets()) for c in ax.collections
                if c.get_gid() in ("chromosomes-odd", "chromosomes-even")}

    drawn, every = points(kept), points(full)
    # Unthinned: one point per variant, at its LOG10_P, which is -log10 P.
    log10 = numpy.array([float(row["LOG10_P"]) for row in rows])
    assert log10 == pytest.approx(-numpy.log10(p), rel=1e-11, abs=1e-13)
    assert sorted(numpy.concatenate(list(every.values()))[:, 1].tolist()) == sorted(log10.tolist())
    for gid in every:
        strong = every[gid][every[gid][:, 1] >= 2]
        weak = every[gid][every[gid][:, 1] < 2]
        cells = {tuple(c) for c in numpy.floor(kept.transData.transform(weak)).astype(int).tolist()}
        # Thinned: every variant with P <= 0.01 exactly, and one per pixel of the rest.
        assert sorted(map(tuple, drawn[gid][drawn[gid][:, 1] >= 2].tolist())) == \
            sorted(map(tuple, strong.tolist()))
        assert len(drawn[gid][drawn[gid][:, 1] < 2]) == len(cells)
    # The six real effects are the strongest, drawn, and the three strongest named.
    by_strength = sorted(rows, key=lambda row: float(row["P"]))
    assert {row["ID"] for row in by_strength[:6]} == {"effect_%d" % i for i in range(6)}
    heights = set(numpy.concatenate(list(drawn.values()))[:, 1].tolist())
    assert all(float(row["LOG10_P"]) in heights for row in by_strength[:6])
    labels = sorted(t.get_text() for t in kept.texts if t.get_gid() == "hit-label")
    assert labels == sorted(row["ID"] for row in by_strength[:3])
    assert [tick.get_text() for tick in kept.get_xticklabels()] == CHROMOSOMES
    lines = {line.get_gid(): line.get_ydata()[0] for line in kept.lines}
    assert lines == pytest.approx({"genome-wide": 6.0, "suggestive": 4.0})

    qq = plot.qq(path, figsize=(3, 3), dpi=100)
    shown = [t.get_text() for t in qq.texts if t.get_gid() == "lambda"][0]
    lam = float(re.match(r"λ = (\d+\.\d{3})\n", shown).group(1))
    # The scan's summary and the P column give the same lambda.
    printed = re.search(r"lambda (\d+\.\d+)", summary)
    assert printed, summary
    assert lam == float(printed.group(1))
    assert lam == round(independent_lambda(p), 3)
    observed = [c for c in qq.collections if c.get_gid() == "observed"][0]
    assert numpy.asarray(observed.get_offsets())[:, 1].max() == pytest.approx(-math.log10(p.min()))


def documented_blocks():
    text = open(environment("TESMORA_DOC")).read()
    start = text.index(SECTION)
    end = text.find("\n## ", start + len(SECTION))
    return re.findall(r"^```(\w+)\n(.*?)^```$", text[start:end], flags=re.S | re.M)


def test_the_documented_blocks(scan, work):
    """Every block of the section, in a directory whose study.tsv is the scan."""
    blocks = documented_blocks()
    assert sorted({lang for lang, _ in blocks}) == ["python", "r", "sh"]
    where = os.path.join(work, "documented")
    os.makedirs(where)
    shutil.copy(scan[0], os.path.join(where, "study.tsv"))
    for lang, code in blocks:
        command = {"sh": ["bash", "-euo", "pipefail", "-c", code], "python": [sys.executable, "-c", code],
                   "r": ["Rscript", "--vanilla", "-e", code]}[lang]
        result = subprocess.run(command, cwd=where, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True, timeout=300)
        assert result.returncode == 0, "%s block failed:\n%s\n%s" % (lang, code, result.stdout[-3000:])
    for name in ("study.manhattan.png", "study.qq.png", "study.both.png", "study.qqman-manhattan.png",
                 "study.qqman-qq.png"):
        kind, size = image_size(os.path.join(where, name))
        assert kind == "png" and min(size) >= 300, name
