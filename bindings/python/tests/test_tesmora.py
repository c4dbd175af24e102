import math
import struct
import warnings

import numpy
import pandas
import pytest

import tesmora

LIMIT = 49_999


def bits(values):
    return [struct.pack("<d", float(v)).hex() for v in values]


def read_cases(path):
    with open(path) as f:
        lines = [line.split() for line in f if line.strip() and not line.startswith("#")]
    header, rows = lines[0], lines[1:]
    cases = []
    for row in rows:
        fields = dict(zip(header, row))
        counts = tuple(int(fields[c]) for c in tesmora.COLUMNS)
        cases.append((fields["name"], counts, float(fields["expected"]), float(fields["tolerance"])))
    return cases


def random_markers(count, seed):
    """Markers of 1 to 49,999 individuals (log-uniform), with uneven groups,
    any allele frequency, Hardy-Weinberg or not, and empty cells."""
    rng = numpy.random.default_rng(seed)
    rows = numpy.empty((count, 6), dtype=numpy.int64)
    for i in range(count):
        n = int(math.exp(rng.uniform(0, math.log(LIMIT + 1))))
        n1 = int(rng.binomial(n, rng.uniform(0.05, 0.95)))
        q = rng.uniform(0, 1) ** 2
        f = rng.choice([0.0, 0.0, 0.3, 1.0])
        genotypes = [q * q + f * q * (1 - q), 2 * q * (1 - q) * (1 - f)]
        genotypes.append(max(0.0, 1 - sum(genotypes)))
        shifted = numpy.roll(genotypes, int(rng.integers(0, 2)))  # some markers swap AA and AB
        rows[i, :3] = rng.multinomial(n1, shifted / shifted.sum())
        rows[i, 3:] = rng.multinomial(n - n1, numpy.array(genotypes) / sum(genotypes))
    return rows


@pytest.fixture(scope="module")
def cases(cases_path):
    return read_cases(cases_path)


def within_table(cases):
    return [c for c in cases if min(c[1]) >= 0 and sum(c[1]) <= LIMIT]


def test_case_table_values_and_c_bits(cases, c_test):
    chosen = within_table(cases)
    assert len(chosen) > 10
    counts = numpy.array([c[1] for c in chosen], dtype=numpy.int32)
    p = tesmora.p_values(counts)
    assert p.dtype == numpy.float64 and p.shape == (len(chosen),)
    for (name, marker, expected, tolerance), value in zip(chosen, p):
        if tolerance == 0:
            assert value == expected, name
        else:
            assert abs(value - expected) <= tolerance, name
    assert bits(p) == bits(c_test(*m) for m in counts.tolist())
    assert bits(tesmora.p_value(*m) for m in counts.tolist()) == bits(p)
    # The table's other rows: negative counts are refused, large samples NaN.
    for name, marker, _, _ in cases:
        if min(marker) < 0:
            with pytest.raises(ValueError, match="is negative"):
                tesmora.p_values([marker])
        elif sum(marker) > LIMIT:
            with pytest.warns(RuntimeWarning):
                assert math.isnan(tesmora.p_values([marker])[0]), name


@pytest.mark.parametrize("threads", [1, 4])
def test_random_markers_match_the_c_call_bit_for_bit(c_test, threads):
    markers = random_markers(10_000, seed=20261222)
    expected = bits(c_test(*m) for m in markers.tolist())
    assert bits(tesmora.p_values(markers, threads=threads)) == expected


def reference_markers():
    markers = random_markers(400, seed=7)
    return markers[markers.sum(axis=1) <= 30_000]


def as_type(dtype):
    return pytest.param(lambda a: a.astype(dtype), id=str(numpy.dtype(dtype)))


@pytest.mark.parametrize("convert", [
    *[as_type(t) for t in (numpy.int8, numpy.uint8, numpy.int16, numpy.uint16, numpy.int32,
                           numpy.uint32, numpy.int64, numpy.uint64, numpy.intc, numpy.longlong)],
    as_type(">i8"), as_type(">u2"), as_type("<u4"),
    pytest.param(numpy.asfortranarray, id="Fortran order"),
    pytest.param(lambda a: numpy.repeat(a, 2, axis=1)[::-1, ::2][::-1], id="strided"),
    pytest.param(lambda a: a.astype(object), id="object array"),
    pytest.param(lambda a: [tuple(r) for r in a.tolist()], id="list of tuples"),
    pytest.param(lambda a: [list(r) for r in a], id="list of numpy scalars"),
    pytest.param(lambda a: (tuple(r) for r in a.tolist()), id="generator"),
    pytest.param(lambda a: memoryview(a.astype(numpy.int32)), id="memoryview"),
    pytest.param(lambda a: pandas.DataFrame(a, columns=tesmora.COLUMNS), id="DataFrame"),
    pytest.param(lambda a: pandas.DataFrame(a, columns=tesmora.COLUMNS).astype(
        dict(zip(tesmora.COLUMNS, ["int8", "int16", "int32", "int64", "uint16", "Int64"]))).assign(
        marker="m")[["marker", *reversed(tesmora.COLUMNS)]], id="DataFrame, mixed types, reordered"),
])
def test_every_kind_of_counts_gives_the_same_bits(convert):
    # Markers whose counts fit the narrowest type, so that nothing wraps.
    markers = reference_markers()
    markers = markers[markers.max(axis=1) <= 127]
    assert len(markers) > 50
    expected = bits(tesmora.p_values(markers.astype(numpy.int32)))
    assert bits(tesmora.p_values(convert(markers))) == expected


def test_rows_over_threads_give_the_same_bits():
    markers = random_markers(3_000, seed=11)
    expected = bits(tesmora.p_values(markers, threads=1))
    for threads in (2, 3, 8, 64, None, 5_000):
        assert bits(tesmora.p_values(markers, threads=threads)) == expected, threads
    assert bits(tesmora.p_values(markers[:1], threads=8)) == expected[:1]
    assert tesmora.p_values(numpy.zeros((0, 6), dtype=numpy.int32), threads=4).shape == (0,)


@pytest.mark.parametrize("threads, error", [(0, ValueError), (-2, ValueError), (1.5, TypeError),
                                            (True, TypeError), ("2", TypeError)])
def test_bad_thread_counts(threads, error):
    with pytest.raises(error):
        tesmora.p_values([(1, 2, 3, 4, 5, 6)], threads=threads)


BAD_VALUES = [
    (-1, "-1 is negative"),
    (numpy.int64(-3), "-3 is negative"),
    (2**31, "2147483648 is beyond 32 bits"),
    (numpy.uint64(2**63), "9223372036854775808 is beyond 32 bits"),
    (-(2**70), "is negative"),
    (2.0, "2.0 is not an integer"),
    (numpy.float64(2.5), "2.5 is not an integer"),
    (True, "True is a bool"),
    (numpy.True_, "True is a bool"),
    ("3", "'3' is not an integer"),
    (None, "None is not an integer"),
]


@pytest.mark.parametrize("value, message", BAD_VALUES)
def test_a_bad_value_names_the_first_bad_row(value, message):
    rows = [[3, 3, 3, 3, 3, 3] for _ in range(5)]
    rows[2][4] = value
    rows[4][1] = -1  # a later bad row is not the one reported
    for counts in (rows, numpy.array(rows, dtype=object)):
        with pytest.raises(ValueError, match=r"^row 2 \(group2AB\): .*%s" % message):
            tesmora.p_values(counts)
    with pytest.raises(ValueError, match=r"^group2AB: .*%s" % message):
        tesmora.p_value(3, 3, 3, 3, value, 3)


@pytest.mark.parametrize("array, message", [
    (numpy.array([[3] * 6, [3, 3, 3, -1, 3, 3]], dtype=numpy.int16), r"row 1 \(group2AA\): -1 is negative"),
    (numpy.array([[3] * 6, [3, 3, 3, 3, 3, 2**31]], dtype=numpy.int64), r"row 1 \(group2BB\): 2147483648 is beyond"),
    (numpy.array([[3] * 6, [3, 3, 3, 3, 3, 2**32]], dtype=numpy.uint64), r"row 1 \(group2BB\): 4294967296 is beyond"),
    (numpy.ones((2, 6)), r"row 0 \(group1AA\): .*'d'.* not integers"),
    (numpy.ones((2, 6), dtype=bool), r"row 0 \(group1AA\): .*bools"),
    (pandas.DataFrame({c: pandas.array([3, None], dtype="Int64") for c in tesmora.COLUMNS}),
     r"row 1 \(group1AA\): <NA> is not an integer"),
    (pandas.DataFrame({c: [3, 3] for c in tesmora.COLUMNS}).assign(group1BB=[True, False]),
     r"row 0 \(group1BB\): True is a bool"),
])
def test_bad_arrays_name_the_first_bad_row(array, message):
    with pytest.raises(ValueError, match="^" + message):
        tesmora.p_values(array)


@pytest.mark.parametrize("counts, message", [
    ([(1, 2, 3, 4, 5, 6), (1, 2, 3, 4, 5)], "row 1 has 5 counts"),
    ([(1, 2, 3, 4, 5, 6), 7], "row 1: 7 is not a row"),
    (numpy.ones((2, 5), dtype=int), r"shape \(n, 6\)"),
    (numpy.ones(6, dtype=int), r"shape \(n, 6\)"),
    (pandas.DataFrame({c: [1] for c in tesmora.COLUMNS[:5]}), "lacks the columns group2BB"),
])
def test_counts_of_the_wrong_shape(counts, message):
    with pytest.raises(ValueError, match=message):
        tesmora.p_values(counts)


def test_rows_beyond_the_table_give_nan_and_one_warning(capfd):
    at_limit = (10, 0, 0, 0, 0, LIMIT - 10)
    over = (10, 0, 0, 0, 0, LIMIT - 9)
    counts = [at_limit, over, (2, 0, 0, 0, 0, 2), over, (0, 0, 2**31 - 1, 0, 0, 2**31 - 1)]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        p = tesmora.p_values(counts, threads=2)
    assert [str(w.message) for w in caught] == [
        "3 rows have more than 49,999 individuals, beyond the library's table (first: row 1); "
        "their p-values are NaN"]
    assert caught[0].category is RuntimeWarning and caught[0].filename == __file__
    assert list(numpy.isnan(p)) == [False, True, False, True, True]
    assert 0 <= p[0] <= 1
    with pytest.warns(RuntimeWarning, match="more than 49,999"):
        assert math.isnan(tesmora.p_value(*over))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        tesmora.p_value(*at_limit)
    # The library was never asked, so its refusal line was never written.
    assert capfd.readouterr().err == ""
