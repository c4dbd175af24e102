"""Where the tests find the project's case table and the library built on its
own, for comparing results bit for bit with a direct C call.

TESMORA_CASES and TESMORA_C_LIBRARY name them; by default they are looked for
in the source tree that holds this package (tests/data/cases.tsv and
build/src/libtesmora.so.1).  Tests that need one that is missing are skipped,
and fail when CI=true."""

import ctypes
import os

import pytest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))


def _required(variable, default):
    path = os.environ.get(variable) or os.path.join(ROOT, default)
    if not os.path.isfile(path):
        message = "%s not found (set %s)" % (path, variable)
        if os.environ.get("CI") == "true":
            pytest.fail(message)
        pytest.skip(message)
    return path


@pytest.fixture(scope="session")
def cases_path():
    return _required("TESMORA_CASES", os.path.join("tests", "data", "cases.tsv"))


@pytest.fixture(scope="session")
def c_test():
    """The library's entry without a size limit, called directly through ctypes."""
    library = ctypes.CDLL(_required("TESMORA_C_LIBRARY", os.path.join("build", "src", "libtesmora.so.1")))
    test = library.tesmora_allele_test
    test.argtypes = [ctypes.c_int32] * 6
    test.restype = ctypes.c_double
    return test


class TesmoraResult(ctypes.Structure):
    _fields_ = [("p", ctypes.c_double), ("neg_log10_p", ctypes.c_double)]


@pytest.fixture(scope="session")
def c_extended():
    """The library's extended entries, called directly through ctypes:
    c_extended(counts, midp, log10) with six counts calls
    tesmora_allele_test_ex, with three tesmora_hwe_test, and returns p (or
    the mid-p) or its -log10 as the package gives it: NaN where the entry
    refuses the counts."""
    library = ctypes.CDLL(_required("TESMORA_C_LIBRARY", os.path.join("build", "src", "libtesmora.so.1")))
    entries = {6: library.tesmora_allele_test_ex, 3: library.tesmora_hwe_test}
    for width, entry in entries.items():
        entry.argtypes = [ctypes.c_int32 * width, ctypes.c_uint, ctypes.POINTER(TesmoraResult)]
        entry.restype = ctypes.c_int

    def call(counts, midp=False, log10=False):
        result = TesmoraResult()
        status = entries[len(counts)]((ctypes.c_int32 * len(counts))(*counts), 1 if midp else 0,
                                      ctypes.byref(result))
        if status != 0:
            return float("nan")
        return result.neg_log10_p if log10 else result.p

    return call
