"""tesmora.plot and tesmora-plot on small hand-made scan outputs: reading by
column name, bad input, chromosome order, thinning, lambda, the QQ band,
bounds and labels."""

import gzip
import math
import os
import subprocess
import sys

import numpy
import pytest

if os.environ.get("CI") == "true":
    import matplotlib  # noqa: F401  (CI installs it: a missing one is a failure)
else:
    pytest.importorskip("matplotlib")
import matplotlib

matplotlib.use("Agg")

from tesmora import plot  # noqa: E402
from tesmora.scan_table import ScanFileError, read_scan  # noqa: E402

SCAN_HEADER = ("#CHROM\tPOS\tID\tA1\tA2\tCASE_A1A1\tCASE_A1A2\tCASE_A2A2\tCTRL_A1A1\tCTRL_A1A2"
               "\tCTRL_A2A2\tMISSING\tA1_CASE_FREQ\tA1_CTRL_FREQ\tOR\tP")


def scan_text(rows):
    """A scan's output with the frequency and odds-ratio columns before P."""
    lines = [SCAN_HEADER]
    for chrom, pos, name, p in rows:
        lines.append("%s\t%d\t%s\tA\tG\t1\t2\t3\t4\t5\t6\t0\t0.3\t0.2\tNA\t%s" % (chrom, pos, name, p))
    return "\n".join(lines) + "\n"


def write(path, text, compress=False):
    data = text.encode()
    if compress:  # two gzip members, as bgzip writes blocks
        half = len(data) // 2
        data = gzip.compress(data[:half]) + gzip.compress(data[half:])
    path.write_bytes(data)
    return str(path)


def run_cli(*args, cwd=None, stdin=None):
    return subprocess.run([sys.executable, "-m", "tesmora.plot", *args], cwd=cwd, input=stdin,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


ROWS = [("chr1", 100, "rs1", "0.5"), ("1", 200, "rs2", "NA"), ("2", 50, "rs3", "1e-9"),
        ("23", 10, "rs4", "0"), ("X", 20, "rs5", "1"), ("MT", 5, "rs6", "0.25")]


@pytest.mark.parametrize("compress", [False, True])
def test_reads_by_column_name_in_blocks(tmp_path, compress):
    path = write(tmp_path / "scan.tsv", scan_text(ROWS), compress)
    whole = read_scan(path, ids=True)
    # Blocks of a few bytes split lines everywhere; the result must not change.
    pieces = read_scan(path, ids=True, block_bytes=7)
    for table in (whole, pieces):
        assert table.rows == 6 and table.na == 1
        assert table.p.tolist() == [0.5, 1e-9, 0.0, 1.0, 0.25]
        assert table.chromosome_names == ["1", "2", "X", "MT"]  # chr1 and 1, 23 and X are one
        assert [table.chromosome_names[c] for c in table.chrom] == ["1", "2", "X", "X", "MT"]
        assert table.pos.tolist() == [100, 50, 10, 20, 5]
        assert table.id_of(range(5)) == {0: "rs1", 1: "rs3", 2: "rs4", 3: "rs5", 4: "rs6"}


def test_counts_file_output_gets_the_qq_plot_only(tmp_path):
    text = "marker\tgroup1AA\tgroup1AB\tgroup1BB\tgroup2AA\tgroup2AB\tgroup2BB\tp\n" + "".join(
        "m%d\t1\t2\t3\t4\t5\t6\t%s\n" % (i, p) for i, p in enumerate(["0.5", "NA", "0.01", "0.9"]))
    path = write(tmp_path / "counts.out", text)
    table = read_scan(path)
    assert not table.has_positions and table.p.tolist() == [0.5, 0.01, 0.9] and table.na == 1
    result = run_cli(path, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert "no CHROM and POS columns (a counts-file scan): QQ plot only" in result.stderr
    assert sorted(os.listdir(tmp_path)) == ["counts.out", "counts.qq.png"]
    with pytest.raises(ScanFileError, match="counts-file scan"):
        plot.manhattan(path)


BAD_FILES = [
    ("empty", "", "empty file"),
    ("no P column", "#CHROM\tPOS\tID\n1\t2\trs1\n", "line 1: no P column"),
    ("header only", SCAN_HEADER + "\n", "a header but no rows"),
    ("short row", scan_text(ROWS[:2]) + "1\t300\trs9\t0.5\n", "line 4: 4 fields, the header has 16"),
    ("P not a number", scan_text(ROWS[:1] + [("1", 5, "rs7", "abc")]), "line 3: P is 'abc', not a number"),
    ("P above 1", scan_text([("1", 5, "rs7", "1.5")]), "line 2: P is '1.5', outside"),
    ("P nan", scan_text([("1", 5, "rs7", "NA"), ("1", 6, "rs8", "nan")]), "line 3: P is 'nan', outside"),
    ("bad POS", scan_text(ROWS[:3]).replace("\t50\t", "\t5e1\t"), "line 4: POS is '5e1'"),
    ("all NA", scan_text([("1", 5, "rs7", "NA")]), "no P values (1 rows, all NA)"),
]


@pytest.mark.parametrize("name,text,message", BAD_FILES, ids=[b[0] for b in BAD_FILES])
def test_bad_files_fail_in_one_line_with_status_1(tmp_path, name, text, message):
    path = write(tmp_path / "bad.tsv", text)
    result = run_cli(path)
    assert result.returncode == 1
    assert result.stderr.count("\n") == 1 and result.stderr.startswith("tesmora-plot: %s" % path)
    assert message in result.stderr
    assert os.listdir(tmp_path) == ["bad.tsv"]


def test_missing_file_and_bad_flags(tmp_path):
    result = run_cli(str(tmp_path / "absent.tsv"))
    assert result.returncode == 1
    assert result.stderr == "tesmora-plot: cannot open %s: No such file or directory\n" % (tmp_path / "absent.tsv")
    path = write(tmp_path / "scan.tsv", scan_text(ROWS))
    for flags in (["--threshold", "2"], ["--suggestive", "off"], ["--format", "gif"],
                  ["--label", "-1"], ["--dpi", "0"], ["--bogus"], []):
        result = run_cli(*flags, *([path] if flags else []))
        assert result.returncode == 2, flags
        assert result.stderr.count("\n") == 1 and result.stderr.startswith("tesmora-plot: "), flags
    assert os.listdir(tmp_path) == ["scan.tsv"]
    unwritable = str(tmp_path / "absent" / "out")
    result = run_cli(path, "--out", unwritable)
    assert (result.returncode, result.stderr) == (
        1, "tesmora-plot: cannot write %s.manhattan.png: No such file or directory\n" % unwritable)


def test_text_is_drawn_as_written(tmp_path):
    # '$' in a title, an ID or a chromosome name is not mathtext ("$^$" is bad mathtext).
    path = write(tmp_path / "dollars.tsv", scan_text([("1", 5, "rs$^$1", "1e-9"), ("$^$", 7, "b", "0.5")]))
    result = run_cli(path, "--title", "cost $^$", "--label", "2")
    assert result.returncode == 0, result.stderr
    assert sorted(os.listdir(tmp_path)) == ["dollars.manhattan.png", "dollars.qq.png", "dollars.tsv"]


def null_frame(n, seed=3):
    """n null variants over chromosomes 1-3, and three hits: one on 1, two
    within 500 kb on 2; the weaker of those must not be labelled."""
    rng = numpy.random.default_rng(seed)
    chrom = numpy.repeat(["1", "2", "3"], [n // 2, n // 3, n - n // 2 - n // 3])
    pos = numpy.concatenate([numpy.sort(rng.integers(1, 200_000_000, size=k))
                             for k in (n // 2, n // 3, n - n // 2 - n // 3)])
    p = rng.uniform(size=n)
    ids = numpy.array(["v%d" % i for i in range(n)], dtype=object)
    hit1, hit2 = n // 4, n // 2 + 10
    p[hit1], p[hit2], p[hit2 + 1] = 1e-12, 1e-20, 1e-15
    pos[hit2 + 1] = pos[hit2] + 1_000
    return {"#CHROM": chrom, "POS": pos, "ID": ids, "P": p}, (hit1, hit2, hit2 + 1)


def pixel_cells(ax, collection):
    xy = ax.transData.transform(collection.get_offsets())
    return set(map(tuple, numpy.floor(xy).astype(int).tolist()))


def rendered(ax):
    ax.figure.canvas.draw()
    return numpy.asarray(ax.figure.canvas.buffer_rgba())[..., :3].astype(int)


@pytest.mark.parametrize("draw", ["manhattan", "qq"])
def test_thinning_keeps_every_visible_point(draw):
    frame, _ = null_frame(200_000)
    function = getattr(plot, draw)
    size = (8.0, 3.2) if draw == "manhattan" else (4.0, 4.0)
    full = function(frame, thin=False, figsize=size, dpi=100)
    thinned = function(frame, thin=True, figsize=size, dpi=100)
    assert full.get_position().bounds == thinned.get_position().bounds
    points_full = [c for c in full.collections if c.get_gid() in ("chromosomes-odd", "chromosomes-even", "observed")]
    points_thin = [c for c in thinned.collections if c.get_gid() in ("chromosomes-odd", "chromosomes-even", "observed")]
    assert sum(len(c.get_offsets()) for c in points_full) == 200_000
    kept = sum(len(c.get_offsets()) for c in points_thin)
    assert kept < 200_000 / 4
    for a, b in zip(points_full, points_thin):
        # The same pixels are covered in each colour, each once when thinned.
        assert pixel_cells(full, a) == pixel_cells(thinned, b)
        strong_full = numpy.asarray(a.get_offsets())[numpy.asarray(a.get_offsets())[:, 1] >= 2]
        strong_thin = numpy.asarray(b.get_offsets())[numpy.asarray(b.get_offsets())[:, 1] >= 2]
        assert sorted(map(tuple, strong_full.tolist())) == sorted(map(tuple, strong_thin.tolist()))
    # And the pictures: the thinned one draws nothing the full one lacks, and
    # every pixel the full one covers is within a pixel of one it covers (a
    # dropped point shared its pixel with a drawn one, which anti-aliasing
    # may show up to a pixel off).
    covered_full = (rendered(full) < 160).any(axis=2)
    covered_thin = (rendered(thinned) < 160).any(axis=2)
    near_thin = covered_thin.copy()
    for dy in (-1, 0, 1):
        for dx in (-1, 0, 1):
            near_thin |= numpy.roll(numpy.roll(covered_thin, dy, axis=0), dx, axis=1)
    assert covered_full.sum() > 1000
    assert not (covered_thin & ~covered_full).any()
    assert not (covered_full & ~near_thin).any()


def test_genome_layout_order_and_scaling():
    chrom = ["chr2", "10", "X", "1", "MT", "23", "Un_gl1", "chrY", "2"]
    pos = [500, 7, 100, 40, 3, 300, 9, 1, 1500]
    p = [0.5, 0.2, 0.3, 0.4, 0.6, 0.7, 0.8, 0.9, 0.1]
    # Wide enough for every name: chromosomes of a few hundred bases are 1 % of the axis.
    ax = plot.manhattan({"CHROM": chrom, "POS": pos, "P": p}, thin=False, figsize=(24, 3.2))
    assert [t.get_text() for t in ax.get_xticklabels()] == ["1", "2", "10", "X", "Y", "MT", "Un_gl1"]
    offsets = numpy.concatenate([c.get_offsets() for c in ax.collections if "chromosomes" in (c.get_gid() or "")])
    x_of = {round(y, 9): x for x, y in offsets}
    x = [x_of[round(-math.log10(v), 9)] for v in p]
    ticks = ax.get_xticks()
    # chr2's two variants, 1000 bp apart, straddle its tick; X's (23 and X) too.
    assert x[0] < ticks[1] < x[8] and x[8] - x[0] == pytest.approx(1000)
    assert x[2] < ticks[3] < x[5] and x[5] - x[2] == pytest.approx(200)
    order = [x[3], x[0], x[8], x[1], x[2], x[5], x[7], x[4], x[6]]
    assert order == sorted(order)
    # Chromosomes alternate colours in their plotting order.
    colours = [c.get_facecolor()[0].tolist() for c in ax.collections if "chromosomes" in (c.get_gid() or "")]
    assert colours[0] != colours[1]


@pytest.mark.parametrize("p,expected", [
    ([0.5], 0.4549364231195724 / 0.4549364),      # the chi-square's median itself
    ([0.05, 0.05, 0.05], 3.841458820694124 / 0.4549364),
    ([0.05, 1.0], 3.841458820694124 / 2 / 0.4549364),  # even count: middle two averaged
    ([1e-320, 0.0, 0.5, 0.5, 0.5], 0.4549364231195724 / 0.4549364),  # zeros do not break it
    ([0.5, float("nan"), 0.5], 0.4549364231195724 / 0.4549364),  # NaN left out
])
def test_genomic_inflation(p, expected):
    assert plot.genomic_inflation(p) == pytest.approx(expected, rel=1e-12)


@pytest.mark.parametrize("n", [50, 10_000_000])
def test_qq_band_is_the_order_statistics_beta_quantiles(n):
    # The smallest of n uniforms has P(U <= u) = 1 - (1 - u)^n; the largest u^n;
    # the median's is near normal, sd 1 / (2 sqrt(n)).
    for q in (0.025, 0.975):
        smallest = -math.log10(-math.expm1(math.log1p(-q) / n))
        largest = -math.log1p(math.expm1(math.log(q) / n)) / math.log(10)
        ours = plot._order_statistic_quantile(n, numpy.array([1, n]), q)
        assert ours == pytest.approx([smallest, largest], rel=1e-9)
    if n > 10_000:
        z = 1.959963984540054
        middle = plot._order_statistic_quantile(n, numpy.array([n // 2]), 0.025)[0]
        assert middle == pytest.approx(-math.log10(0.5 - z / (2 * math.sqrt(n))), rel=1e-6)


def test_bounds_na_and_labels(tmp_path):
    frame, (hit1, hit2, near) = null_frame(3_000)
    frame["P"][[5, 1400]] = [0.0, 1e-310]
    frame["P"][7] = numpy.nan
    ax = plot.manhattan(frame, label=3)
    bounds = [c for c in ax.collections if c.get_gid() == "bounds"][0]
    assert len(bounds.get_offsets()) == 2
    others = numpy.concatenate([c.get_offsets() for c in ax.collections if "chromosomes" in (c.get_gid() or "")])
    (top,) = set(bounds.get_offsets()[:, 1])
    assert others[:, 1].max() == pytest.approx(20) and 20 < top < ax.get_ylim()[1]
    legend = [t.get_text() for t in ax.get_legend().get_texts()]
    assert any("drawn at the top" in t and ": 2," in t for t in legend)
    labels = sorted(t.get_text() for t in ax.texts if t.get_gid() == "hit-label")
    # Bounds first (file order), then the strongest hit; the one 1 kb from a
    # stronger one is not independent.
    assert labels == sorted(["v5", "v1400", "v%d" % hit2])
    qq_ax = plot.qq(frame)
    text = [t.get_text() for t in qq_ax.texts if t.get_gid() == "lambda"][0]
    assert "1 NA left out" in text and "2,999 variants" in text
    # From a file, the IDs of hits weaker than those kept while reading are read again.
    rows = [(c, int(pos), i, "%.17g" % p) for c, pos, i, p in
            zip(frame["#CHROM"], frame["POS"], frame["ID"], frame["P"]) if not numpy.isnan(p)]
    rows = [(c, pos, i, "0.5" if float(p) < 0.01 else p) for c, pos, i, p in rows]
    path = write(tmp_path / "weak.tsv", scan_text(rows))
    ax = plot.manhattan(path, label=3)
    chosen = sorted(t.get_text() for t in ax.texts if t.get_gid() == "hit-label")
    best = sorted(rows, key=lambda r: float(r[3]))[:3]
    assert chosen == sorted(r[2] for r in best)
    assert all(float(r[3]) > 1e-3 for r in best)


@pytest.mark.parametrize("pos, message", [
    ([100, numpy.nan, 300], "row 1 is nan, not a position"),
    ([100, 200, None], "row 2 is None, not a position"),
    ([100, -5, 300], "row 1 is -5, not a position"),
    ([100, 200.5, 300], "row 1 is 200.5, not a position"),
])
def test_a_bad_position_in_a_frame_is_refused_naming_its_row(pos, message):
    frame = {"CHROM": ["1", "1", "2"], "POS": numpy.array(pos, dtype=object if None in pos else None),
             "P": [0.5, 0.01, 0.2]}
    with pytest.raises(ScanFileError, match=message):
        plot.manhattan(frame)


# Chromosome lengths of GRCh38 in Mb, 1-22, X, Y.
LENGTHS = [248, 242, 198, 190, 181, 171, 159, 145, 138, 134, 135, 133, 114, 107, 102, 90, 83, 80,
           59, 64, 47, 51, 156, 57]


def genome_frame(contigs=0, hits=0, seed=5):
    """200 null variants on each chromosome, `contigs` contigs of 5 variants
    (chrUn_*, *_random) and `hits` strong hits with long IDs, the last one at
    the genome's right end."""
    rng = numpy.random.default_rng(seed)
    chrom, pos, ids, p = [], [], [], []
    names = ["chr%d" % c for c in range(1, 23)] + ["chrX", "chrY"]
    for name, length in zip(names, LENGTHS):
        chrom += [name] * 200
        pos += sorted(rng.integers(1, length * 1_000_000, 200).tolist())
    for k in range(contigs):
        name = "chrUn_KI2707%02dv1" % k if k % 2 else "chr%d_KI2707%02dv1_random" % (k % 22 + 1, k)
        chrom += [name] * 5
        pos += sorted(rng.integers(1, 150_000, 5).tolist())
    p = rng.uniform(size=len(chrom)).tolist()
    ids = ["v%d" % i for i in range(len(chrom))]
    for k in range(hits):
        chrom.append(names[k % 22] if k < hits - 1 else "chrY")
        pos.append(int(rng.integers(1, 40_000_000)) if k < hits - 1 else 56_000_000)
        ids.append("a_hit_with_a_long_id_%d" % k)
        p.append(10.0 ** -(8 + k))
    return {"CHROM": chrom, "POS": pos, "ID": ids, "P": p}


def drawn_boxes(ax, texts):
    renderer = ax.figure.canvas.get_renderer()
    ax.figure.canvas.draw()
    return [t.get_window_extent(renderer) for t in texts if t.get_visible() and t.get_text()]


@pytest.mark.parametrize("contigs", [0, 30])
def test_chromosome_names_never_touch_and_contigs_take_little_room(contigs):
    ax = plot.manhattan(genome_frame(contigs), thin=False)  # the default 8 inches
    labels = ax.get_xticklabels()
    shown = [t.get_text() for t in labels]
    assert [str(c) for c in range(1, 23)] + ["X", "Y"] == shown[:24]
    boxes = drawn_boxes(ax, labels)
    for i, a in enumerate(boxes):
        for b in boxes[i + 1:]:
            # Apart by a pixel at least: neither overlapping nor touching.
            assert a.x1 + 1 < b.x0 or b.x1 + 1 < a.x0 or a.y1 + 1 < b.y0 or b.y1 + 1 < a.y0, (
                shown[boxes.index(a)], shown[boxes.index(b)])
    if contigs:
        # Many small contigs take a few percent of the axis and one name.
        assert shown[24:] == ["30 contigs"]
        offsets = numpy.concatenate([c.get_offsets() for c in ax.collections
                                     if "chromosomes" in (c.get_gid() or "")])
        x = numpy.sort(offsets[:, 0])
        low, high = ax.get_xlim()
        last_assembled = numpy.sort(offsets[:, 0])[-contigs * 5 - 1]
        assert (x[-1] - last_assembled) / (high - low) < 0.08


def test_labels_stay_inside_the_figure():
    ax = plot.manhattan(genome_frame(hits=30), label=30)
    labels = [t for t in ax.texts if t.get_gid() == "hit-label"]
    assert len(labels) == 30
    figure = ax.figure.bbox
    for box in drawn_boxes(ax, labels):
        assert figure.x0 <= box.x0 and box.x1 <= figure.x1 and box.y1 <= figure.y1


@pytest.mark.parametrize("first, span, shown", [
    (1, 159_000_000, "%.0f"),   # a whole chromosome: ticks every 25 Mb
    (5_000_000, 1_000_000, "%.1f"),  # a region of a megabase: every 0.2 Mb
])
def test_one_chromosome_gets_a_megabase_axis(first, span, shown):
    pos = numpy.linspace(first, first + span, 200).astype(numpy.int64)
    ax = plot.manhattan({"CHROM": ["chr7"] * 200, "POS": pos, "P": numpy.linspace(0.01, 1, 200)},
                        thin=False)
    assert ax.get_xlabel() == "Position on chromosome 7 (Mb)"
    ticks = ax.get_xticks()
    assert len(ticks) >= 4
    assert [t.get_text() for t in ax.get_xticklabels()] == [shown % (t / 1e6) for t in ticks]
    x = numpy.concatenate([c.get_offsets() for c in ax.collections
                           if "chromosomes" in (c.get_gid() or "")])[:, 0]
    assert sorted(x.tolist()) == pos.tolist()


@pytest.mark.parametrize("values", [
    pytest.param(lambda p: p, id="numpy array"),
    pytest.param(lambda p: p.tolist(), id="list"),
    pytest.param(lambda p: __import__("pandas").Series(p), id="Series"),
])
def test_qq_takes_a_plain_vector_of_p_values(values):
    p = numpy.array([0.5, numpy.nan, 1e-8, 0.03, 0.9, 0.2])
    from_frame = plot.qq({"P": p}, thin=False)
    from_vector = plot.qq(values(p), thin=False)
    observed = [numpy.asarray(ax.collections[-1].get_offsets()) for ax in (from_frame, from_vector)]
    assert observed[0].tolist() == observed[1].tolist() and len(observed[0]) == 5
    text = [t.get_text() for t in from_vector.texts if t.get_gid() == "lambda"][0]
    assert "1 NA left out" in text
    with pytest.raises(ScanFileError, match="no CHROM and POS"):
        plot.manhattan(values(p))
    with pytest.raises(ScanFileError, match=r"p-value 1 is 2.0, outside \[0, 1\]"):
        plot.qq(values(numpy.array([0.5, 2.0])))


def summary_counts(stderr):
    return int(stderr.split(": ")[1].split()[0])


def test_standard_input_whitespace_and_streams(tmp_path):
    text = scan_text(ROWS)
    spaced = "\n".join("  ".join(line.split("\t")) for line in text.splitlines()) + "\n"
    result = run_cli("-", "--out", str(tmp_path / "piped"), stdin=spaced)
    assert result.returncode == 0, result.stderr
    assert "5 variants plotted, 1 NA left out" in result.stderr
    assert sorted(os.listdir(tmp_path)) == ["piped.manhattan.png", "piped.qq.png"]
    tab = read_scan(write(tmp_path / "tab.tsv", text))
    header, *lines = spaced.splitlines(keepends=True)
    blank = read_scan(write(tmp_path / "blank.tsv", header + "".join(
        " " + line.replace("  ", " \t ") for line in lines)))  # runs of blanks, leading ones too
    assert blank.p.tolist() == tab.p.tolist() and blank.pos.tolist() == tab.pos.tolist()
    # A stream has no name to make the pictures' names from.
    for name in ("-", "/dev/stdin"):
        result = run_cli(name, stdin=text, cwd=tmp_path)
        assert result.returncode == 2
        assert result.stderr.count("\n") == 1 and "give the pictures' names with --out" in result.stderr
    assert sorted(os.listdir(tmp_path)) == ["blank.tsv", "piped.manhattan.png", "piped.qq.png", "tab.tsv"]


def test_lines_off_main_chromosomes_and_version(tmp_path):
    rows = ROWS + [("chrUn_gl000220", 5, "u1", "0.5"), ("chr2_KI270715v1_random", 9, "u2", "0.5"),
                   ("chrM", 7, "m1", "0.4"), ("XY", 3, "p1", "0.3")]
    path = write(tmp_path / "contigs.tsv", scan_text(rows))
    every = run_cli(path, "--format", "svg")
    main = run_cli(path, "--format", "svg", "--main-chromosomes", "--no-lines", "--out",
                   str(tmp_path / "main"))
    assert every.returncode == 0 and main.returncode == 0, every.stderr + main.stderr
    assert summary_counts(every.stderr) == 9 and summary_counts(main.stderr) == 6
    with open(tmp_path / "contigs.manhattan.svg") as f:
        drawn = f.read()
    with open(tmp_path / "main.manhattan.svg") as f:
        without_lines = f.read()
    assert 'id="genome-wide"' in drawn and 'id="suggestive"' in drawn
    assert 'id="genome-wide"' not in without_lines and 'id="suggestive"' not in without_lines
    one_line = run_cli(path, "--suggestive", "none", "--format", "svg", "--out", str(tmp_path / "one"))
    with open(tmp_path / "one.manhattan.svg") as f:
        drawn = f.read()
    assert one_line.returncode == 0 and 'id="genome-wide"' in drawn and 'id="suggestive"' not in drawn
    version = run_cli("--version")
    assert (version.returncode, version.stdout) == (0, "tesmora-plot %s\n" % __import__("tesmora").__version__)


def test_ctrl_c_exits_130_with_one_line(tmp_path, monkeypatch, capsys):
    class Interrupted:
        """Standard input where Ctrl-C arrives while it is read."""

        def fileno(self):
            raise KeyboardInterrupt

    monkeypatch.setattr(sys, "stdin", Interrupted())
    monkeypatch.chdir(tmp_path)
    assert plot.main(["-", "--out", "pictures"]) == 130
    captured = capsys.readouterr()
    assert (captured.out, captured.err) == ("", "tesmora-plot: interrupted\n")
    assert os.listdir(tmp_path) == []


def test_far_tails_are_drawn_at_their_height_from_log10(tmp_path):
    """-log10 P from LOG10_P (the table), LOG10P (regenie, space-separated)
    and neg_log_10_p_value: hits beyond 1e-300 at their height, no bounds."""
    header = SCAN_HEADER + "\tLOG10_P"
    rows = [("1", 100, "rs1", "0.5", "0.30103"), ("1", 900_000, "rs2", "3.1e-5000", "4999.50863"),
            ("2", 50, "rs3", "1e-320", "320"), ("2", 80, "rs4", "NA", "NA")]
    table_text = "\n".join([header] + ["%s\t%d\t%s\tA\tG\t1\t2\t3\t4\t5\t6\t0\t0.3\t0.2\tNA\t%s\t%s" % row
                                       for row in rows]) + "\n"
    regenie_text = "CHROM GENPOS ID ALLELE0 ALLELE1 LOG10P EXTRA\n" + "".join(
        "%s %d %s G A %s NA\n" % (c, pos, name, log10) for c, pos, name, _, log10 in rows)
    ssf_text = "chromosome\tbase_pair_location\tp_value\tneg_log_10_p_value\trsid\n" + "".join(
        "%s\t%d\t%s\t%s\t%s\n" % (c, pos, p.replace("NA", "#NA"), log10.replace("NA", "#NA"), name)
        for c, pos, name, p, log10 in rows)
    for name, text in (("scan.tsv", table_text), ("scan.regenie", regenie_text), ("scan.ssf.tsv", ssf_text)):
        path = write(tmp_path / name, text)
        table = read_scan(path, ids=True)
        assert table.rows == 4 and table.na == 1, name
        assert table.neg_log10_p.tolist() == [0.30103, 4999.50863, 320.0], name
        assert table.p[0] == pytest.approx(0.5, rel=1e-5) and table.p[1] == 0.0, name
        ax = plot.manhattan(path, label=2)
        assert not [c for c in ax.collections if c.get_gid() == "bounds"], name
        heights = numpy.concatenate([c.get_offsets() for c in ax.collections
                                     if "chromosomes" in (c.get_gid() or "")])[:, 1]
        assert sorted(heights.tolist()) == pytest.approx([0.30103, 320.0, 4999.50863]), name
        assert ax.get_ylim()[1] > 4999.5, name
        labels = sorted(t.get_text() for t in ax.texts if t.get_gid() == "hit-label")
        assert labels == ["rs2", "rs3"], name  # the strongest two, not tied at P = 0
        qq_ax = plot.qq(path)
        assert not [c for c in qq_ax.collections if c.get_gid() == "bounds"], name
        assert qq_ax.get_ylim()[1] > 4999.5, name
