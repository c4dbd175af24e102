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

Samples of up to 49,999 individuals are covered by the library's table of
log-factorials; larger ones give NaN, with one RuntimeWarning per call.
"""

from __future__ import annotations

import operator
import os
import warnings
from typing import TYPE_CHECKING, Iterable, Optional, Sequence, SupportsIndex, Union

import numpy

from . import _native

if TYPE_CHECKING:
    import numpy.typing as npt
    import pandas

__all__ = ["COLUMNS", "MOST_INDIVIDUALS", "p_value", "p_values"]

#: The six counts of a marker, in the order the functions take them, and the
#: column names that p_values looks for in a data frame.
COLUMNS = ("group1AA", "group1AB", "group1BB", "group2AA", "group2AB", "group2BB")

#: The largest sample, in individuals, that the library's table covers.
MOST_INDIVIDUALS = 49_999

#: p_values with threads=None starts no more threads than one per this many rows.
ROWS_PER_THREAD = 1_000

Counts = Union["npt.ArrayLike", "pandas.DataFrame", Iterable[Sequence[SupportsIndex]]]

_native.set_bool_types((bool, numpy.bool_))


def p_value(group1AA: SupportsIndex, group1AB: SupportsIndex, group1BB: SupportsIndex,
            group2AA: SupportsIndex, group2AB: SupportsIndex, group2BB: SupportsIndex) -> float:
    """The p-value of one marker from its six genotype counts.

    Counts are integers from 0 to 2**31 - 1: Python ints or numpy integer
    scalars.  Negative counts, counts beyond 32 bits, floats and bools raise
    ValueError naming the argument.  The result is a p-value in [0, 1] (1.0
    when no table is less extreme than the observed one), or NaN with a
    RuntimeWarning when the sample holds more than 49,999 individuals.
    """
    p = _native.p_value(group1AA, group1AB, group1BB, group2AA, group2AB, group2BB)
    if p != p:
        warnings.warn("the marker has more than 49,999 individuals, beyond the library's "
                      "table; its p-value is NaN", RuntimeWarning, stacklevel=2)
    return p


def p_values(counts: Counts, threads: Optional[int] = None) -> "npt.NDArray[numpy.float64]":
    """The p-values of many markers, one per row of `counts`, as float64.

    `counts` is an (n, 6) integer array-like in the order of COLUMNS: a numpy
    array of any integer dtype (any memory layout), a sequence of rows of six
    ints or numpy integers (such as a list of tuples), or a pandas DataFrame
    with the columns of COLUMNS (others are ignored).

    A negative value, a value beyond 32 bits, a value that is not an integer
    (floats included, whole or not) and a bool raise ValueError naming the
    first bad row and its column; no test is run then.  Rows of more than
    49,999 individuals give NaN, with one RuntimeWarning for the call.

    `threads` splits the rows over that many threads, the interpreter lock
    released; None uses the processors this process may run on, but no more
    than one thread per ROWS_PER_THREAD rows.
    """
    if threads is not None:
        if isinstance(threads, (bool, numpy.bool_)):
            raise TypeError("threads must be an int or None, not a bool")
        threads = operator.index(threads)
        if threads < 1:
            raise ValueError("threads must be at least 1, not %d" % threads)

    columns = getattr(counts, "columns", None)
    if columns is not None and hasattr(counts, "to_numpy"):
        absent = [name for name in COLUMNS if name not in columns]
        if absent:
            raise ValueError("the data frame lacks the columns " + ", ".join(absent))
        counts = counts[list(COLUMNS)].to_numpy()
    elif hasattr(counts, "__array__") and not isinstance(counts, numpy.ndarray):
        counts = numpy.asarray(counts)  # an array type without the buffer protocol
    elif not hasattr(counts, "__len__"):
        counts = list(counts)  # a generator or other one-pass iterable
    if threads is None:
        threads = max(1, min(_usable_processors(), len(counts) // ROWS_PER_THREAD))

    values, beyond, first_beyond = _native.p_values(counts, threads)
    if beyond:
        warnings.warn("%d %s more than 49,999 individuals, beyond the library's table "
                      "(first: row %d); %s NaN"
                      % (beyond, "row has" if beyond == 1 else "rows have", first_beyond,
                         "its p-value is" if beyond == 1 else "their p-values are"),
                      RuntimeWarning, stacklevel=2)
    return numpy.frombuffer(values, dtype=numpy.float64)


def _usable_processors() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # not on every platform
        return os.cpu_count() or 1
