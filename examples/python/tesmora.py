"""tesmora from Python, through the standard library's ctypes.

    import tesmora
    lib = tesmora.load("build/src/libtesmora.so.1")   # or tesmora.load() by name
    lib.p_value((100, 420, 480, 48, 344, 608))
    lib.p_values(markers)                              # any iterable of sextets

A marker is six genotype counts: group 1 AA, AB, BB, then group 2 AA, AB, BB.
Results are those of the library: a p-value in [0, 1], 1.0 when no table is
less extreme, -1.0 for a negative count or more than 49,999 individuals.
ctypes releases the interpreter lock for the length of each call, and the
library is thread-safe, so threads calling it do run at once.

As a script it prints the p-values of a markers file in tesmora-scan's format
(NA for a marker of more than 49,999 individuals):
    python3 examples/python/tesmora.py [--library PATH] MARKERS_FILE
"""

import ctypes
import ctypes.util
import re
import sys

TABLE_OF_LOG_FACTORIALS_SIZE = 50000
COLUMNS = ("group1AA", "group1AB", "group1BB", "group2AA", "group2AB", "group2BB")
_INT32_MIN, _INT32_MAX = -(2**31), 2**31 - 1
_INTEGER = re.compile(r"[+-]?[0-9]+")

# File names the platform's loader searches for when loading by name.
if sys.platform == "win32":
    _NAMES = ("tesmora.dll",)
elif sys.platform == "darwin":
    _NAMES = ("libtesmora.1.dylib", "libtesmora.dylib")
else:
    _NAMES = ("libtesmora.so.1", "libtesmora.so")


class Tesmora:
    """The three exports of one loaded module, with their C types declared."""

    def __init__(self, cdll):
        self.cdll = cdll
        count, count_ptr = ctypes.c_int32, ctypes.POINTER(ctypes.c_int32)
        self._test = cdll.approximatePearsonAllelicExactTestOnGenotypicData
        self._test.argtypes = [count] * 6
        self._test.restype = ctypes.c_double
        self._table = cdll.init_table_of_log_factorial
        self._table.argtypes = [ctypes.c_int32, ctypes.c_char_p]
        self._table.restype = ctypes.POINTER(ctypes.c_double)
        self._by_reference = cdll.newtesmora
        self._by_reference.argtypes = [count_ptr] * 6 + [ctypes.POINTER(ctypes.c_double)]
        self._by_reference.restype = None

    def p_value(self, marker):
        """The test for one marker (six counts), through the by-value entry."""
        return self._test(*_counts(marker))

    def p_value_by_reference(self, marker):
        """The same through newtesmora, which reads the counts by address."""
        counts = [ctypes.c_int32(c) for c in _counts(marker)]
        p = ctypes.c_double()
        self._by_reference(*(ctypes.byref(c) for c in counts), ctypes.byref(p))
        return p.value

    def p_values(self, markers):
        """The test for every marker of an iterable, as a list."""
        return [self.p_value(m) for m in markers]

    def log_factorial_table(self, n=TABLE_OF_LOG_FACTORIALS_SIZE - 1, caller=b"python"):
        """The shared table of ln(k!) (builds it on first use): a ctypes
        pointer whose entries 0..n may be read, or None when n is too large."""
        table = self._table(n, caller)
        return table if table else None


def load(name_or_path=None):
    """Loads the module from a path, or by name through the platform's loader
    search (LD_LIBRARY_PATH, the loader cache, PATH on Windows...)."""
    if name_or_path is not None:
        return Tesmora(ctypes.CDLL(name_or_path))
    errors = []
    for name in _NAMES + tuple(filter(None, [ctypes.util.find_library("tesmora")])):
        try:
            return Tesmora(ctypes.CDLL(name))
        except OSError as error:
            errors.append(str(error))
    raise OSError("cannot load the tesmora module: " + "; ".join(errors))


def _counts(marker):
    counts = tuple(marker)
    if len(counts) != 6:
        raise ValueError("a marker has six counts, got %d" % len(counts))
    for c in counts:
        if not isinstance(c, int):  # bool is an int; a float is refused
            raise TypeError("counts must be integers, got %r" % (c,))
        if not _INT32_MIN <= c <= _INT32_MAX:
            raise OverflowError("count %d does not fit 32 bits" % c)
    return counts


def read_markers(lines):
    """Yields (name, counts) for each marker line: an optional name and six
    integer counts; blank lines and everything from '#' on are skipped.
    Unnamed markers get the name '.'."""
    for number, line in enumerate(lines, 1):
        fields = line.split("#", 1)[0].split()
        if not fields:
            continue
        if len(fields) not in (6, 7):
            raise ValueError("line %d: expected six counts, optionally after a marker name" % number)
        if not all(_INTEGER.fullmatch(f) for f in fields[-6:]):
            raise ValueError("line %d: a count is not an integer" % number)
        counts = tuple(int(f) for f in fields[-6:])
        yield (fields[0] if len(fields) == 7 else "."), counts


def main(argv):
    args = argv[1:]
    library = None
    if args[:1] == ["--library"] and len(args) >= 2:
        library, args = args[1], args[2:]
    if len(args) != 1:
        sys.stderr.write("usage: tesmora.py [--library PATH] MARKERS_FILE\n")
        return 2
    try:
        lib = load(library)
    except OSError as error:
        sys.stderr.write("tesmora.py: %s\n" % error)
        return 2
    try:
        with open(args[0]) as f:
            markers = list(read_markers(f))
    except (OSError, ValueError) as error:
        sys.stderr.write("tesmora.py: %s: %s\n" % (args[0], error))
        return 2 if isinstance(error, OSError) else 1
    # As tesmora-scan does, a marker beyond the table gets NA without a call.
    out = ["\t".join(("marker",) + COLUMNS + ("p",))]
    for name, counts in markers:
        beyond = sum(counts) > TABLE_OF_LOG_FACTORIALS_SIZE - 1
        if beyond:
            sys.stderr.write("tesmora.py: %s: marker '%s' has %d individuals; its p is NA\n"
                             % (args[0], name, sum(counts)))
        value = "NA" if beyond else "%.17g" % lib.p_value(counts)
        out.append("\t".join([name] + [str(c) for c in counts] + [value]))
    sys.stdout.write("\n".join(out) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
