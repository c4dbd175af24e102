"""Manhattan and QQ plots of a tesmora-scan output, with the genomic inflation
factor lambda.

From Python, manhattan() and qq() draw into a matplotlib Axes (a new figure
when ax is None) and return it:

    from tesmora import plot
    ax = plot.manhattan("study.tsv", threshold=5e-8, label=5)
    ax.figure.savefig("study.manhattan.png")

From the command line, `tesmora-plot SCAN.tsv[.gz]` (or `python3 -m
tesmora.plot`) writes PREFIX.manhattan.png and PREFIX.qq.png; `-` reads
standard input (with --out PREFIX, as any stream needs); --help lists the
options.  matplotlib is needed: pip install 'tesmora[plot]'.

Choices the figures rest on:

* Heights are -log10 P from the file's LOG10_P (or neg_log_10_p_value,
  LOG10P) column where it has one, exact at any P, so the strongest hits are
  drawn at their height.  Without one, P below 1e-300 (0 included) is only a
  bound; such variants are drawn as triangles at the top of the plot, and
  the legend says how many.
* Points with P > 0.01 (-log10 P < 2), where millions of variants lie on
  one another, are thinned: one point per output pixel (at the figure's dpi)
  and colour is drawn, so no visible point is lost.  Every point with P <=
  0.01 is drawn.  A figure resized after drawing should be drawn with
  thin=False.
* Independent hits, for labels, are taken by increasing P, each at least
  500 kb from a stronger labelled hit on its chromosome.
* lambda is the median of the 1-d.f. chi-square quantiles of the P values
  (NA left out), over 0.4549364, the chi-square's median.
"""

from __future__ import annotations

import argparse
import math
import os
import statistics
import sys
from typing import Optional, Sequence, Tuple

import numpy

from .scan_table import (ScanFileError, ScanTable, chromosome_name, chromosome_order, is_stream,
                         read_scan)

__all__ = ["manhattan", "qq", "genomic_inflation", "read_scan", "ScanFileError", "main",
           "GENOME_WIDE", "SUGGESTIVE", "BOUND_BELOW", "THINNED_ABOVE", "HIT_SPACING"]

GENOME_WIDE = 5e-8
SUGGESTIVE = 1e-5
#: Without -log10 P in the file, p-values below this are bounds, not values;
#: they are drawn at the top.
BOUND_BELOW = 1e-300
#: Points with a larger P are thinned to one per pixel and colour.
THINNED_ABOVE = 0.01
#: Labelled hits are at least this many base pairs from a stronger one.
HIT_SPACING = 500_000
CHI_SQUARE_MEDIAN = 0.4549364

COLOURS = ("#1b365d", "#7a9cc6")
GENOME_WIDE_COLOUR = "#c0392b"
SUGGESTIVE_COLOUR = "#555555"
BOUND_COLOUR = "#c0392b"
POINT_AREA = 5.0  # points squared: a dot of about 2.2 pt
FONT_SIZE = 9


# --- numbers -----------------------------------------------------------------

def _chi_square_1df(p: float) -> float:
    """The 1-d.f. chi-square value whose upper tail is p."""
    if p <= 0.0:
        return math.inf
    if p >= 1.0:
        return 0.0
    z = statistics.NormalDist().inv_cdf(p / 2.0)
    return z * z


def genomic_inflation(p) -> float:
    """lambda: the median of the 1-d.f. chi-square quantiles of p (NaN left
    out) over 0.4549364.  With an even count the two middle quantiles are
    averaged."""
    p = numpy.asarray(p, dtype=numpy.float64)
    if numpy.isnan(p).any():
        p = p[~numpy.isnan(p)]
    n = len(p)
    if n == 0:
        return math.nan
    middle = numpy.partition(p, [(n - 1) // 2, n // 2])
    low, high = float(middle[(n - 1) // 2]), float(middle[n // 2])
    return (_chi_square_1df(low) + _chi_square_1df(high)) / 2.0 / CHI_SQUARE_MEDIAN


def _order_statistic_quantile(n: int, rank: numpy.ndarray, q: float) -> numpy.ndarray:
    """-log10 of the q-quantile of the rank-th smallest of n independent
    uniform p-values, Beta(rank, n - rank + 1).  Exact (from the binomial
    sum) when either shape is at most 1000, else by the Cornish-Fisher
    expansion with the skewness term, whose error is far below a line's
    width there."""
    rank = numpy.asarray(rank, dtype=numpy.int64)
    a = rank.astype(float)
    b = (n - rank + 1).astype(float)
    out = numpy.empty(len(rank))
    exact_limit = 1000
    low = rank <= exact_limit
    high = ~low & (n - rank + 1 <= exact_limit)
    middle = ~low & ~high
    if low.any():
        # P(U_(a) <= u) = P(Binomial(n, u) >= a).
        log_u = _binomial_quantile_log(n, rank[low], q)
        out[low] = -log_u / math.log(10)
    if high.any():
        # U_(a) = 1 - V with V the (n - a + 1)-th smallest.
        log_v = _binomial_quantile_log(n, n - rank[high] + 1, 1.0 - q)
        out[high] = -numpy.log1p(-numpy.exp(log_v)) / math.log(10)
    if middle.any():
        am, bm = a[middle], b[middle]
        s = am + bm
        mean = am / s
        sd = numpy.sqrt(am * bm / (s * s * (s + 1)))
        skew = 2 * (bm - am) * numpy.sqrt(s + 1) / ((s + 2) * numpy.sqrt(am * bm))
        z = statistics.NormalDist().inv_cdf(q)
        out[middle] = -numpy.log10(mean + sd * (z + (z * z - 1) * skew / 6))
    return out


def _binomial_quantile_log(n: int, a: numpy.ndarray, q: float) -> numpy.ndarray:
    """ln u such that P(Binomial(n, u) >= a) = q, for each a (a <= 1000), by
    bisection on ln u."""
    top = int(a.max())
    k = numpy.arange(top, dtype=float)
    log_choose = numpy.array([math.lgamma(n + 1) - math.lgamma(j + 1) - math.lgamma(n - j + 1)
                              for j in range(top)])
    below = k[None, :] < a[:, None]
    lo = numpy.full(len(a), -745.0)
    hi = numpy.zeros(len(a))
    for _ in range(80):
        t = (lo + hi) / 2
        log_rest = numpy.log1p(-numpy.exp(t))
        terms = numpy.exp(log_choose[None, :] + k[None, :] * t[:, None] + (n - k[None, :]) * log_rest[:, None])
        cdf = 1.0 - numpy.where(below, terms, 0.0).sum(axis=1)
        up = cdf < q
        lo = numpy.where(up, t, lo)
        hi = numpy.where(up, hi, t)
    return (lo + hi) / 2


def _minus_log10(p: numpy.ndarray) -> Tuple[numpy.ndarray, numpy.ndarray]:
    """-log10 p, and the mask of the bounds (p below BOUND_BELOW)."""
    bound = p < BOUND_BELOW
    with numpy.errstate(divide="ignore"):
        y = numpy.log10(p)
    numpy.negative(y, out=y)
    y[bound] = 0.0
    return y, bound


def _heights(table: ScanTable, descending: bool = False) -> Tuple[numpy.ndarray, numpy.ndarray]:
    """-log10 P of the table's rows (sorted from the strongest when
    descending), and the mask of the bounds: none where the file gives
    -log10 P, otherwise P below BOUND_BELOW."""
    if table.neg_log10_p is None:
        return _minus_log10(numpy.sort(table.p) if descending else table.p)
    y = numpy.array(table.neg_log10_p, dtype=numpy.float64)
    if descending:
        y = -numpy.sort(-y)
    return y, ~numpy.isfinite(y)


def _bounds(table: ScanTable) -> int:
    """The variants drawn as bounds at the top."""
    return int(_heights(table)[1].sum())


def _top(y: numpy.ndarray, bound: numpy.ndarray, floor: float) -> float:
    """Where the bounds are drawn: a little above the largest value."""
    highest = max(float(numpy.max(y, where=~bound, initial=0.0)), floor)
    return highest + max(0.5, 0.06 * highest) if bound.any() else highest


# --- input -------------------------------------------------------------------

def _from_vector(values) -> ScanTable:
    """A table of p-values alone (no positions) from a one-dimensional array,
    list or Series; NaN and None are NA."""
    try:
        p = numpy.asarray(values, dtype=numpy.float64)
    except (TypeError, ValueError):
        raise ScanFileError("the p-values are not numbers (%s)" % type(values).__name__) from None
    if p.ndim != 1:
        raise ScanFileError("the p-values must be one-dimensional, not of shape %s" % (p.shape,))
    keep = ~numpy.isnan(p)
    bad = numpy.flatnonzero(keep & ~((p >= 0) & (p <= 1)))
    if bad.size:
        raise ScanFileError("p-value %d is %r, outside [0, 1]" % (bad[0], float(p[bad[0]])))
    return ScanTable("<p-values>", p[keep], rows=len(p), na=int((~keep).sum()))


def _is_vector(data) -> bool:
    """A plain sequence of p-values: a one-dimensional array, list, tuple or
    Series, not a table of columns."""
    if hasattr(data, "columns") or isinstance(data, dict):
        return False
    dtype = getattr(data, "dtype", None)
    if dtype is not None and getattr(dtype, "names", None):
        return False  # a structured array: columns by name
    if hasattr(data, "ndim"):
        return data.ndim == 1
    return isinstance(data, (list, tuple))


def _positions(pos, keep) -> numpy.ndarray:
    """POS as int64, refusing what the file reader refuses: a missing, a
    fractional or a negative position, named by its row (from 0)."""
    pos = numpy.asarray(pos)
    if pos.dtype.kind in "iu":
        bad = numpy.flatnonzero(pos < 0)
        values = pos
    else:
        try:
            values = numpy.asarray(pos, dtype=numpy.float64)
        except (TypeError, ValueError):
            values = numpy.array([_number_or_nan(v) for v in pos.tolist()], dtype=numpy.float64)
        with numpy.errstate(invalid="ignore"):
            bad = numpy.flatnonzero(~(values >= 0) | (numpy.floor(values) != values)
                                    | (values >= 2.0**63))
    if bad.size:
        raise ScanFileError("the data's POS column: row %d is %r, not a position"
                            % (bad[0], pos.tolist()[bad[0]]))
    return numpy.asarray(values, dtype=numpy.int64)[keep]


def _number_or_nan(value) -> float:
    try:
        return float(value)
    except (TypeError, ValueError):
        return math.nan


def _from_frame(frame, ids: bool) -> ScanTable:
    """A table from a pandas DataFrame, a dict of columns or a structured
    array; NaN in P is NA."""
    names = list(getattr(frame, "columns", None) if hasattr(frame, "columns")
                 else frame.dtype.names if hasattr(frame, "dtype") else frame.keys())
    by_name = {str(name).strip().lstrip("#").upper(): name for name in names}

    def column(*wanted):
        for want in wanted:
            if want in by_name:
                return numpy.asarray(frame[by_name[want]])
        return None

    p = column("P", "P_VALUE")
    neg_log10_p = column("LOG10_P", "NEG_LOG_10_P_VALUE", "LOG10P")
    if p is None and neg_log10_p is None:
        raise ScanFileError("the data has no P column (columns: %s)" % ", ".join(map(str, names)))
    if neg_log10_p is not None:
        neg_log10_p = numpy.asarray(neg_log10_p, dtype=numpy.float64)
    if p is None:
        with numpy.errstate(under="ignore"):
            p = numpy.power(10.0, -neg_log10_p)
    p = numpy.asarray(p, dtype=numpy.float64)
    keep = ~numpy.isnan(p)
    if ((p[keep] < 0) | (p[keep] > 1)).any():
        raise ScanFileError("the data's P column has values outside [0, 1]")
    chrom_text, pos = column("CHROM", "CHR"), column("POS", "BP")
    chrom = names_out = None
    if chrom_text is not None and pos is not None:
        shown = numpy.array([chromosome_name(str(c)) for c in chrom_text[keep]], dtype=object)
        names_out = sorted(set(shown), key=chromosome_order)
        index = {name: i for i, name in enumerate(names_out)}
        chrom = numpy.array([index[c] for c in shown], dtype=numpy.int32)
        pos = _positions(pos, keep)
    id_values = column("ID", "SNP", "MARKER") if ids else None
    if id_values is not None:
        id_values = {i: str(v).encode() for i, v in enumerate(id_values[keep].tolist())}
    return ScanTable("<data>", p[keep], chrom, names_out, pos if chrom is not None else None,
                     id_values, len(p), int((~keep).sum()),
                     neg_log10_p[keep] if neg_log10_p is not None else None)


def _table(data, ids: bool = False, main_chromosomes: bool = False) -> ScanTable:
    if isinstance(data, ScanTable):
        table = data
    elif isinstance(data, (str, bytes, os.PathLike)):
        table = read_scan(os.fsdecode(data), ids=ids)
    elif _is_vector(data):
        table = _from_vector(data)
    else:
        table = _from_frame(data, ids)
    return table.keep_main_chromosomes() if main_chromosomes else table


# --- drawing -----------------------------------------------------------------

def _new_axes(size: Tuple[float, float], dpi: float, pyplot: bool):
    if pyplot:
        import matplotlib.pyplot as plt
        figure = plt.figure(figsize=size, dpi=dpi)
    else:
        from matplotlib.figure import Figure
        figure = Figure(figsize=size, dpi=dpi)
    return figure.add_subplot()


def _plain(text: str) -> str:
    """Text from data or the command line, drawn as written: a '$' is not
    the start of mathtext."""
    return text.replace("$", r"\$")


def _style(ax, title: Optional[str]):
    for side in ("top", "right"):
        ax.spines[side].set_visible(False)
    ax.tick_params(direction="out", labelsize=FONT_SIZE - 1, length=3, width=0.8)
    for side in ("left", "bottom"):
        ax.spines[side].set_linewidth(0.8)
    if title:
        ax.set_title(title, fontsize=FONT_SIZE + 1, loc="left", fontweight="bold")


def _visible(ax, x, y, group, dense) -> numpy.ndarray:
    """Indices of the points to draw, in their order: every point outside
    `dense`, and inside it the first point of each output pixel (at the
    Axes' present place on its figure) and group.  Works through the points
    in slices, so that memory holds only the cells seen so far."""
    origin, unit = ax.transData.transform([(0.0, 0.0), (1.0, 1.0)])
    scale = unit - origin
    # Cells are numbered over the whole figure, two groups apart.
    width, height = (int(math.ceil(v)) + 2 for v in ax.figure.bbox.size)
    kept_keys, kept_index = [], []
    step = 1 << 20
    for start in range(0, len(x), step):
        index = numpy.flatnonzero(dense[start:start + step]) + start
        if index.size == 0:
            continue
        px = numpy.clip(numpy.floor(origin[0] + scale[0] * x[index]), -1, width - 2).astype(numpy.int64) + 1
        py = numpy.clip(numpy.floor(origin[1] + scale[1] * y[index]), -1, height - 2).astype(numpy.int64) + 1
        key = (group[index].astype(numpy.int64) * width + px) * height + py
        key, first = numpy.unique(key, return_index=True)
        kept_keys.append(key)
        kept_index.append(index[first])
    if kept_keys:
        key, first = numpy.unique(numpy.concatenate(kept_keys), return_index=True)
        dense_kept = numpy.concatenate(kept_index)[first]
    else:
        dense_kept = numpy.empty(0, dtype=numpy.int64)
    kept = numpy.concatenate([numpy.flatnonzero(~dense), dense_kept])
    kept.sort()
    return kept


def _points(ax, x, y, colour, gid, rasterized, marker="o", area=POINT_AREA, zorder=2):
    return ax.scatter(x, y, s=area, c=colour, marker=marker, linewidths=0, edgecolors="none",
                      rasterized=rasterized, zorder=zorder, gid=gid)


def _is_assembled(name: str) -> bool:
    """Whether a shown chromosome name is one of an assembly's chromosomes
    (a number, X, Y, XY, MT, or a short name such as W or 2L) rather than an
    unplaced or alternative contig (chrUn_*, *_random, GL000192.1, HLA-*)."""
    return name.isdigit() or name in ("X", "Y", "XY", "MT") or (len(name) <= 2 and name.isalnum())


def _genome_layout(table: ScanTable):
    """x of every variant, and the chromosomes' names and centres, in
    natural order: each chromosome spans its observed positions, at least 1%
    of the genome wide, with gaps of 0.5% between them; other contigs at
    least 0.1% wide, with gaps of 0.1%, so that many small ones take little
    room."""
    chrom, pos = table.chrom, table.pos
    count = len(table.chromosome_names)
    first = numpy.zeros(count, dtype=numpy.int64)
    last = numpy.zeros(count, dtype=numpy.int64)
    present = numpy.zeros(count, dtype=bool)
    order = numpy.argsort(chrom, kind="stable")
    bounds = numpy.searchsorted(chrom[order], numpy.arange(count + 1))
    for c in range(count):
        on = pos[order[bounds[c]:bounds[c + 1]]]
        if on.size:
            present[c] = True
            first[c], last[c] = on.min(), on.max()
    assembled = numpy.array([_is_assembled(name) for name in table.chromosome_names], dtype=bool)
    span = (last - first).astype(float)
    total = max(float(span[present].sum()), 1.0)
    least = numpy.where(assembled, 0.01, 0.001) * total
    width = numpy.where(present, numpy.maximum(span, least), 0.0)
    gap = 0.005 * float(width.sum())
    start = numpy.zeros(count)
    at = 0.0
    previous = None
    for c in range(count):
        if present[c]:
            if previous is not None:
                at += gap if assembled[c] or assembled[previous] else gap / 5
            start[c] = at
            at += width[c]
            previous = c
    shift = start + (width - span) / 2 - first
    x = shift[chrom] + pos
    centres = start + width / 2
    names = [table.chromosome_names[c] for c in range(count) if present[c]]
    return x, names, centres[present], at, present


def _independent_hits(table: ScanTable, count: int) -> numpy.ndarray:
    """The `count` strongest variants each HIT_SPACING or more from a
    stronger one chosen on its chromosome (ties in file order)."""
    # Strength as -log10 P where the file gives it (P itself ties at 0 there).
    p = table.p if table.neg_log10_p is None else -numpy.asarray(table.neg_log10_p, dtype=numpy.float64)
    candidates = min(len(p), max(10_000, 1_000 * count))
    while True:
        nearest = numpy.argpartition(p, candidates - 1)[:candidates] if candidates < len(p) \
            else numpy.arange(len(p))
        # Bounds are all as strong as one another.
        strength = p[nearest] if table.neg_log10_p is not None else numpy.maximum(p[nearest], BOUND_BELOW)
        order = nearest[numpy.lexsort((nearest, strength))]
        chosen = []
        for i in order:
            c, at = table.chrom[i], int(table.pos[i])
            if all(c != table.chrom[j] or abs(at - int(table.pos[j])) >= HIT_SPACING for j in chosen):
                chosen.append(int(i))
                if len(chosen) == count:
                    return numpy.array(chosen, dtype=numpy.int64)
        if candidates >= len(p):
            return numpy.array(chosen, dtype=numpy.int64)
        candidates = min(len(p), candidates * 10)


def _renderer(figure):
    """A renderer that measures text as the figure will be drawn (Agg's,
    which a figure made without pyplot lacks until it is saved)."""
    get = getattr(figure.canvas, "get_renderer", None)
    if get is None:
        from matplotlib.backends.backend_agg import FigureCanvasAgg
        get = FigureCanvasAgg(figure).get_renderer
    return get()


def _text_size(ax, text: str, size: float, renderer) -> Tuple[float, float]:
    """Width and height in pixels of text drawn at `size` points."""
    from matplotlib.text import Text

    box = Text(0, 0, text, fontsize=size, figure=ax.figure).get_window_extent(renderer)
    return box.width, box.height


def _chromosome_ticks(ax, names, centres, assembled, renderer):
    """Names the chromosomes under the axis.  A name that would touch the one
    before it (21 and 22 at the default width) goes one line lower; one that
    would touch on both lines is left out.  When the names of the other
    contigs (chrUn_*, *_random) do not all fit, one name says how many there
    are, under their middle."""
    size = FONT_SIZE - 2 if len(names) > 12 else FONT_SIZE - 1
    spacing = 3 * ax.figure.dpi / 72  # pixels between names
    line = size * 1.25  # points from one line of names to the next
    at = ax.transData.transform([(c, 0.0) for c in centres])[:, 0] if len(centres) else []

    def fit(entries):
        """(x in data, text) in order -> [(x, text, line)] of those that fit."""
        right = [-math.inf, -math.inf]
        chosen = []
        for x, px, text in entries:
            half = _text_size(ax, text, size, renderer)[0] / 2
            for row in (0, 1):
                if px - half >= right[row] + spacing:
                    right[row] = px + half
                    chosen.append((x, text, row))
                    break
        return chosen

    entries = [(c, px, _plain(name)) for c, px, name in zip(centres, at, names)]
    contigs = [e for e, whole in zip(entries, assembled) if not whole]
    chosen = fit(entries)
    if len(contigs) > 1 and len([e for e in chosen if e[1] in {c[2] for c in contigs}]) < len(contigs):
        middle = (contigs[0][0] + contigs[-1][0]) / 2
        summary = (middle, float(ax.transData.transform((middle, 0.0))[0]),
                   "%d contig%s" % (len(contigs), "s" if len(contigs) > 1 else ""))
        chosen = fit([e for e, whole in zip(entries, assembled) if whole] + [summary])
    ax.set_xticks([x for x, _, _ in chosen])
    ax.set_xticklabels([text for _, text, _ in chosen], fontsize=size)
    ax.tick_params(axis="x", length=0)
    base = ax.xaxis.get_major_ticks()[0].get_pad() if chosen else 0.0
    for tick, (_, _, row) in zip(ax.xaxis.get_major_ticks(), chosen):
        tick.set_pad(base + row * line)


def _label_hits(ax, table, x, y, hits, renderer):
    """Names the hits by ID (CHROM:POS without IDs), above their points; a
    label that would overlap one to its left at the same height goes a line
    higher, and one that would pass the figure's edge is moved inside it,
    with a line to its point."""
    ids = table.id_of(hits)
    placed = []  # (left, right, bottom, top) in pixels
    edge = 2 * ax.figure.dpi / 72
    for i in sorted(hits.tolist(), key=lambda i: x[i]):
        name = ids.get(i) or "%s:%d" % (table.chromosome_names[table.chrom[i]], table.pos[i])
        px, py = ax.transData.transform((x[i], y[i]))
        width, high = _text_size(ax, _plain(name), FONT_SIZE - 2, renderer)
        half = width / 2
        # Within the Axes' left edge and the figure's right one: centred on
        # its point where it fits.
        centre = min(max(px, ax.bbox.x0 + half), ax.figure.bbox.x1 - edge - half)
        shift = (centre - px) * 72 / ax.figure.dpi
        px = centre
        # Stacked no higher than the Axes' top, where the legend is.
        highest = (ax.bbox.y1 - py - high) * 72 / ax.figure.dpi
        lift = 3
        while any(px - half < r and l < px + half and py + lift * ax.figure.dpi / 72 < t
                  and b < py + lift * ax.figure.dpi / 72 + high for l, r, b, t in placed) \
                and lift + FONT_SIZE <= highest:
            lift += FONT_SIZE
        base = py + lift * ax.figure.dpi / 72
        placed.append((px - half, px + half, base, base + high))
        ax.annotate(_plain(name), (x[i], y[i]), xytext=(shift, lift), textcoords="offset points",
                    ha="center", va="bottom", fontsize=FONT_SIZE - 2, gid="hit-label",
                    arrowprops=dict(arrowstyle="-", linewidth=0.4, color="#777777",
                                    shrinkA=0, shrinkB=2) if lift > 3 or abs(shift) > 0.5 else None)


def _p_text(p: float) -> str:
    mantissa, exponent = ("%.0e" % p).split("e")
    return "%s×10$^{%d}$" % (mantissa, int(exponent)) if mantissa != "1" else "10$^{%d}$" % int(exponent)


def manhattan(data, ax=None, *, threshold: Optional[float] = GENOME_WIDE,
              suggestive: Optional[float] = SUGGESTIVE, label: int = 0, title: Optional[str] = None,
              thin: bool = True, colours: Sequence[str] = COLOURS,
              figsize: Tuple[float, float] = (8.0, 3.2), dpi: float = 200,
              main_chromosomes: bool = False):
    """Draws -log10 P along the genome and returns the Axes.

    data: a scan's output file (path, "-" for standard input), a table from
    read_scan, or a data frame (pandas, dict of columns, structured array)
    with P, CHROM and POS columns (ID for labels; NaN in P is NA).
    threshold and suggestive draw the genome-wide and suggestive lines
    (None: no line); label names the `label` strongest independent hits by
    ID; main_chromosomes keeps 1-22, X, Y and MT only.  A single chromosome
    is drawn along its positions in Mb.  Without ax, a figure of figsize
    inches at dpi is made (through pyplot, so a notebook shows it).  Raises
    ScanFileError for data without P, CHROM or POS, or with a POS that is
    missing, fractional or negative (naming its row).
    """
    table = _table(data, ids=label > 0, main_chromosomes=main_chromosomes)
    if not table.has_positions:
        raise ScanFileError("%s has no CHROM and POS columns (a counts-file scan): only the QQ plot "
                            "can be drawn" % table.path)
    if len(table) == 0:
        raise ScanFileError("%s has no P values (%d rows, all NA%s)" % (
            table.path, table.rows, " or off 1-22, X, Y, MT" if main_chromosomes else ""))
    own = ax is None
    if own:
        ax = _new_axes(figsize, dpi, pyplot=True)
    return _draw_manhattan(table, ax, own, threshold, suggestive, label, title, thin, colours)


def _megabase_ticks(ax, first: int, last: int):
    """Ticks along one chromosome, labelled in Mb with as many decimals as
    their spacing needs."""
    from matplotlib.ticker import MaxNLocator

    low, high = ax.get_xlim()
    ticks = [t for t in MaxNLocator(nbins=8, steps=[1, 2, 2.5, 5, 10]).tick_values(low, high)
             if low <= t <= high]
    step = ((ticks[1] - ticks[0]) if len(ticks) > 1 else max(last - first, 1)) / 1e6
    decimals = 0  # as many as the step has (0.25 Mb: two)
    while decimals < 6 and abs(round(step, decimals) - step) > 1e-9 * max(step, 1e-6):
        decimals += 1
    ax.set_xticks(ticks)
    ax.set_xticklabels(["{:,.{}f}".format(t / 1e6, decimals) for t in ticks],
                       fontsize=FONT_SIZE - 1)


def _draw_manhattan(table, ax, own, threshold, suggestive, label, title, thin, colours):
    from matplotlib.lines import Line2D

    x, names, centres, length, present = _genome_layout(table)
    single = len(names) == 1
    if single:
        # Along the chromosome itself: x is the position.
        x = table.pos.astype(numpy.float64)
        first, last = int(table.pos.min()), int(table.pos.max())
        margin = max(0.012 * (last - first), 500.0)  # bp; a kilobase at least
        ax.set_xlim(first - margin, last + margin)
    y, bound = _heights(table)
    lines = [(v, kind) for v, kind in ((threshold, "genome-wide"), (suggestive, "suggestive")) if v]
    floor = max([-math.log10(v) for v, _ in lines] + [0.0]) + 0.5
    top = _top(y, bound, floor)
    y[bound] = top
    if not single:
        margin = 0.012 * length
        ax.set_xlim(-margin, length + margin)
    ax.set_ylim(0, top * (1.12 + 0.04 * min(label - 1, 5) if label else 1.05))
    renderer = _renderer(ax.figure)
    assembled = [_is_assembled(name) for name in names]
    if single:
        _megabase_ticks(ax, first, last)
        ax.set_xlabel("Position on chromosome %s (Mb)" % _plain(names[0]), fontsize=FONT_SIZE)
    else:
        _chromosome_ticks(ax, names, centres, assembled, renderer)
        ax.set_xlabel("Chromosome", fontsize=FONT_SIZE)
    ax.set_ylabel("$-\\log_{10}(P)$", fontsize=FONT_SIZE)
    _style(ax, title)
    handles = []
    for value, kind in lines:
        colour = GENOME_WIDE_COLOUR if kind == "genome-wide" else SUGGESTIVE_COLOUR
        style = "--" if kind == "genome-wide" else ":"
        ax.axhline(-math.log10(value), color=colour, linestyle=style, linewidth=0.9, zorder=1,
                   gid=kind, label="%s, P = %s" % (kind, _p_text(value)))
        handles.append(ax.lines[-1])
    if bound.any():
        handles.append(Line2D([], [], marker="^", linestyle="none", color=BOUND_COLOUR, markersize=4,
                              label="P < 10$^{-300}$: %d, drawn at the top" % int(bound.sum())))
    if handles:
        ax.legend(handles=handles, loc="lower right", bbox_to_anchor=(1.0, 1.0), ncol=len(handles),
                  frameon=False, fontsize=FONT_SIZE - 2, handlelength=2.2, borderaxespad=0.2)
    if own:
        ax.figure.tight_layout(pad=0.4)
        if not single:
            # Names fitted again on the laid-out Axes, which is then laid out
            # for the lines of names they take.
            _chromosome_ticks(ax, names, centres, assembled, renderer)
            ax.figure.tight_layout(pad=0.4)
            _chromosome_ticks(ax, names, centres, assembled, renderer)
    # Chromosomes alternate colours in their plotting order.
    group = ((numpy.cumsum(present) - 1) % 2).astype(numpy.int8)[table.chrom]
    keep = _visible(ax, x, y, group, y < -math.log10(THINNED_ABOVE)) if thin else numpy.arange(len(x))
    keep = keep[~bound[keep]]
    rasterized = len(keep) > 20_000
    for g in (0, 1):
        mine = keep[group[keep] == g]
        _points(ax, x[mine], y[mine], colours[g], "chromosomes-%s" % ("odd", "even")[g], rasterized)
    if bound.any():
        at = numpy.flatnonzero(bound)
        _points(ax, x[at], y[at], BOUND_COLOUR, "bounds", False, marker="^", area=14, zorder=3)
    if label:
        _label_hits(ax, table, x, y, _independent_hits(table, label), renderer)
    return ax


def qq(data, ax=None, *, title: Optional[str] = None, thin: bool = True, band: bool = True,
       figsize: Tuple[float, float] = (4.0, 4.0), dpi: float = 200,
       main_chromosomes: bool = False):
    """Draws observed against expected -log10 P with the identity line, the
    95% band of the order statistics (band=False: none) and lambda, and
    returns the Axes.  data as for manhattan(), where only P is needed, or
    the p-values themselves: a one-dimensional array, list or Series (NaN
    is NA), as qqman's qq(p) takes them."""
    table = _table(data, main_chromosomes=main_chromosomes)
    if len(table) == 0:
        raise ScanFileError("%s has no P values (%d rows, all NA)" % (table.path, table.rows))
    own = ax is None
    if own:
        ax = _new_axes(figsize, dpi, pyplot=True)
    return _draw_qq(table, ax, own, title, thin, band)


def _draw_qq(table, ax, own, title, thin, band):
    from matplotlib.lines import Line2D

    n = len(table)
    observed, bound = _heights(table, descending=True)
    expected = numpy.arange(1, n + 1, dtype=numpy.float64)
    expected -= 0.5
    expected /= n
    numpy.log10(expected, out=expected)
    numpy.negative(expected, out=expected)
    reach = float(expected[0])
    top = _top(observed, bound, reach)
    observed[bound] = top
    ax.set_xlim(0, reach * 1.04)
    ax.set_ylim(0, top * 1.05)
    ax.set_xlabel("Expected $-\\log_{10}(P)$", fontsize=FONT_SIZE)
    ax.set_ylabel("Observed $-\\log_{10}(P)$", fontsize=FONT_SIZE)
    _style(ax, title)
    handles = []
    if band:
        ranks = numpy.unique(numpy.round(numpy.geomspace(1, n, 300)).astype(numpy.int64))
        at = -numpy.log10((ranks - 0.5) / n)
        ax.fill_between(at, _order_statistic_quantile(n, ranks, 0.975),
                        _order_statistic_quantile(n, ranks, 0.025), color="#d5d5d5", linewidth=0,
                        zorder=0, label="95% band", gid="band")
        handles.append(ax.collections[-1])
    ax.plot([0, reach], [0, reach], color=GENOME_WIDE_COLOUR, linewidth=0.9, zorder=1,
            label="expected", gid="identity")
    handles.insert(0, ax.lines[-1])
    if bound.any():
        handles.append(Line2D([], [], marker="^", linestyle="none", color=BOUND_COLOUR, markersize=4,
                              label="P < 10$^{-300}$: %d, at the top" % int(bound.sum())))
    # Upper left, where a QQ plot's points seldom are.
    lines = ["λ = %.3f" % genomic_inflation(table.p), "%s variants" % format(n, ",")]
    if table.na:
        lines.append("%s NA left out" % format(table.na, ","))
    ax.text(0.04, 0.98, "\n".join(lines), transform=ax.transAxes, va="top", ha="left",
            fontsize=FONT_SIZE - 1, gid="lambda", linespacing=1.3)
    ax.legend(handles=handles, loc="upper left", bbox_to_anchor=(0.0, 0.98 - 0.075 * len(lines)),
              frameon=False, fontsize=FONT_SIZE - 2, borderaxespad=0.5)
    if own:
        ax.figure.tight_layout(pad=0.4)
    group = numpy.zeros(n, dtype=numpy.int8)
    keep = _visible(ax, expected, observed, group, observed < -math.log10(THINNED_ABOVE)) if thin \
        else numpy.arange(n)
    keep = keep[~bound[keep]]
    _points(ax, expected[keep], observed[keep], COLOURS[0], "observed", len(keep) > 20_000)
    if bound.any():
        at = numpy.flatnonzero(bound)
        _points(ax, expected[at], observed[at], BOUND_COLOUR, "bounds", False, marker="^", area=14,
                zorder=3)
    return ax


# --- command line ----------------------------------------------------------------

class _Parser(argparse.ArgumentParser):
    def error(self, message):
        self.exit(2, "%s: %s (see --help)\n" % (self.prog, message))


def _line_level(text: str) -> Optional[float]:
    """A line's p-value, or None for 'none' (no line)."""
    if text.lower() == "none":
        return None
    return _probability(text)


def _probability(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError("%r is not a number" % text) from None
    if not 0.0 < value < 1.0:
        raise argparse.ArgumentTypeError("%r is not a p-value between 0 and 1" % text)
    return value


def _positive(kind):
    def parse(text):
        try:
            value = kind(text)
        except ValueError:
            raise argparse.ArgumentTypeError("%r is not a %s" % (text, kind.__name__)) from None
        if not value > 0:
            raise argparse.ArgumentTypeError("%r is not above 0" % text)
        return value
    return parse


def _count(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError("%r is not a whole number" % text) from None
    if value < 0:
        raise argparse.ArgumentTypeError("%r is negative" % text)
    return value


def _parser() -> argparse.ArgumentParser:
    from . import __version__

    parser = _Parser(
        prog="tesmora-plot",
        description="Manhattan and QQ plots (with lambda) of a tesmora-scan output.",
        epilog="Writes PREFIX.manhattan.FORMAT and PREFIX.qq.FORMAT (a counts-file scan, without "
               "CHROM and POS, gets the QQ plot only). Exit status 1 for an unreadable input, "
               "2 for a bad command line, 130 when interrupted.")
    parser.add_argument("scan", metavar="SCAN.tsv[.gz]", nargs="+",
                        help="the scan's output, plain or bgzipped, tab- or whitespace-separated; "
                             "- for standard input; several (a scan of several traits' files) "
                             "get a pair of pictures each")
    parser.add_argument("--out", metavar="PREFIX",
                        help="output prefix (default: the input's name without .gz and its "
                             "extension; needed when reading standard input or a pipe; one "
                             "input only)")
    parser.add_argument("--title", metavar="TEXT", help="title of both plots")
    parser.add_argument("--format", choices=("png", "svg", "pdf"), default="png")
    parser.add_argument("--threshold", type=_line_level, default=GENOME_WIDE, metavar="P",
                        help="genome-wide line, or none (default: 5e-8)")
    parser.add_argument("--suggestive", type=_line_level, default=SUGGESTIVE, metavar="P",
                        help="suggestive line, or none (default: 1e-5)")
    parser.add_argument("--no-lines", action="store_true",
                        help="neither line (--threshold none --suggestive none)")
    parser.add_argument("--main-chromosomes", action="store_true",
                        help="keep only 1-22, X, Y and MT (chr prefixes and PLINK's codes "
                             "included), in both plots and lambda")
    parser.add_argument("--label", type=_count, default=0, metavar="N",
                        help="label the N strongest independent hits by ID (default: 0)")
    parser.add_argument("--width", type=_positive(float), default=8.0, metavar="INCHES",
                        help="Manhattan plot's width; it is 0.4 of that high and the QQ plot half "
                             "of it square (default: 8)")
    parser.add_argument("--dpi", type=_positive(float), default=200.0,
                        help="pixels per inch of PNG output, and of the thinning grid (default: 200)")
    parser.add_argument("--version", action="version", version="%(prog)s " + __version__)
    return parser


def default_prefix(path: str) -> str:
    """The input's name without a .gz/.bgz and one more extension."""
    stem = path
    for compressed in (".gz", ".bgz"):
        if stem.endswith(compressed):
            stem = stem[: -len(compressed)]
    root, extension = os.path.splitext(stem)
    return root if extension and root and not root.endswith(os.sep) else stem


def _save(figure, path: str, form: str, dpi: float):
    """Writes a figure in full or not at all."""
    temporary = "%s.tmp.%d" % (path, os.getpid())
    try:
        figure.savefig(temporary, format=form, dpi=dpi)
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


PROGRAM = "tesmora-plot"


def main(argv: Optional[Sequence[str]] = None) -> int:
    """The command: returns its exit status (130 after Ctrl-C, with one line
    and no picture left half written)."""
    try:
        return _run(argv)
    except KeyboardInterrupt:
        print("%s: interrupted" % PROGRAM, file=sys.stderr)
        return 130


def _run(argv: Optional[Sequence[str]]) -> int:
    options = _parser().parse_args(argv)
    program = PROGRAM
    if options.no_lines:
        options.threshold = options.suggestive = None
    scans = options.scan
    if len(scans) > 1:
        if options.out is not None:
            print("%s: --out names the pictures of one input, not of %d (see --help)"
                  % (program, len(scans)), file=sys.stderr)
            return 2
        prefixes = [default_prefix(scan) for scan in scans]
        if len(set(prefixes)) < len(prefixes):
            print("%s: two inputs would write the same pictures (%s)"
                  % (program, next(p for p in prefixes if prefixes.count(p) > 1)), file=sys.stderr)
            return 2
    for scan in scans:
        if options.out is None and is_stream(scan):
            print("%s: %s is a stream: give the pictures' names with --out PREFIX (see --help)"
                  % (program, "standard input" if scan == "-" else scan), file=sys.stderr)
            return 2
    try:
        import matplotlib
        matplotlib.use("Agg")
    except ImportError:
        print("%s: matplotlib is missing: pip install 'tesmora[plot]' (Debian: python3-matplotlib)"
              % program, file=sys.stderr)
        return 1
    # Each input is drawn on its own; one that cannot be read does not stop
    # the others, and the exit status is then 1.
    status = 0
    for scan in scans:
        status = max(status, _plot(options, scan, options.out or default_prefix(scan)))
    return status


def _plot(options, scan: str, prefix: str) -> int:
    """One input's pair of pictures; returns the exit status."""
    program = PROGRAM
    try:
        table = read_scan(scan, ids=options.label > 0)
        if options.main_chromosomes:
            table = table.keep_main_chromosomes()
        if len(table) == 0:
            raise ScanFileError("%s: no P values (%d rows, all NA%s)" % (
                table.path, table.rows, " or off 1-22, X, Y, MT" if options.main_chromosomes else ""))
    except ScanFileError as error:
        print("%s: %s" % (program, error), file=sys.stderr)
        return 1
    title = _plain(options.title) if options.title else None
    width, dpi = options.width, options.dpi
    written = []
    try:
        if table.has_positions:
            ax = _new_axes((width, 0.4 * width), dpi, pyplot=False)
            _draw_manhattan(table, ax, True, options.threshold, options.suggestive, options.label,
                            title, True, COLOURS)
            written.append("%s.manhattan.%s" % (prefix, options.format))
            _save(ax.figure, written[-1], options.format, dpi)
        else:
            print("%s: %s has no CHROM and POS columns (a counts-file scan): QQ plot only"
                  % (program, table.path), file=sys.stderr)
        ax = _new_axes((0.5 * width, 0.5 * width), dpi, pyplot=False)
        _draw_qq(table, ax, True, title, True, True)
        written.append("%s.qq.%s" % (prefix, options.format))
        _save(ax.figure, written[-1], options.format, dpi)
    except OSError as error:
        print("%s: cannot write %s: %s" % (program, written[-1], error.strerror or error),
              file=sys.stderr)
        return 1
    bounds = _bounds(table)
    print("%s: %d variants plotted, %d NA left out, %d below 1e-300 drawn at the top; lambda %.3f; "
          "wrote %s" % (program, len(table), table.na, bounds, genomic_inflation(table.p),
                        ", ".join(written)), file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
