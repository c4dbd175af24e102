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
