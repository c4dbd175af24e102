"""The mid-p, -log10 p and the Hardy-Weinberg test: values against exact
rationals on every small marker, bits against the library's direct C call,
and the same inputs, errors, threads and interruption as p_values."""

import math
import os
import signal
import sys
import warnings
from fractions import Fraction
from itertools import product
from math import comb, factorial

import numpy
import pandas
import pytest

import tesmora
from test_tesmora import bits, interrupted_promptly, random_markers, read_cases

MODES = [dict(midp=False, log10=False), dict(midp=True, log10=False),
         dict(midp=False, log10=True), dict(midp=True, log10=True)]
MODE_IDS = ["p", "midp", "log10", "midp-log10"]
GROUP2 = ("group2AA", "group2AB", "group2BB")


def exact_allele(g):
    """(p, mid-p) of the allele test by dealing every table: tables ranked
    by |N X' - n1 nA|, X' the group-1 count of allele A."""
    aa1, ab1, bb1, aa2, ab2, bb2 = g
    AA, AB, BB = aa1 + aa2, ab1 + ab2, bb1 + bb2
    n1, N, nA = aa1 + ab1 + bb1, AA + AB + BB, 2 * (aa1 + aa2) + ab1 + ab2
    distance = lambda a, b: abs(N * (2 * a + b) - n1 * nA)
    observed = distance(aa1, ab1)
    more = same = Fraction(0)
    for a in range(min(AA, n1) + 1):
        for b in range(min(AB, n1 - a) + 1):
            c = n1 - a - b
            if c > BB:
                continue
            w = Fraction(comb(AA, a) * comb(AB, b) * comb(BB, c), comb(N, n1))
            if distance(a, b) > observed:
                more += w
            elif distance(a, b) == observed:
                same += w
    return more + same, more + same / 2, same > Fraction(comb(AA, aa1) * comb(AB, ab1) * comb(BB, bb1), comb(N, n1))


def exact_hwe(g):
    """(p, mid-p) of the exact Hardy-Weinberg test from P(h) over every
    heterozygote count h of the group's alleles, and whether another h ties
    with the observed one."""
    aa, ab, bb = g
    nA, nB = 2 * aa + ab, 2 * bb + ab
    weight = {h: Fraction(2 ** h, factorial((nA - h) // 2) * factorial(h) * factorial((nB - h) // 2))
              for h in range(nA % 2, min(nA, nB) + 1, 2)}
    total, observed = sum(weight.values()), weight[ab]
    less = sum((w for w in weight.values() if w < observed), Fraction(0))
    same = sum((w for w in weight.values() if w == observed), Fraction(0))
    return (less + same) / total, (less + same / 2) / total, same > observed


def neg_log10(x):
    return -math.log10(float(x)) if x != 1 else 0.0


def close(value, exact, relative=1e-12):
    return abs(value - float(exact)) <= relative * float(exact)


def test_every_small_marker_against_exact_rationals():
    # Every marker of up to 7 individuals, and every group of up to 30: ties
    # (another table or heterozygote count exactly as probable, such as
    # (1, 2, 3) with 0 heterozygotes) included.
    allele = [g for g in product(range(8), repeat=6) if sum(g) <= 7]
    hwe = [g for g in product(range(31), repeat=3) if sum(g) <= 30]
    assert len(allele) == 1716 and len(hwe) == 5456
    for markers, exact, p_values in ((allele, exact_allele, tesmora.p_values),
                                     (hwe, exact_hwe, tesmora.hwe_p_values)):
        results = [p_values(markers, **mode) for mode in MODES]
        ties = 0
        for i, g in enumerate(markers):
            p, midp, tied = exact(g)
            ties += tied
            assert close(results[0][i], p) and close(results[1][i], midp), g
            assert abs(results[2][i] - neg_log10(p)) <= 1e-12 * max(1, neg_log10(p)), g
            assert abs(results[3][i] - neg_log10(midp)) <= 1e-12 * max(1, neg_log10(midp)), g
        assert ties >= 40, exact.__name__


# p below the range of a double, where -log10 p is still finite: subnormal
# (the first two of each) and 0.
FAR_ALLELE = [(0, 0, 516, 516, 0, 0), (0, 0, 540, 540, 0, 0), (0, 0, 100_000, 100_000, 0, 0),
              (0, 0, 2**30 - 1, 2**30 - 1, 0, 0), (0, 1, 2**30 - 4, 2**30 - 1, 0, 0)]
FAR_HWE = [(512, 0, 512), (520, 0, 530), (10**6, 0, 10**6), (2**30 - 1, 0, 2**30 - 1),
           (0, 2**31 - 1, 0)]


def test_p_below_the_double_range_keeps_a_finite_log10():
    for p_values, markers in ((tesmora.p_values, FAR_ALLELE), (tesmora.hwe_p_values, FAR_HWE)):
        for midp in (False, True):
            p = p_values(markers, midp=midp)
            log10 = p_values(markers, midp=midp, log10=True)
            assert (0 < p[:2]).all() and (p[:2] < numpy.finfo(float).tiny).all() and (p[2:] == 0).all()
            assert numpy.isfinite(log10).all() and (log10 > 308).all()
            # A subnormal p of 1e-309 still holds 40 bits, which -log10 p matches.
            assert abs(log10[0] + math.log10(p[0])) < 1e-9 * log10[0]
    assert tesmora.hwe_p_value(*FAR_HWE[3], log10=True) > 6e8


def biobank_and_far_markers(cases_path):
    cases = [c[1] for c in read_cases(cases_path) if min(c[1]) >= 0]
    return numpy.vstack([random_markers(10_000, seed=20261222),
                         random_markers(300, seed=20261223, most=500_000),
                         numpy.array(cases + FAR_ALLELE + [g + g for g in FAR_HWE[:3]],
                                     dtype=numpy.int64)])


@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("mode", MODES, ids=MODE_IDS)
def test_results_match_the_c_call_bit_for_bit(cases_path, c_extended, mode, threads):
    markers = biobank_and_far_markers(cases_path)
    rows = markers.tolist()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # the case table's too-large markers
        assert bits(tesmora.p_values(markers, threads=threads, **mode)) == \
            bits(c_extended(g, **mode) for g in rows)
        for group in (slice(0, 3), slice(3, 6)):
            assert bits(tesmora.hwe_p_values(markers[:, group], threads=threads, **mode)) == \
                bits(c_extended(g[group], **mode) for g in rows)
        one = rows[10_100]
        assert bits([tesmora.p_value(*one, **mode), tesmora.hwe_p_value(*one[3:], **mode)]) == \
            bits([c_extended(one, **mode), c_extended(one[3:], **mode)])


def hwe_forms():
    def frame(a, names=tesmora.HWE_COLUMNS):
        return pandas.DataFrame(a, columns=names)
    group2 = dict(columns=GROUP2)
    return [
        pytest.param(lambda a: a.astype(numpy.uint8), {}, id="uint8"),
        pytest.param(lambda a: a.astype(">f2"), {}, id=">f2"),
        pytest.param(lambda a: a.astype(numpy.longdouble), {}, id="longdouble"),
        pytest.param(lambda a: numpy.repeat(a, 2, axis=1)[::-1, ::2][::-1], {}, id="strided"),
        pytest.param(lambda a: [tuple(r) for r in a.tolist()], {}, id="list of tuples"),
        pytest.param(lambda a: (tuple(r) for r in a.tolist()), {}, id="generator"),
        pytest.param(lambda a: a.astype(object), {}, id="object array"),
        pytest.param(frame, {}, id="DataFrame"),
        pytest.param(lambda a: frame(a, GROUP2).astype({"group2AB": "Int64"}).assign(
            group1AA=-1)[["group2BB", "group1AA", "group2AA", "group2AB"]], group2,
            id="DataFrame, columns=, reordered, nullable"),
    ]


@pytest.mark.parametrize("convert, options", hwe_forms())
def test_every_kind_of_counts_gives_the_same_hwe_bits(convert, options):
    markers = random_markers(400, seed=7)[:, 3:]
    markers = markers[markers.max(axis=1) <= 127]
    assert len(markers) > 50
    for mode in (MODES[0], MODES[3]):
        expected = bits(tesmora.hwe_p_values(markers.astype(numpy.int32), **mode))
        assert bits(tesmora.hwe_p_values(convert(markers), **options, **mode)) == expected


def test_one_group_is_one_marker_and_a_series_is_read_by_its_labels():
    g = (30, 20, 10)
    expected = bits([tesmora.hwe_p_value(*g)])
    row = pandas.Series({"ID": "rs1", "group2BB": 10, "group2AA": 30, "group2AB": 20})
    for counts, options in ((numpy.array(g), {}), (list(g), {}), (pandas.Series(g), {}),
                            (pandas.Series(dict(zip("AA AB BB".split(), g)))[::-1], {}),
                            (row, dict(columns=GROUP2))):
        assert bits(tesmora.hwe_p_values(counts, **options)) == expected


@pytest.mark.parametrize("call, message", [
    (lambda: tesmora.hwe_p_values([(3, 3, 3), (3, 2.5, 3), (-1, 3, 3)]),
     r"^row 1 \(AB\): 2.5 is not a whole number"),
    (lambda: tesmora.hwe_p_values(numpy.array([(3, 3, 3), (3, 3, 2**31)])),
     r"^row 1 \(BB\): 2147483648 is beyond 32 bits"),
    (lambda: tesmora.hwe_p_values(pandas.DataFrame({"group2AA": [3, True], "group2AB": 3,
                                                    "group2BB": [3, -3]}), columns=GROUP2),
     r"^row 1 \(group2AA\): True is a bool"),
    (lambda: tesmora.hwe_p_values(pandas.DataFrame({"group2AA": [3], "group2AB": [3]}),
                                  columns=GROUP2), "lacks the columns group2BB"),
    (lambda: tesmora.hwe_p_value(3, -3, 3), r"^AB: -3 is negative"),
    (lambda: tesmora.hwe_p_values(numpy.ones((2, 6), dtype=int)), r"shape \(n, 3\), not \(2, 6\)"),
    (lambda: tesmora.hwe_p_values([(1, 2, 3, 4, 5, 6)]), "row 0 has 6 counts; three are needed"),
    (lambda: tesmora.hwe_p_values([(1, 2, 3)], columns=("AA", "AB")), "three distinct names"),
    (lambda: tesmora.hwe_p_values([(1, 2, 3)], columns=("AA", "AA", "BB")), "three distinct names"),
    (lambda: tesmora.hwe_p_values([(1, 2, 3)], columns="AB"), "three distinct names"),
    (lambda: tesmora.hwe_p_values([(1, 2, 3)], threads=0), "threads must be None, -1 or a positive"),
    (lambda: tesmora.p_values([(1, 2, 3, 4, 5, 6)], midp=1), "midp must be True or False, not 1"),
    (lambda: tesmora.p_value(1, 2, 3, 4, 5, 6, log10="yes"), "log10 must be True or False"),
    (lambda: tesmora.hwe_p_values([(1, 2, 3)], log10=None), "log10 must be True or False"),
    (lambda: tesmora.hwe_p_value(1, 2, 3, midp=numpy.array([True, False])), "midp must be True or False"),
])
def test_bad_counts_and_options_raise_naming_them(call, message):
    with pytest.raises(ValueError, match=message):
        call()


def test_missing_and_too_large_groups():
    counts = [(30, 20, 10), (30, None, 10), (2**31 - 1, 1, 0), (30, 20, 10)]
    for mode in MODES:
        expected = tesmora.hwe_p_value(30, 20, 10, **mode)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            p = tesmora.hwe_p_values(counts, threads=2, **mode)
        assert [str(w.message) for w in caught] == [
            "1 row has more than 2,147,483,647 individuals in all, more than the library takes "
            "(first: row 2); its p-value is NaN"]
        assert caught[0].filename == __file__
        assert bits(p[[0, 3]]) == bits([expected, expected]) and numpy.isnan(p[1:3]).all()
        assert math.isnan(tesmora.hwe_p_value(30, math.nan, 10, **mode))
        with pytest.warns(RuntimeWarning, match="more than 2,147,483,647"):
            assert math.isnan(tesmora.hwe_p_value(2**31 - 1, 1, 0, **mode))


def test_threads_give_the_same_bits():
    markers = random_markers(3_000, seed=11)
    for p_values, counts, mode in ((tesmora.p_values, markers, MODES[3]),
                                   (tesmora.hwe_p_values, markers[:, :3], MODES[1])):
        expected = bits(p_values(counts, threads=1, **mode))
        for threads in (2, 8, None, -1):
            assert bits(p_values(counts, threads=threads, **mode)) == expected


@pytest.mark.skipif(not hasattr(signal, "SIGINT") or os.name != "posix", reason="needs POSIX signals")
@pytest.mark.parametrize("threads", [1, 2])
def test_sigint_stops_a_long_hwe_call_promptly(threads):
    # The mid-p of a group at its most probable heterozygote count sums the
    # whole distribution: about 150 microseconds at 80,000,000 individuals,
    # 15 seconds of work for 100,000 of them, unless interrupted.
    interrupted_promptly(
        "tesmora.hwe_p_values(counts, threads=threads, midp=True)",
        "counts = numpy.tile(numpy.array([[20000000, 40000000, 20000000]], dtype=numpy.int32), (100_000, 1))",
        threads)
