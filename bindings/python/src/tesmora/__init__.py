"""Exact allelic association test on genotype counts.

For a two-allele marker (alleles A and B) typed in two groups of individuals,
the test takes the six genotype counts (group 1 AA, AB, BB, then group 2 AA,
AB, BB) and gives a two-sided exact p-value for a difference in the frequency
of allele A.  It conditions on the genotype counts, so it stays valid when
genotypes depart from Hardy-Weinberg proportions.

    >>> import tesmora
    >>> round(tesmora.p_value(2, 0, 0, 0, 0, 2), 6)
    0.333333
    >>> tesmora.p_values([(2, 0, 0, 0, 0, 2), (1, 1, 1, 1, 1, 1)])
    array([0.33333333, 1.        ])

A missing count (NaN, None, pandas.NA, a masked entry) gives NaN for its
marker.  Samples of any size are tested up to 2**31 - 1 individuals in all;
a larger marker gives NaN, with one RuntimeWarning per call.

Every function takes ``midp=True`` for the mid-p and ``log10=True`` for
-log10 of the result, which stays finite where p lies below the range of a
double; hwe_p_value and hwe_p_values give the exact Hardy-Weinberg test of
one group's three genotype counts.

    >>> tesmora.p_values([(2, 0, 0, 0, 0, 2)], midp=True)
    array([0.16666667])
    >>> tesmora.hwe_p_values([(10, 0, 10), (5, 10, 5)])
    array([1.34030216e-06, 1.00000000e+00])

strata_p_value and strata_p_values give the test conditioned within strata
(ancestry clusters, batches, or the females and the haploid males of
chromosome X): one row of six counts per stratum, and each row's marker.

    >>> tesmora.strata_p_values([(2, 0, 0, 0, 0, 2), (3, 0, 1, 1, 0, 3), (2, 0, 0, 0, 0, 2)],
    ...                         marker=["rs1", "rs1", "rs2"], ploidy=[2, 1, 2])
    array([0.08095238, 0.33333333])
"""

from __future__ import annotations

import operator
import os
import warnings
from typing import Iterable, Optional, Sequence, Union

import numpy
import numpy.typing as npt

from . import _native

__all__ = ["COLUMNS", "HWE_COLUMNS", "MOST_INDIVIDUALS", "__version__", "hwe_p_value",
           "hwe_p_values", "p_value", "p_values", "strata_p_value", "strata_p_values"]

__version__ = "1.0.0"

#: The six counts of a marker, in the order the functions take them, and the
#: column names that p_values looks for in a data frame.
COLUMNS = ("group1AA", "group1AB", "group1BB", "group2AA", "group2AB", "group2BB")

#: The Hardy-Weinberg test's three counts of one group, and the column names
#: that hwe_p_values looks for in a data frame unless given others.
HWE_COLUMNS = ("AA", "AB", "BB")

#: The largest sample, in individuals, that the library takes.
MOST_INDIVIDUALS = 2**31 - 1

#: p_values with threads=None starts no more threads than one per this many rows.
ROWS_PER_THREAD = 1_000

#: strata_p_values with threads=None starts no more threads than one per this
#: many rows (strata): a stratified marker costs microseconds to milliseconds.
STRATA_PER_THREAD = 16

#: What p_values takes: an (n, 6) or (6,) array-like (numpy arrays, masked
#: arrays, pandas DataFrames with the columns of COLUMNS) or rows of counts.
Counts = Union[npt.ArrayLike, Iterable[Sequence[object]]]


def _missing_types() -> tuple:
    try:
        import pandas
    except ImportError:  # pandas is optional
        return ()
    return (type(pandas.NA), type(pandas.NaT))


_MISSING_TYPES = _missing_types()
_native.set_value_types((numpy.bool_,), _MISSING_TYPES, (numpy.floating,))

# The native calls' mode: bits for the mid-p, -log10 and the Hardy-Weinberg test.
_MIDP, _LOG10, _HWE = 1, 2, 4


def _mode(midp: object, log10: object, hwe: bool = False) -> int:
    for name, value in (("midp", midp), ("log10", log10)):
        if not isinstance(value, (bool, numpy.bool_)):
            raise ValueError("%s must be True or False, not %r" % (name, value))
    return (_MIDP if midp else 0) | (_LOG10 if log10 else 0) | (_HWE if hwe else 0)


def _refused_one(value: float) -> float:
    if value < 0:
        warnings.warn("the marker has more than 2,147,483,647 individuals in all, more than "
                      "the library takes; its p-value is NaN", RuntimeWarning, stacklevel=3)
        return float("nan")
    return value


def p_value(group1AA: object, group1AB: object, group1BB: object,
            group2AA: object, group2AB: object, group2BB: object, *,
            midp: bool = False, log10: bool = False) -> float:
    """The p-value of one marker from its six genotype counts.

    Parameters
    ----------
    group1AA, group1AB, group1BB : int
        Individuals of genotype AA, AB and BB in group 1: integers from 0 to
        2**31 - 1 (Python ints, numpy integers, or floats holding a whole
        number).  None, NaN and pandas.NA are missing counts.
    group2AA, group2AB, group2BB : int
        The same for group 2.
    midp : bool, optional
        True for the mid-p: the probability of the tables strictly more
        extreme than the observed one plus half that of the tables exactly
        as extreme.  A marker with a single possible table has mid-p 0.5.
    log10 : bool, optional
        True for -log10 of the p-value (or of the mid-p) in its place: 0
        where p is 1, and finite where p lies below the smallest double
        (where the p-value itself is 0.0 or subnormal).

    Returns
    -------
    float
        The p-value, in [0, 1]: 1.0 when no table is less extreme than the
        observed one (equal allele frequencies, an empty group, no copy of
        allele A); its -log10 with ``log10=True``.  NaN when a count is
        missing, and, with a RuntimeWarning, when the six counts add up to
        more than MOST_INDIVIDUALS.

    Raises
    ------
    ValueError
        For a negative count, one beyond 2**31 - 1, a float that is not a
        whole number, a bool or a value that is not a number, naming the
        argument; for `midp` or `log10` other than True or False.
    """
    return _refused_one(_native.p_value(_mode(midp, log10), None, group1AA, group1AB, group1BB,
                                        group2AA, group2AB, group2BB))


def hwe_p_value(AA: object, AB: object, BB: object, *, midp: bool = False,
                log10: bool = False) -> float:
    """The exact Hardy-Weinberg test of one group's three genotype counts.

    Given the number of individuals and of each allele, the p-value is the
    probability of every heterozygote count no more probable than the
    observed one (the test of plink's ``--hardy``).

    Parameters
    ----------
    AA, AB, BB : int
        Individuals of genotype AA, AB and BB: counts as p_value takes them.
    midp : bool, optional
        True for the mid-p: the mass of the heterozygote counts strictly
        less probable than the observed one plus half that of those exactly
        as probable (``--hardy midp``).
    log10 : bool, optional
        True for -log10 of the result in its place, finite for every input.

    Returns
    -------
    float
        The p-value in [0, 1], or its -log10: 1.0 (mid-p 0.5) for a group
        with a single possible heterozygote count (no individuals, or one
        allele absent).  NaN when a count is missing, and, with a
        RuntimeWarning, when the counts add up to more than
        MOST_INDIVIDUALS.

    Raises
    ------
    ValueError
        As p_value.
    """
    return _refused_one(_native.p_value(_mode(midp, log10, hwe=True), HWE_COLUMNS, AA, AB, BB))


def p_values(counts: Counts, threads: Optional[int] = None, *, midp: bool = False,
             log10: bool = False) -> npt.NDArray[numpy.float64]:
    """The p-values of many markers, one per row of `counts`.

    Parameters
    ----------
    counts : array_like or pandas.DataFrame
        One row of six counts per marker, in the order of COLUMNS: a numpy
        array of shape (n, 6) of any integer or float dtype (float16 to
        longdouble) and any memory
        layout (a (6,) array is one marker), a numpy masked array, a sequence
        of rows (such as a list of tuples), or a pandas DataFrame with the
        columns named in COLUMNS (other columns are ignored).  A pandas
        Series is one marker: read by its labels when they are the names in
        COLUMNS (a data frame's row, ``frame.loc["rs1"]``), else by
        position.  NaN, None, pandas.NA and masked entries are missing
        counts.
    threads : int, optional
        Threads that share the rows, the calling one included, with the
        interpreter lock released.  None (the default) uses the processors
        this process may run on, but no more than one thread per
        ROWS_PER_THREAD rows; -1 uses all of those processors.
    midp : bool, optional
        True for the mid-p of each row (see p_value).
    log10 : bool, optional
        True for -log10 of each row's p-value (or mid-p) in its place,
        finite where the p-value is below the smallest double.

    Returns
    -------
    numpy.ndarray
        float64, one p-value per row, each in [0, 1], or its -log10.  NaN
        for a row with a missing count, and for a row of more than
        MOST_INDIVIDUALS individuals in all, with one RuntimeWarning for the
        call.

    Raises
    ------
    ValueError
        For a negative count, one beyond 2**31 - 1, a float that is not a
        whole number, a bool or a value that is not a number, naming the
        first bad row (numbered from 0) and its column, before any test
        runs; for counts of the wrong shape, a data frame without one of
        the columns or with one twice, a Series with some of the names in
        COLUMNS but not all; for `threads` other than None, -1 or a
        positive integer; and for `midp` or `log10` other than True or
        False.
    KeyboardInterrupt
        When Ctrl-C (SIGINT) arrives during the call, while the counts are
        read or while they are tested: the call stops within a fraction of
        a second and no result is returned.
    """
    return _many(counts, _thread_request(threads), _mode(midp, log10), COLUMNS)


def hwe_p_values(counts: Counts, threads: Optional[int] = None, *, midp: bool = False,
                 log10: bool = False,
                 columns: Sequence[str] = HWE_COLUMNS) -> npt.NDArray[numpy.float64]:
    """The exact Hardy-Weinberg test of many markers, one per row of `counts`.

    Parameters
    ----------
    counts : array_like or pandas.DataFrame
        One row of three counts per marker, AA, AB and BB of one group: the
        kinds p_values takes, with three columns in place of six (an (n, 3)
        array, a (3,) one for one marker, a masked array, a sequence of
        rows, a pandas Series), or a pandas DataFrame read by the column
        names in `columns`.
    threads : int, optional
        As p_values.
    midp : bool, optional
        True for the mid-p of each row (see hwe_p_value).
    log10 : bool, optional
        True for -log10 of each row's result in its place.
    columns : sequence of three str, optional
        The names of the AA, AB and BB columns of a data frame or labels of
        a Series (HWE_COLUMNS by default), such as
        ``("group2AA", "group2AB", "group2BB")`` for group 2 of a frame
        that p_values reads; errors name the counts by them.

    Returns
    -------
    numpy.ndarray
        float64, one result per row, as hwe_p_value gives it; NaN for a row
        with a missing count, and for a row of more than MOST_INDIVIDUALS
        individuals, with one RuntimeWarning for the call.

    Raises
    ------
    ValueError
        As p_values, and for `columns` other than three distinct names.
    KeyboardInterrupt
        As p_values.
    """
    names = tuple(columns) if not isinstance(columns, str) else (columns,)
    if len(names) != 3 or not all(isinstance(n, str) for n in names) or len(set(names)) != 3:
        raise ValueError("columns must be three distinct names, for AA, AB and BB, not %r"
                         % (columns,))
    return _many(counts, _thread_request(threads), _mode(midp, log10, hwe=True), names)


def _source(counts: Counts, names: Sequence[str]) -> tuple:
    """What the native calls read for `counts`: (source, by_column, rows,
    masked_rows), source a tuple of a data frame's columns when by_column,
    else an (n, width) array or a sequence of rows; masked_rows the rows
    with a masked or missing nullable entry (None if there are none)."""
    width = len(names)
    masked_rows = None
    if isinstance(counts, numpy.ma.MaskedArray):
        masked_rows = numpy.ma.getmaskarray(counts)
        counts = counts.filled(0)
    frame_columns = getattr(counts, "columns", None)
    if frame_columns is not None and hasattr(counts, "to_numpy"):
        arrays, missing_rows = _frame_columns(counts, names)
        return arrays, True, len(counts), missing_rows
    if _is_series(counts):
        counts = _series_counts(counts, names)
    if hasattr(counts, "__array__") and not isinstance(counts, numpy.ndarray):
        counts = numpy.asarray(counts)  # an array type without the buffer protocol
    elif not hasattr(counts, "__len__"):
        counts = list(counts)  # a generator or other one-pass iterable
    if isinstance(counts, numpy.ndarray):
        if counts.shape == (width,):
            counts = counts.reshape(1, width)
    elif len(counts) == width and not any(hasattr(v, "__len__") for v in counts):
        counts = [counts]  # one marker's counts
    if masked_rows is not None:
        masked_rows = masked_rows.reshape(-1, width).any(axis=1) if masked_rows.size else None
    return counts, False, len(counts), masked_rows


def _many(counts: Counts, threads: Optional[int], mode: int,
          names: Sequence[str]) -> npt.NDArray[numpy.float64]:
    source, by_column, rows, masked_rows = _source(counts, names)
    call = _native.p_values_by_column if by_column else _native.p_values
    return _finish(*call(source, _threads_for(threads, rows), mode, names), masked_rows=masked_rows)


def strata_p_value(counts: Counts, ploidy: Union[int, npt.ArrayLike, str] = 2, *,
                   midp: bool = False, log10: bool = False) -> float:
    """The stratified test of one marker, from the counts of its strata.

    Each stratum (an ancestry cluster, a genotyping batch, the males or the
    females of chromosome X) is a table of its own: under the null
    hypothesis people are exchangeable between the groups only within their
    stratum.  In stratum s, X_s is group 1's count of allele A and E_s its
    expectation N1s nAs / Ns; the statistic is T = sum (X_s - E_s) and the
    p-value P(|T| >= |t_obs|), with each stratum's tables those of p_value
    (both margins fixed, a diploid stratum conditioned on its genotype
    counts), independent between strata, and "at least as extreme" decided
    exactly.  One diploid stratum gives p_value's result, bit for bit.

    Parameters
    ----------
    counts : array_like or pandas.DataFrame
        One row of six counts per stratum, in the order of COLUMNS: any of
        the forms p_values takes (an (S, 6) array, a (6,) one for a single
        stratum, rows, a masked array, a DataFrame with the columns of
        COLUMNS).  A haploid stratum (one allele a person, such as males on
        chromosome X outside the pseudo-autosomal regions) counts A
        carriers as AA and B carriers as BB, with AB 0.
    ploidy : int, array_like or str, optional
        2 (diploid) or 1 (haploid): one value for every stratum, one per
        row, or the name of a column of a DataFrame `counts`.
    midp : bool, optional
        True for the mid-p: half the mass of the values of T exactly as
        extreme as the observed one is left out.
    log10 : bool, optional
        True for -log10 of the result in its place, finite where p lies
        below the smallest double.

    Returns
    -------
    float
        The p-value in [0, 1], or its -log10.  A marker with no stratum
        whose counts can vary (every group empty, one genotype only) has p
        1 (mid-p 0.5).  NaN when a count is missing; NaN with a
        RuntimeWarning when the library refuses the marker: a stratum of
        more than MOST_INDIVIDUALS people, or counts beyond the fixed
        workspace of its stratified test (more than 256 strata that vary,
        or counts spread wider than its windows hold, as in typical
        markers with strata of about a million people each).

    Raises
    ------
    ValueError
        As p_values for the counts; for a ploidy other than 1 or 2 or of
        the wrong length, and for heterozygotes in a haploid stratum,
        naming the row; for `midp` or `log10` other than True or False.
    """
    return float(_strata(counts, None, ploidy, 1, _mode(midp, log10), stacklevel=3)[0])


def strata_p_values(counts: Counts, marker: Union[npt.ArrayLike, str],
                    ploidy: Union[int, npt.ArrayLike, str] = 2, threads: Optional[int] = None, *,
                    midp: bool = False, log10: bool = False) -> npt.NDArray[numpy.float64]:
    """The stratified test of many markers, from a long table of strata.

    Parameters
    ----------
    counts : array_like or pandas.DataFrame
        One row of six counts per stratum of a marker, in any of the forms
        strata_p_value takes; the rows of a marker need not be adjacent.
    marker : array_like or str
        Each row's marker: a sequence, numpy array or pandas Series of one
        hashable value per row (names, numbers), or the name of a column
        of a DataFrame `counts`.  Rows with equal values are the strata of
        one marker.  A missing value (None, NaN, pandas.NA) is an error.
    ploidy : int, array_like or str, optional
        As strata_p_value: 2 or 1 for every row, one per row, or a column
        name.
    threads : int, optional
        Threads that share the markers, the calling one included, with the
        interpreter lock released, each with its own 256 KiB workspace.
        None (the default) uses the processors this process may run on,
        but no more than one thread per STRATA_PER_THREAD rows; -1 uses all
        of those processors.
    midp, log10 : bool, optional
        As strata_p_value.

    Returns
    -------
    numpy.ndarray
        float64, one result per marker, in the order the markers first
        appear in `marker` (the order of ``pandas.unique(marker)``), as
        strata_p_value gives it; NaN for a marker with a missing count, and
        for a marker the library refuses, with one RuntimeWarning for each
        kind of refusal in the call.

    Raises
    ------
    ValueError
        As strata_p_value, and for `marker` of a length other than the rows
        of `counts` or with a missing value, and for `threads` as p_values.
    KeyboardInterrupt
        When Ctrl-C (SIGINT) arrives during the call: it stops within a
        fraction of a second (or within the marker under way) and no result
        is returned.
    """
    return _strata(counts, marker, ploidy, threads, _mode(midp, log10), stacklevel=3)


def _strata(counts: Counts, marker: object, ploidy: object, threads: Optional[int], mode: int,
            stacklevel: int) -> npt.NDArray[numpy.float64]:
    threads = _thread_request(threads)
    frame = counts if hasattr(counts, "columns") and hasattr(counts, "to_numpy") else None
    source, by_column, rows, masked_rows = _source(counts, COLUMNS)
    if marker is None:
        codes, markers = numpy.zeros(rows, dtype=numpy.int32), 1
    else:
        codes, markers = _marker_codes(_column_or_values(marker, frame, "marker"), rows)
    ploidy = _ploidy_values(_column_or_values(ploidy, frame, "ploidy"), rows)
    if threads is None:
        threads = max(1, min(_usable_processors(), rows // STRATA_PER_THREAD))
    values, too_large, first_too_large, beyond, first_beyond = _native.strata_p_values(
        source, by_column, codes, markers, ploidy, max(1, min(threads, markers, 4096)), mode)
    p = numpy.frombuffer(values, dtype=numpy.float64)
    if masked_rows is not None and masked_rows.any():
        p[numpy.unique(codes[masked_rows])] = numpy.nan
    refusals = ((too_large, first_too_large, "a stratum of more than 2,147,483,647 people, more "
                 "than the library takes"),
                (beyond, first_beyond, "counts beyond the stratified test's fixed workspace "
                 "(more than 256 strata that vary, or counts that carry the p-value spread over "
                 "more than its windows hold, as in typical markers with diploid strata of about a "
                 "million people)"))
    for count, first, what in refusals:
        if count:
            warnings.warn("%d %s %s (first: marker %d); %s NaN"
                          % (count, "marker has" if count == 1 else "markers have", what, first,
                             "its p-value is" if count == 1 else "their p-values are"),
                          RuntimeWarning, stacklevel=stacklevel)
    return p


def _column_or_values(values: object, frame: object, name: str) -> object:
    """A data frame's column when `values` is a str naming one, else `values`."""
    if not isinstance(values, str):
        return values
    if frame is None:
        raise ValueError("%s names a column (%r), but counts is not a data frame" % (name, values))
    if values not in list(frame.columns):
        raise ValueError("the data frame lacks the column %r given as %s" % (values, name))
    return frame[values]


def _is_missing(value: object) -> bool:
    if value is None or isinstance(value, _MISSING_TYPES):
        return True
    return isinstance(value, (float, numpy.floating)) and value != value


def _marker_codes(marker: object, rows: int) -> tuple:
    """Each row's marker number, 0 .. markers-1 in the order the markers first
    appear, as int32, and the number of markers."""
    values = marker.to_numpy() if hasattr(marker, "to_numpy") else marker
    if not isinstance(values, numpy.ndarray):
        if not hasattr(values, "__len__") or isinstance(values, (str, bytes)):
            raise ValueError("marker must be a sequence of one value per stratum, not %r"
                             % (type(marker).__name__,))
        # Objects as they are: numpy would turn 1 and "1" into one string.
        values = numpy.array(list(values) + [None], dtype=object)[:-1]
    if values.ndim != 1 or len(values) != rows:
        raise ValueError("marker has %s elements; counts has %d rows, one per stratum"
                         % (len(values) if values.ndim == 1 else "shape %s of" % (values.shape,),
                            rows))
    if values.dtype.kind in "biuUS" or (values.dtype.kind == "f" and not numpy.isnan(values).any()):
        uniques, first, inverse = numpy.unique(values, return_index=True, return_inverse=True)
        rank = numpy.empty(len(uniques), dtype=numpy.int64)
        rank[numpy.argsort(first)] = numpy.arange(len(uniques))
        codes = rank[inverse.reshape(-1)]
        markers = len(uniques)
    else:
        numbers: dict = {}
        codes = numpy.empty(rows, dtype=numpy.int64)
        for r, value in enumerate(values.tolist() if values.dtype.kind != "O" else values):
            if _is_missing(value):
                raise ValueError("marker, row %d: %r; every stratum needs its marker" % (r, value))
            codes[r] = numbers.setdefault(value, len(numbers))
        markers = len(numbers)
    if markers > MOST_INDIVIDUALS:
        raise ValueError("more than 2**31 - 1 markers in one call")
    return numpy.ascontiguousarray(codes, dtype=numpy.int32), markers


def _ploidy_values(ploidy: object, rows: int) -> npt.NDArray[numpy.int32]:
    values = ploidy.to_numpy() if hasattr(ploidy, "to_numpy") else ploidy
    if isinstance(values, (bool, numpy.bool_)) or isinstance(values, str):
        raise ValueError("ploidy must be 1 or 2, not %r" % (values,))
    try:
        values = numpy.asarray(values, dtype=numpy.float64)
    except (TypeError, ValueError):
        raise ValueError("ploidy must be 1 or 2, one value for every stratum or one per row of "
                         "counts, not %r" % (ploidy,)) from None
    if values.ndim == 0:
        values = values.reshape(1)
    original = numpy.asarray(ploidy.to_numpy() if hasattr(ploidy, "to_numpy") else ploidy)
    if original.dtype.kind == "b":
        raise ValueError("ploidy must be 1 or 2, not bools")
    if values.ndim != 1 or len(values) not in (1, rows):
        raise ValueError("ploidy must be 1 or 2, one value for every stratum or one per row of "
                         "counts (%d), not %s" % (rows, "%d values" % len(values) if values.ndim == 1
                                                  else "an array of shape %s" % (values.shape,)))
    bad = ~((values == 1) | (values == 2))
    if bad.any():
        r = int(numpy.argmax(bad))
        where = "ploidy, row %d" % r if len(values) > 1 else "ploidy"
        raise ValueError("%s: %r; a stratum is haploid (1) or diploid (2)"
                         % (where, original.reshape(-1)[r].item()))
    return numpy.ascontiguousarray(values, dtype=numpy.int32)


def _thread_request(threads: object) -> Optional[int]:
    if threads is None:
        return None
    if isinstance(threads, (bool, numpy.bool_)):
        raise ValueError("threads must be None, -1 or a positive integer, not a bool")
    try:
        threads = operator.index(threads)
    except TypeError:
        raise ValueError("threads must be None, -1 or a positive integer, not %r"
                         % (threads,)) from None
    if threads == -1:
        return _usable_processors()
    if threads < 1:
        raise ValueError("threads must be None, -1 or a positive integer, not %d" % threads)
    return threads


def _threads_for(threads: Optional[int], rows: int) -> int:
    if threads is None:
        return max(1, min(_usable_processors(), rows // ROWS_PER_THREAD))
    # More threads than rows do nothing; the cap keeps huge requests in range.
    return max(1, min(threads, rows, 4096))


def _is_series(counts: object) -> bool:
    return (hasattr(counts, "to_numpy") and hasattr(counts, "index")
            and getattr(counts, "ndim", None) == 1)


def _series_counts(series, names):
    """One marker's counts from a pandas Series: by label when its index
    names the counts (a row of a data frame, series.loc or df.iloc[i]), else
    the Series itself, read by position."""
    labels = list(series.index)
    named = [name for name in names if name in labels]
    if not named:
        return series
    absent = [name for name in names if name not in labels]
    if absent:
        raise ValueError("the Series is labelled with %s but lacks the labels %s"
                         % (", ".join(named), ", ".join(absent)))
    twice = [name for name in names if labels.count(name) > 1]
    if twice:
        raise ValueError("the Series has more than one label " + ", ".join(twice))
    return [series[name] for name in names]


def _frame_columns(frame, wanted) -> tuple:
    """The six count columns of a data frame, each as a one-dimensional array
    of its own type, and the rows with a missing count in a nullable integer
    column (None if there are none).  A nullable numeric column (Int64,
    Float32, ...) is read as its numpy type with the missing entries filled,
    at numpy's speed; another extension type as objects."""
    names = list(frame.columns)
    absent = [name for name in wanted if name not in names]
    if absent:
        raise ValueError("the data frame lacks the columns " + ", ".join(absent))
    twice = [name for name in wanted if names.count(name) > 1]
    if twice:
        raise ValueError("the data frame has more than one column named " + ", ".join(twice))
    arrays = []
    missing_rows = None
    for name in wanted:
        column = frame[name]
        numpy_type = getattr(column.dtype, "numpy_dtype", None)
        if isinstance(column.dtype, numpy.dtype):
            arrays.append(numpy.asarray(column.to_numpy()))
        elif isinstance(numpy_type, numpy.dtype) and numpy_type.kind in "iuf":
            # NaN is a missing count already; a filled integer is masked out.
            fill = numpy.nan if numpy_type.kind == "f" else 0
            arrays.append(numpy.asarray(column.to_numpy(dtype=numpy_type, na_value=fill)))
            if numpy_type.kind != "f":
                missing = numpy.asarray(column.isna().to_numpy(), dtype=bool)
                if missing.any():
                    missing_rows = missing if missing_rows is None else missing_rows | missing
        else:
            arrays.append(numpy.asarray(column.to_numpy(dtype=object)))
    return tuple(arrays), missing_rows


def _finish(values: bytearray, refused: int, first_refused: int,
            masked_rows: Optional[numpy.ndarray]) -> npt.NDArray[numpy.float64]:
    p = numpy.frombuffer(values, dtype=numpy.float64)
    if masked_rows is not None:
        p = p.copy() if not p.flags.writeable else p
        p[masked_rows] = numpy.nan
    if refused:
        warnings.warn("%d %s more than 2,147,483,647 individuals in all, more than the "
                      "library takes (first: row %d); %s NaN"
                      % (refused, "row has" if refused == 1 else "rows have", first_refused,
                         "its p-value is" if refused == 1 else "their p-values are"),
                      RuntimeWarning, stacklevel=4)
    return p


def _usable_processors() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # not on every platform
        return os.cpu_count() or 1
