import importlib.util
import math
import os
import signal
import struct
import subprocess
import sys
import typing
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


def random_markers(count, seed, most=LIMIT):
    """Markers of 1 to `most` individuals (log-uniform), with uneven groups,
    any allele frequency, Hardy-Weinberg or not, and empty cells."""
    rng = numpy.random.default_rng(seed)
    rows = numpy.empty((count, 6), dtype=numpy.int64)
    for i in range(count):
        n = int(math.exp(rng.uniform(0, math.log(most + 1))))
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


def library_result(c_test, marker):
    """What the package gives for a marker: the library's result, NaN beyond
    2**31 - 1 individuals, where the library returns -1."""
    p = c_test(*marker)
    return math.nan if p == -1 else p


def test_case_table_values_and_c_bits(cases, c_test):
    chosen = [c for c in cases if min(c[1]) >= 0]
    assert len(chosen) > 10 and any(LIMIT < sum(c[1]) < 2**31 for c in chosen)
    counts = numpy.array([c[1] for c in chosen], dtype=numpy.int64)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        p = tesmora.p_values(counts)
        one_by_one = [tesmora.p_value(*m) for m in counts.tolist()]
    assert p.dtype == numpy.float64 and p.shape == (len(chosen),)
    for (name, marker, expected, tolerance), value in zip(chosen, p):
        if sum(marker) >= 2**31:
            assert math.isnan(value), name
        elif expected == -1:  # the classic entry's refusal: a p-value here
            assert 0 <= value <= 1, name
        elif tolerance == 0:
            assert value == expected, name
        else:
            assert abs(value - expected) <= tolerance, name
    assert bits(p) == bits(library_result(c_test, m) for m in counts.tolist())
    assert bits(one_by_one) == bits(p)
    for name, marker, _, _ in cases:
        if min(marker) < 0:
            with pytest.raises(ValueError, match="is negative"):
                tesmora.p_values([marker])


@pytest.mark.parametrize("threads", [1, 4])
def test_random_markers_match_the_c_call_bit_for_bit(c_test, threads):
    # 10,000 markers within the classic table's sizes and 300 of biobank sizes.
    markers = numpy.vstack([random_markers(10_000, seed=20261222),
                            random_markers(300, seed=20261223, most=500_000)])
    assert markers.sum(axis=1).max() > 100_000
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
    as_type(">i8"), as_type(">u2"), as_type("<u4"), as_type(numpy.float64), as_type(numpy.float32),
    as_type(">f8"), as_type(numpy.float16), as_type(">f2"), as_type(numpy.longdouble),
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


@pytest.mark.parametrize("threads", [0, -2, 1.5, 2.0, True, numpy.True_, "2", [2]])
def test_bad_thread_counts(threads):
    with pytest.raises(ValueError, match="threads must be None, -1 or a positive integer"):
        tesmora.p_values([(1, 2, 3, 4, 5, 6)], threads=threads)


def test_thread_requests_beyond_the_rows_and_all_processors():
    markers = random_markers(2_000, seed=5)
    expected = bits(tesmora.p_values(markers, threads=1))
    for threads in (-1, 2**70, numpy.int64(3)):
        assert bits(tesmora.p_values(markers, threads=threads)) == expected, threads


BAD_VALUES = [
    (-1, "-1 is negative"),
    (numpy.int64(-3), "-3 is negative"),
    (2**31, "2147483648 is beyond 32 bits"),
    (numpy.uint64(2**63), "9223372036854775808 is beyond 32 bits"),
    (-(2**70), "is negative"),
    (2.5, "2.5 is not a whole number"),
    (numpy.float64(-2.0), "-2.0 is negative"),
    # A long double just above 3, which rounds to the double 3.0.
    (numpy.longdouble(3) + numpy.ldexp(numpy.longdouble(1), -60)
     if numpy.finfo(numpy.longdouble).nmant >= 60 else 3.5, "is not a whole number"),
    (math.inf, "inf is beyond 32 bits"),
    (True, "True is a bool"),
    (numpy.True_, "True is a bool"),
    ("3", "'3' is not a count"),
    (object, "is not a count"),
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


def frame(**changes):
    """A data frame of three markers, 3 in every count, int64 columns, with
    columns replaced by `changes`."""
    columns = {c: numpy.full(3, 3, dtype=numpy.int64) for c in tesmora.COLUMNS}
    columns.update(changes)
    return pandas.DataFrame(columns)


@pytest.mark.parametrize("array, message", [
    (numpy.array([[3] * 6, [3, 3, 3, -1, 3, 3]], dtype=numpy.int16), r"row 1 \(group2AA\): -1 is negative"),
    (numpy.array([[3] * 6, [3, 3, 3, 3, 3, 2**31]], dtype=numpy.int64), r"row 1 \(group2BB\): 2147483648 is beyond"),
    (numpy.array([[3] * 6, [3, 3, 3, 3, 3, 2**32]], dtype=numpy.uint64), r"row 1 \(group2BB\): 4294967296 is beyond"),
    (numpy.array([[3] * 6, [3, 3, 3, 3, 2.5, 3]]), r"row 1 \(group2AB\): 2.5 is not a whole number"),
    (numpy.array([[3] * 6, [3, 3, 3, 3, 3, -numpy.inf]], dtype=numpy.float32), r"row 1 \(group2BB\): -inf is negative"),
    (numpy.array([[3] * 6, [3, 3, 3, 3, 2.5, 3]], dtype=numpy.float16), r"row 1 \(group2AB\): 2.5 is not a whole number"),
    # Checked as a long double: 3 + 2**-60 is not rounded to 3.
    (numpy.array([[3] * 6, [3, 3, 3, 3, 3, 3]], dtype=numpy.longdouble) + numpy.array(
        [[0] * 6, [0] * 5 + [numpy.ldexp(numpy.longdouble(1), -60)]], dtype=numpy.longdouble)
     if numpy.finfo(numpy.longdouble).nmant >= 60 else numpy.array([[3] * 6, [3, 3, 3, 3, 3, 3.5]]),
     r"row 1 \(group2BB\): 3\.0*[1-9]\d* is not a whole number"),
    (numpy.ones((2, 6), dtype=bool), r"row 0 \(group1AA\): .*bools"),
    (numpy.ones((2, 6), dtype=complex), r"row 0 \(group1AA\): .*not numbers"),
    (frame(group1BB=[True, False, True]), r"row 0 \(group1BB\): .*bools"),
    # Each column is read as its own type: the blame names the real column and row.
    (frame(group2BB=numpy.array([3, 3, 2**40], dtype=numpy.uint64)), r"row 2 \(group2BB\): 1099511627776 is beyond"),
    (frame(group1AB=[3.0, 3.5, 3.0], group2AA=[3, 3, -1]), r"row 1 \(group1AB\): 3.5 is not a whole number"),
    (frame(group2AA=[3, -1, 3], group2AB=[3.0, 3.5, 3.0]), r"row 1 \(group2AA\): -1 is negative"),
    (frame(group2AB=pandas.array([3, None, -4], dtype="Int64")), r"row 2 \(group2AB\): -4 is negative"),
    (frame(group1AA=pandas.Series(["3", "3", "x"])), r"row 0 \(group1AA\): '3' is not a count"),
])
def test_bad_arrays_name_the_first_bad_row(array, message):
    with pytest.raises(ValueError, match="^" + message):
        tesmora.p_values(array)


MARKER = (30, 20, 10, 10, 20, 30)


@pytest.mark.parametrize("counts", [
    pytest.param(numpy.array([MARKER, (30, numpy.nan, 10, 10, 20, 30), MARKER]), id="float NaN"),
    pytest.param([MARKER, (30, 20, 10, None, 20, 30), MARKER], id="None in a row"),
    pytest.param([MARKER, (30, 20, 10, 10, 20, math.nan), MARKER], id="NaN in a row"),
    pytest.param(numpy.array([MARKER, (30, 20, pandas.NA, 10, 20, 30), MARKER], dtype=object), id="pandas.NA"),
    pytest.param(frame(group2AB=pandas.array([20, None, 20], dtype="Int64"), group1AA=30, group1AB=20,
                       group1BB=10, group2AA=10, group2BB=30), id="nullable DataFrame column"),
    pytest.param(frame(group1BB=[10.0, numpy.nan, 10.0], group1AA=30, group1AB=20, group2AA=10,
                       group2AB=20, group2BB=30), id="float DataFrame column"),
    pytest.param(numpy.ma.masked_array([MARKER] * 3, mask=[[0] * 6, [0, 0, 0, 0, 1, 0], [0] * 6]),
                 id="masked array"),
])
def test_a_missing_count_gives_nan_for_its_row_only(counts):
    expected = tesmora.p_value(*MARKER)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        p = tesmora.p_values(counts)
    assert bits(p[[0, 2]]) == bits([expected, expected]) and math.isnan(p[1])


def test_missing_counts_of_one_marker_give_nan():
    for missing in (None, math.nan, numpy.float32("nan"), pandas.NA):
        assert math.isnan(tesmora.p_value(30, 20, missing, 10, 20, 30)), missing


def test_masked_entries_are_not_used_as_data():
    # Masked under a negative value, which would be refused if it were read.
    counts = numpy.ma.masked_array([MARKER, (-5, 20, 10, 10, 20, 30)], mask=[[0] * 6, [1] + [0] * 5])
    p = tesmora.p_values(counts)
    assert p[0] == tesmora.p_value(*MARKER) and math.isnan(p[1])


@pytest.mark.parametrize("counts, message", [
    ([(1, 2, 3, 4, 5, 6), (1, 2, 3, 4, 5)], "row 1 has 5 counts"),
    ([(1, 2, 3, 4, 5, 6), 7], "row 1: 7 is not a row"),
    (numpy.ones((2, 5), dtype=int), r"shape \(n, 6\)"),
    (numpy.ones(5, dtype=int), r"shape \(n, 6\) or \(6,\)"),
    (pandas.DataFrame({c: [1] for c in tesmora.COLUMNS[:5]}), "lacks the columns group2BB"),
    (pandas.DataFrame([[1] * 7], columns=[*tesmora.COLUMNS, "group1AB"]),
     "more than one column named group1AB"),
    (pandas.Series([1] * 6, index=[*tesmora.COLUMNS[:5], "other"]),
     "labelled with group1AA, .* lacks the labels group2BB"),
])
def test_counts_of_the_wrong_shape(counts, message):
    with pytest.raises(ValueError, match=message):
        tesmora.p_values(counts)


def test_six_counts_are_one_marker():
    expected = bits([tesmora.p_value(*MARKER)])
    for counts in (numpy.array(MARKER), list(MARKER), MARKER, numpy.array(MARKER, dtype=numpy.uint8),
                   pandas.Series(MARKER), pandas.Series(MARKER, index=list("abcdef"))):
        assert bits(tesmora.p_values(counts)) == expected


def test_a_series_with_the_column_names_is_read_by_name():
    # A row of a frame whose columns are in another order, with an ID first:
    # by position it would be another marker entirely.
    markers = pandas.DataFrame([(40, 10, 5, 20, 20, 15), (3, 1, 0, 0, 1, 3)],
                               columns=tesmora.COLUMNS, index=["rs1", "rs2"])
    order = ["group1AB", "group2AA", "group1AA", "group2BB", "group1BB", "group2AB"]
    reordered = markers[order].assign(ID=["rs1", "rs2"])
    expected = tesmora.p_values(markers)
    assert bits(tesmora.p_values(reordered)) == bits(expected)
    rows = {"loc": reordered.loc["rs1"], "iloc": reordered.iloc[0],
            "nullable": reordered.astype({"group2AA": "Int64"}).loc["rs1"]}
    for name, row in rows.items():
        assert bits(tesmora.p_values(row)) == bits(expected[:1]), name
    assert bits(tesmora.p_values(reordered.loc["rs1"].values[:6])) != bits(expected[:1])


def test_samples_of_any_size_are_tested_and_nan_only_beyond_32_bits(capfd, c_test):
    over_classic_table = (10, 0, 0, 0, 0, LIMIT - 9)
    biobank = (9000, 42000, 49000, 8400, 41600, 50000)  # 200,000 people
    no_table_less_extreme = [(25000, 0, 0, 25000, 0, 0), (10000, 15000, 0, 10000, 15000, 0)]
    beyond = [(0, 0, 2**31 - 1, 0, 0, 2**31 - 1), (1, 0, 0, 0, 0, 2**31 - 1)]
    counts = [over_classic_table, biobank, *no_table_less_extreme, *beyond]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        p = tesmora.p_values(counts, threads=2)
    assert [str(w.message) for w in caught] == [
        "2 rows have more than 2,147,483,647 individuals in all, more than the library takes "
        "(first: row 4); their p-values are NaN"]
    assert caught[0].category is RuntimeWarning and caught[0].filename == __file__
    assert bits(p[:4]) == bits(c_test(*m) for m in counts[:4])
    assert 0 < p[0] < 1e-30 and 0 < p[1] < 1e-6 and list(p[2:4]) == [1.0, 1.0]
    assert math.isnan(p[4]) and math.isnan(p[5])
    # The four orientations of the biobank marker give one double.
    g = biobank
    orientations = [g, g[2::-1] + g[:2:-1], g[3:] + g[:3], g[::-1]]
    assert len(set(bits(tesmora.p_values(orientations)))) == 1
    with pytest.warns(RuntimeWarning, match="more than 2,147,483,647"):
        assert math.isnan(tesmora.p_value(*beyond[0]))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert bits([tesmora.p_value(*m) for m in counts[:4]]) == bits(p[:4])
    assert capfd.readouterr().err == ""


INTERRUPTED_CALL = """
import os, resource, signal, sys, threading, time
import numpy, tesmora

def cpu():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime

def call(counts):
    return %s

%s
threads = int(sys.argv[1])
small = counts[: len(counts) // 50]
begin = cpu()
call(small)
small_cpu = cpu() - begin
sent = []

def interrupt_once_under_way(begin):
    # The call has done as much work as the whole small one: it is inside
    # the native loop, whatever the machine's speed.  Sleeping between the
    # looks keeps this thread's own CPU time out of the figures.
    while cpu() - begin < small_cpu:
        time.sleep(0.001)
    sent.append(cpu())
    os.kill(os.getpid(), signal.SIGINT)

begin = cpu()
threading.Thread(target=interrupt_once_under_way, args=(begin,), daemon=True).start()
try:
    call(counts)
    print("finished", flush=True)
except KeyboardInterrupt:
    print("interrupted %%.6f %%.6f" %% (cpu() - sent[0], small_cpu), flush=True)
"""


def interrupted_promptly(call, setup, threads):
    """Runs CALL (an expression of `counts` and `threads`) after SETUP (which
    makes `counts`) in a child on THREADS threads, first uninterrupted on a
    fiftieth of the rows, then on all of them with SIGINT sent from a thread
    once the call has used the small call's CPU time.  The call must end with
    KeyboardInterrupt and the child exit cleanly.  Promptness is judged by
    work on the same machine in the same run: after the signal, a call that
    ignored it would go on for about 49 small calls' CPU time, one that stops
    at its next check for a small part of one; the bound is ten."""
    result = subprocess.run([sys.executable, "-c", INTERRUPTED_CALL % (call, setup), str(threads)],
                            stdout=subprocess.PIPE, text=True, timeout=300)  # only a hang guard
    words = result.stdout.split()
    assert result.returncode == 0 and words[:1] == ["interrupted"], result.stdout
    after_signal, small_call = float(words[1]), float(words[2])
    assert after_signal < 10 * small_call, (after_signal, small_call)


@pytest.mark.skipif(not hasattr(signal, "SIGINT") or os.name != "posix", reason="needs POSIX signals")
@pytest.mark.parametrize("threads", [1, 2])
def test_sigint_stops_a_long_call_promptly(threads):
    # 400,000 markers of 400,000 people (about 25 microseconds each): ten
    # seconds of work, unless interrupted.
    interrupted_promptly(
        "tesmora.p_values(counts, threads=threads)",
        "counts = numpy.tile(numpy.array([[100000, 200000, 100000, 99000, 200000, 101000],\n"
        "                                 [100500, 200000, 100000, 99000, 200000, 101000]],\n"
        "                                dtype=numpy.int32), (200_000, 1))",
        threads)


INTERRUPTED_CONVERSION = """
import ctypes, functools, itertools, signal, sys
import numpy, pandas, tesmora

class Interrupt:
    # SIGINT raised while the value is read, in C alone: no Python code runs
    # that could take the signal before the package's own check does.
    __index__ = functools.partial(getattr(ctypes.CDLL(None), "raise"), signal.SIGINT)

read = itertools.count()

class Counted:
    __index__ = read.__next__  # C again: counts the values read

rows = 1_000_000
if sys.argv[1] == "object array":
    counts = numpy.full((rows, 6), Counted(), dtype=object)
    counts[0, 0] = Interrupt()
elif sys.argv[1] == "rows":
    counts = [[Interrupt()] + [Counted()] * 5] + [[Counted()] * 6] * (rows - 1)
else:
    counts = pandas.DataFrame({c: numpy.full(rows, Counted(), dtype=object) for c in tesmora.COLUMNS})
    counts.iloc[0, 0] = Interrupt()
try:
    tesmora.p_values(counts, threads=1)
    print("finished, %d values read" % next(read))
except KeyboardInterrupt:
    print("interrupted, %d values read" % next(read))
"""


@pytest.mark.skipif(not hasattr(signal, "SIGINT") or os.name != "posix", reason="needs POSIX signals")
@pytest.mark.parametrize("form", ["object array", "rows", "object DataFrame"])
def test_sigint_stops_the_reading_of_the_counts(form):
    # The signal comes with the first value of 6,000,000 objects: reading
    # them all would take seconds with the interpreter lock held.
    result = subprocess.run([sys.executable, "-c", INTERRUPTED_CONVERSION, form],
                            stdout=subprocess.PIPE, text=True, timeout=120)
    words = result.stdout.split()
    assert words[0] == "interrupted,", result.stdout
    assert int(words[1]) < 120_000  # under 2 % of them


def test_compiler_flags_follow_the_compiler():
    # MSVC's cl takes neither GCC's -std= nor -f flags.
    spec = importlib.util.spec_from_file_location(
        "tesmora_setup", os.path.join(os.path.dirname(__file__), "..", "setup.py"))
    setup = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(setup)
    compile_args, link_args = setup.compiler_flags("msvc")
    assert "/std:c++17" in compile_args and all(a.startswith("/") for a in compile_args + link_args)
    for gcc_like in ("unix", "mingw32"):
        compile_args, link_args = setup.compiler_flags(gcc_like)
        assert {"-std=c++17", "-ffp-contract=off"} <= set(compile_args) and link_args == ["-pthread"]


def test_the_package_describes_itself():
    assert tesmora.__version__ == "1.0.0"
    hints = typing.get_type_hints(tesmora.p_values)
    assert set(hints) == {"counts", "threads", "midp", "log10", "return"}
    assert set(typing.get_type_hints(tesmora.hwe_p_values)) == {"counts", "threads", "midp", "log10",
                                                                "columns", "return"}
    for function in (tesmora.p_value, tesmora.p_values, tesmora.hwe_p_value, tesmora.hwe_p_values,
                     tesmora.strata_p_value, tesmora.strata_p_values):
        for section in ("Parameters\n    ------", "Returns\n    ----", "Raises\n    ----"):
            assert section in function.__doc__, (function.__name__, section)
