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
"""

from __future__ import annotations

import operator
import os
import warnings
from typing import Iterable, Optional, Sequence, Union

import numpy
import numpy.typing as npt

from . import _native

__all__ = ["COLUMNS", "MOST_INDIVIDUALS", "__version__", "p_value", "p_values"]

__version__ = "1.0.0"

#: The six counts of a marker, in the order the functions take them, and the
#: column names that p_values looks for in a data frame.
COLUMNS = ("group1AA", "group1AB", "group1BB", "group2AA", "group2AB", "group2BB")

#: The largest sample, in individuals, that the library takes.
MOST_INDIVIDUALS = 2**31 - 1

#: p_values with threads=None starts no more threads than one per this many rows.
ROWS_PER_THREAD = 1_000

#: What p_values takes: an (n, 6) or (6,) array-like (numpy arrays, masked
#: arrays, pandas DataFrames with the columns of COLUMNS) or rows of counts.
Counts = Union[npt.ArrayLike, Iterable[Sequence[object]]]


def _missing_types() -> tuple:
    try:
        import pandas
    except ImportError:  # pandas is optional
        return ()
    return (type(pandas.NA), type(pandas.NaT))


_native.set_value_types((numpy.bool_,), _missing_types(), (numpy.floating,))


def p_value(group1AA: object, group1AB: object, group1BB: object,
            group2AA: object, group2AB: object, group2BB: object) -> float:
    """The p-value of one marker from its six genotype counts.

    Parameters
    ----------
    group1AA, group1AB, group1BB : int
        Individuals of genotype AA, AB and BB in group 1: integers from 0 to
        2**31 - 1 (Python ints, numpy integers, or floats holding a whole
        number).  None, NaN and pandas.NA are missing counts.
    group2AA, group2AB, group2BB : int
        The same for group 2.

    Returns
    -------
    float
        The p-value, in [0, 1]: 1.0 when no table is less extreme than the
        observed one (equal allele frequencies, an empty group, no copy of
        allele A).  NaN when a count is missing, and, with a RuntimeWarning,
        when the six counts add up to more than MOST_INDIVIDUALS.

    Raises
    ------
    ValueError
        For a negative count, one beyond 2**31 - 1, a float that is not a
        whole number, a bool or a value that is not a number, naming the
        argument.
    """
    p = _native.p_value(group1AA, group1AB, group1BB, group2AA, group2AB, group2BB)
    if p < 0:
        warnings.warn("the marker has more than 2,147,483,647 individuals in all, more than "
                      "the library takes; its p-value is NaN", RuntimeWarning, stacklevel=2)
        return float("nan")
    return p


def p_values(counts: Counts, threads: Optional[int] = None) -> npt.NDArray[numpy.float64]:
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

    Returns
    -------
    numpy.ndarray
        float64, one p-value per row, each in [0, 1].  NaN for a row with a
        missing count, and for a row of more than MOST_INDIVIDUALS
        individuals in all, with one RuntimeWarning for the call.

    Raises
    ------
    ValueError
        For a negative count, one beyond 2**31 - 1, a float that is not a
        whole number, a bool or a value that is not a number, naming the
        first bad row (numbered from 0) and its column, before any test
        runs; for counts of the wrong shape, a data frame without one of
        the columns or with one twice, a Series with some of the names in
        COLUMNS but not all; and for `threads` other than None,
        -1 or a positive integer.
    KeyboardInterrupt
        When Ctrl-C (SIGINT) arrives during the call, while the counts are
        read or while they are tested: the call stops within a fraction of
        a second and no result is returned.
    """
    threads = _thread_request(threads)
    masked_rows = None
    if isinstance(counts, numpy.ma.MaskedArray):
        masked_rows = numpy.ma.getmaskarray(counts)
        counts = counts.filled(0)
    columns = getattr(counts, "columns", None)
    if columns is not None and hasattr(counts, "to_numpy"):
        arrays, missing_rows = _frame_columns(counts)
        return _finish(*_native.p_values_by_column(arrays, _threads_for(threads, len(counts))),
                       masked_rows=missing_rows)
    if _is_series(counts):
        counts = _series_counts(counts)
    if hasattr(counts, "__array__") and not isinstance(counts, numpy.ndarray):
        counts = numpy.asarray(counts)  # an array type without the buffer protocol
    elif not hasattr(counts, "__len__"):
        counts = list(counts)  # a generator or other one-pass iterable
    if isinstance(counts, numpy.ndarray):
        if counts.shape == (6,):
            counts = counts.reshape(1, 6)
    elif len(counts) == 6 and not any(hasattr(v, "__len__") for v in counts):
        counts = [counts]  # six counts: one marker
    if masked_rows is not None:
        masked_rows = masked_rows.reshape(-1, 6).any(axis=1) if masked_rows.size else None
    return _finish(*_native.p_values(counts, _threads_for(threads, len(counts))),
                   masked_rows=masked_rows)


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


def _series_counts(series):
    """One marker's counts from a pandas Series: by label when its index
    names the counts (a row of a data frame, series.loc or df.iloc[i]), else
    the Series itself, read by position."""
    labels = list(series.index)
    named = [name for name in COLUMNS if name in labels]
    if not named:
        return series
    absent = [name for name in COLUMNS if name not in labels]
    if absent:
        raise ValueError("the Series is labelled with %s but lacks the labels %s"
                         % (", ".join(named), ", ".join(absent)))
    twice = [name for name in COLUMNS if labels.count(name) > 1]
    if twice:
        raise ValueError("the Series has more than one label " + ", ".join(twice))
    return [series[name] for name in COLUMNS]


def _frame_columns(frame) -> tuple:
    """The six count columns of a data frame, each as a one-dimensional array
    of its own type, and the rows with a missing count in a nullable integer
    column (None if there are none).  A nullable numeric column (Int64,
    Float32, ...) is read as its numpy type with the missing entries filled,
    at numpy's speed; another extension type as objects."""
    names = list(frame.columns)
    absent = [name for name in COLUMNS if name not in names]
    if absent:
        raise ValueError("the data frame lacks the columns " + ", ".join(absent))
    twice = [name for name in COLUMNS if names.count(name) > 1]
    if twice:
        raise ValueError("the data frame has more than one column named " + ", ".join(twice))
    arrays = []
    missing_rows = None
    for name in COLUMNS:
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
                      RuntimeWarning, stacklevel=3)
    return p


def _usable_processors() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # not on every platform
        return os.cpu_count() or 1
