"""The stratified test: bits against the library's direct C call on random
stratified markers (haploid strata among them), one stratum against the
unstratified test, the grouping of rows into markers, and bad input."""

import ctypes
import math
import os
import signal
import warnings

import numpy
import pandas
import pytest

import tesmora
from conftest import ROOT, TesmoraResult, _required
from test_midp_hwe import MODE_IDS, MODES
from test_tesmora import bits, interrupted_promptly, random_markers


def header_limit(name):
    """One of include/tesmora.h's fixed limits of the stratified test."""
    with open(os.path.join(ROOT, "include", "tesmora.h")) as f:
        return int(f.read().split("#define %s " % name)[1].split()[0])


class Stratum(ctypes.Structure):
    _fields_ = [("counts", ctypes.c_int32 * 6), ("ploidy", ctypes.c_int32)]


@pytest.fixture(scope="session")
def c_strata():
    """tesmora_strata_test called directly: c_strata(rows, ploidy, midp,
    log10) for one marker's strata, NaN where the library refuses them."""
    library = ctypes.CDLL(_required("TESMORA_C_LIBRARY", os.path.join("build", "src", "libtesmora.so.1")))
    entry = library.tesmora_strata_test
    entry.argtypes = [ctypes.POINTER(Stratum), ctypes.c_int32, ctypes.c_uint, ctypes.c_void_p,
                      ctypes.POINTER(TesmoraResult)]
    entry.restype = ctypes.c_int
    # The workspace's size from the header: the sum's window and two
    # stratum windows, of doubles.
    workspace = ctypes.create_string_buffer(
        8 * (header_limit("TESMORA_STRATA_SUM_WINDOW") + 2 * header_limit("TESMORA_STRATUM_WINDOW")))

    def call(rows, ploidy, midp=False, log10=False):
        strata = (Stratum * max(1, len(rows)))()
        for s, (counts, k) in enumerate(zip(rows, ploidy)):
            strata[s].counts[:] = [int(c) for c in counts]
            strata[s].ploidy = int(k)
        result = TesmoraResult()
        status = entry(strata, len(rows), 1 if midp else 0, workspace, ctypes.byref(result))
        if status != 0:
            return math.nan
        return result.neg_log10_p if log10 else result.p

    return call


def random_strata(markers, seed, most=3000):
    """A long table of `markers` markers of 1 to 5 strata each, about a
    third of them haploid (a random allele count per person, no
    heterozygotes), sizes log-uniform up to `most`, allele frequencies and
    case shares differing between strata; its rows shuffled, so that a
    marker's rows are scattered.  Returns (counts, marker, ploidy)."""
    rng = numpy.random.default_rng(seed)
    counts, marker, ploidy = [], [], []
    for m in range(markers):
        strata = int(rng.integers(1, 6))
        table = random_markers(strata, seed=int(rng.integers(1 << 30)), most=most)
        for row in table:
            haploid = rng.uniform() < 0.35
            if haploid:
                n1, n2 = int(row[:3].sum()), int(row[3:].sum())
                q1 = rng.uniform(0.02, 0.98)
                q2 = min(1.0, q1 * rng.uniform(0.8, 1.2))
                a1, a2 = int(rng.binomial(n1, q1)), int(rng.binomial(n2, q2))
                row = numpy.array([a1, 0, n1 - a1, a2, 0, n2 - a2])
            counts.append(row)
            marker.append("m%04d" % m)
            ploidy.append(1 if haploid else 2)
    shuffle = rng.permutation(len(counts))
    return (numpy.array(counts, dtype=numpy.int64)[shuffle], numpy.array(marker)[shuffle],
            numpy.array(ploidy)[shuffle])


def by_marker(counts, marker, ploidy):
    """Each marker's rows and ploidy, in the order markers first appear."""
    groups = {}
    for row, m, k in zip(counts.tolist(), marker.tolist(), ploidy.tolist()):
        groups.setdefault(m, ([], []))
        groups[m][0].append(row)
        groups[m][1].append(k)
    return groups


@pytest.fixture(scope="module")
def strata_table():
    counts, marker, ploidy = random_strata(400, seed=20270102)
    assert (ploidy == 1).sum() > 200 and len(set(marker.tolist())) == 400
    assert counts.sum(axis=1).max() > 1000
    return counts, marker, ploidy


@pytest.mark.parametrize("mode", MODES, ids=MODE_IDS)
@pytest.mark.parametrize("threads", [1, 4])
def test_random_strata_match_the_c_call_bit_for_bit(strata_table, c_strata, mode, threads):
    counts, marker, ploidy = strata_table
    expected = [c_strata(rows, k, **mode) for rows, k in by_marker(counts, marker, ploidy).values()]
    # Every marker is answered, those far beyond the windows by the far
    # tails' sums; the refusals have a test of their own below.
    assert not any(math.isnan(v) for v in expected)
    p = tesmora.strata_p_values(counts, marker, ploidy, threads=threads, **mode)
    assert p.dtype == numpy.float64 and p.shape == (400,)
    assert bits(p) == bits(expected)


def test_one_stratum_is_the_unstratified_test_bit_for_bit():
    diploid = random_markers(2000, seed=11, most=200_000)
    haploid = diploid.copy()
    haploid[:, [1, 4]] = 0
    for table in (diploid, haploid):
        marker = numpy.arange(len(table))[::-1]  # one row a marker, numbered backwards
        ploidy = 1 if table is haploid else 2
        for mode in MODES:
            expected = bits(tesmora.p_values(table, **mode))
            assert bits(tesmora.strata_p_values(table, marker, ploidy, **mode)) == expected
            assert bits([tesmora.strata_p_value(table[i], ploidy, **mode) for i in range(5)]) == expected[:5]


@pytest.mark.filterwarnings("ignore:.*beyond the stratified test:RuntimeWarning")
def test_markers_are_grouped_whatever_their_order_and_form(strata_table):
    counts, marker, ploidy = strata_table
    groups = by_marker(counts, marker, ploidy)
    one_by_one = [tesmora.strata_p_value(rows, k) for rows, k in groups.values()]
    numbers = numpy.unique(marker, return_inverse=True)[1].reshape(-1) * 7 + 3
    frame = pandas.DataFrame(counts, columns=tesmora.COLUMNS).assign(snp=marker, k=ploidy)
    forms = {
        "strings": tesmora.strata_p_values(counts, marker, ploidy),
        "list of objects": tesmora.strata_p_values(counts.tolist(), marker.tolist(), ploidy.tolist()),
        "numbers": tesmora.strata_p_values(counts, numbers, ploidy),
        "float numbers": tesmora.strata_p_values(counts, numbers.astype(float), ploidy),
        "columns by name": tesmora.strata_p_values(frame, "snp", "k"),
        "Series": tesmora.strata_p_values(frame, frame["snp"], frame["k"]),
        "categorical": tesmora.strata_p_values(frame, frame["snp"].astype("category"), frame["k"]),
    }
    for form, p in forms.items():
        assert bits(p) == bits(one_by_one), form
    # Rows reversed: the markers come in their new order of first
    # appearance, and a marker's strata in another order give the same bits.
    reversed_p = tesmora.strata_p_values(counts[::-1], marker[::-1], ploidy[::-1])
    by_name = dict(zip(pandas.unique(marker[::-1]), bits(reversed_p)))
    assert list(by_name) != list(groups)
    assert [by_name[m] for m in groups] == bits(one_by_one)
    # Markers come in the order they first appear; 1 and "1" are two markers.
    rows = [(2, 0, 0, 0, 0, 2), (3, 1, 0, 0, 1, 3), (5, 0, 5, 1, 0, 9), (1, 1, 1, 1, 1, 1)]
    p = tesmora.strata_p_values(rows, ["b", 1, "b", "1"])
    assert bits(p) == bits([tesmora.strata_p_value([rows[0], rows[2]]), tesmora.p_value(*rows[1]),
                            tesmora.p_value(*rows[3])])
    # marker=None in strata_p_value: every row one marker.
    assert bits([tesmora.strata_p_value(frame, "k")]) == bits(
        tesmora.strata_p_values(frame, numpy.zeros(len(frame)), "k"))
    assert tesmora.strata_p_values(numpy.empty((0, 6)), []).shape == (0,)
    assert tesmora.strata_p_value(numpy.empty((0, 6))) == 1.0


def test_missing_counts_give_nan_for_their_marker_only():
    rows = numpy.array([(2, 0, 0, 0, 0, 2), (3, 1, 0, 0, 1, 3), (5, 0, 5, 1, 0, 9)], dtype=float)
    marker = ["a", "b", "a"]
    full = tesmora.strata_p_values(rows, marker)
    rows[2, 4] = numpy.nan
    p = tesmora.strata_p_values(rows, marker)
    assert math.isnan(p[0]) and bits(p[1:]) == bits(full[1:])
    masked = numpy.ma.masked_array(rows, mask=numpy.zeros_like(rows, dtype=bool))
    masked[2, 4] = 0
    masked.mask[1, 0] = True
    p = tesmora.strata_p_values(masked, marker, [2, 2, 1])
    assert bits([p[0]]) == bits([tesmora.strata_p_value([rows[0], (5, 0, 5, 1, 0, 9)], [2, 1])])
    assert math.isnan(p[1])
    frame = pandas.DataFrame(rows[:2], columns=tesmora.COLUMNS).astype("Int64")
    frame.loc[0, "group1AA"] = pandas.NA
    assert numpy.isnan(tesmora.strata_p_values(frame, ["a", "b"])).tolist() == [True, False]


@pytest.mark.parametrize("call, message", [
    (lambda: tesmora.strata_p_values([(2, 0, -1, 0, 0, 2)], ["a"]), r"row 0 \(group1BB\): -1 is negative"),
    (lambda: tesmora.strata_p_values([(2, 0, 1, 0, 0, 2)] * 2, ["a", "b"], [2, 3]),
     r"ploidy, row 1: 3; a stratum is haploid \(1\) or diploid \(2\)"),
    (lambda: tesmora.strata_p_value([(2, 0, 1, 0, 0, 2)], 0), r"ploidy: 0;"),
    (lambda: tesmora.strata_p_value([(2, 0, 1, 0, 0, 2)], [1.5]), r"ploidy: 1.5;"),
    (lambda: tesmora.strata_p_value([(2, 0, 1, 0, 0, 2)], [numpy.nan]), r"ploidy: nan;"),
    (lambda: tesmora.strata_p_value([(2, 0, 1, 0, 0, 2)], True), "ploidy must be 1 or 2"),
    (lambda: tesmora.strata_p_value([(2, 0, 1, 0, 0, 2)] * 2, numpy.array([True, False])), "not bools"),
    (lambda: tesmora.strata_p_value([(2, 0, 1, 0, 0, 2)] * 3, [1, 2]), r"one per row of counts \(3\), not 2 values"),
    (lambda: tesmora.strata_p_values([(2, 0, 1, 0, 0, 2), (2, 0, 1, 0, 3, 2)], ["a", "a"], [2, 1]),
     r"row 1 \(group2AB\): 3 heterozygotes in a haploid stratum"),
    (lambda: tesmora.strata_p_values([(2, 0, 1, 0, 0, 2)] * 3, ["a", "b"]),
     "marker has 2 elements; counts has 3 rows"),
    (lambda: tesmora.strata_p_values([(2, 0, 1, 0, 0, 2)] * 2, ["a", None]), "marker, row 1: None"),
    (lambda: tesmora.strata_p_values([(2, 0, 1, 0, 0, 2)] * 2, [1.0, numpy.nan]), "marker, row 1: nan"),
    (lambda: tesmora.strata_p_values([(2, 0, 1, 0, 0, 2)], "snp"), "counts is not a data frame"),
    (lambda: tesmora.strata_p_values(pandas.DataFrame([(2, 0, 1, 0, 0, 2)], columns=tesmora.COLUMNS), "snp"),
     "lacks the column 'snp'"),
    (lambda: tesmora.strata_p_values([(2, 0, 1, 0, 0)], ["a"]), "row 0 has 5 counts"),
    (lambda: tesmora.strata_p_values([(2, 0, 1, 0, 0, 2)], ["a"], threads=0), "threads must be"),
    (lambda: tesmora.strata_p_value([(2, 0, 1, 0, 0, 2)], midp=1), "midp must be True or False"),
])
def test_bad_input_raises_naming_it(call, message):
    with pytest.raises(ValueError, match=message):
        call()


def test_refused_markers_give_nan_with_a_warning_per_kind(c_strata):
    fine = [(30, 10, 5, 20, 15, 10), (4, 0, 6, 7, 0, 3)]
    too_many = [(1, 0, 0, 0, 0, 1)] * (header_limit("TESMORA_STRATA_MAX") + 1)  # every one of them varies
    too_large = [(2**31 - 1, 0, 0, 0, 0, 1), (1, 0, 1, 1, 0, 1)]
    rows = fine + too_many + too_large + too_many
    marker = ["ok"] * 2 + ["many"] * len(too_many) + ["large"] * 2 + ["many again"] * len(too_many)
    ploidy = [2, 1] + [2] * (len(rows) - 2)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        p = tesmora.strata_p_values(rows, marker, ploidy, threads=2)
    assert [str(w.message) for w in caught] == [
        "1 marker has a stratum of more than 2,147,483,647 people, more than the library takes "
        "(first: marker 2); its p-value is NaN",
        "2 markers have counts beyond the stratified test's fixed workspace (more than 256 strata "
        "that vary, or counts that carry the p-value spread over more than its windows hold, as "
        "in typical markers with diploid strata of about a million people) (first: marker 1); "
        "their p-values are NaN"]
    assert all(w.category is RuntimeWarning and w.filename == __file__ for w in caught)
    assert bits([p[0]]) == bits([c_strata(fine, [2, 1])]) and numpy.isnan(p[1:]).all()
    assert math.isnan(c_strata(too_many, [2] * len(too_many)))  # the library's own refusal
    with pytest.warns(RuntimeWarning, match="fixed workspace"):
        assert math.isnan(tesmora.strata_p_value(too_many))




@pytest.mark.skipif(not hasattr(signal, "SIGINT") or os.name != "posix", reason="needs POSIX signals")
@pytest.mark.parametrize("threads", [1, 2])
def test_sigint_stops_a_long_stratified_call_promptly(threads):
    # 1,000 markers of two strata of 20,000 people (a few milliseconds
    # each): seconds of work, unless interrupted.
    interrupted_promptly(
        'tesmora.strata_p_values(counts, "marker", threads=threads)',
        "import pandas\n"
        "counts = pandas.DataFrame(numpy.tile([[4000, 10000, 6000, 3900, 10000, 6100],\n"
        "                                      [6000, 10000, 4000, 6000, 9900, 4100]], (1000, 1)),\n"
        "                          columns=tesmora.COLUMNS).assign(marker=numpy.repeat(numpy.arange(1000), 2))",
        threads)
