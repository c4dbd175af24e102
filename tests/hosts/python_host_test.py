"""The Python example binding against the real module.

usage: python3 python_host_test.py MODULE BINDING_DIR CASES_TSV CASE_BITS_PROGRAM
"""

import json
import math
import os
import struct
import subprocess
import sys
import unittest

MODULE, BINDING_DIR, CASES, CASE_BITS = (sys.argv[1:5] + [None] * 4)[:4]
sys.path.insert(0, BINDING_DIR or ".")
import tesmora  # noqa: E402

THREADS = 16


def bits(x):
    return struct.pack(">d", x).hex()


def load_cases(path):
    cases, header = [], None
    with open(path) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            fields = line.split()
            if header is None:
                header = fields
                continue
            row = dict(zip(header, fields))
            cases.append((row["name"], tuple(int(row[c]) for c in tesmora.COLUMNS),
                          float(row["expected"]), float(row["tolerance"])))
    return cases


def c_bits():
    """What a C caller of the by-value entry gets on this machine, per case."""
    out = subprocess.run([CASE_BITS, CASES], check=True, capture_output=True, text=True).stdout
    return dict(line.split("\t") for line in out.splitlines())


def run_child(code, env=None):
    """Runs `code` in a fresh interpreter that has just loaded nothing; returns
    its standard output parsed as JSON."""
    result = subprocess.run([sys.executable, "-c", code, BINDING_DIR, MODULE, CASES],
                            capture_output=True, text=True, env=env, timeout=120)
    if result.returncode != 0:
        raise AssertionError("child failed:\n" + result.stderr)
    return json.loads(result.stdout)


# Run in a fresh process: THREADS threads wait at a barrier, then all make
# their first call at once, so the table's first build is contended.  Even
# threads start by asking for the table, odd ones with a test that needs it.
RACE_CHILD = r"""
import json, struct, sys, threading, time
binding_dir, module, cases_path = sys.argv[1:4]
sys.path.insert(0, binding_dir)
import tesmora
lib = tesmora.load(module)
markers = []
with open(cases_path) as f:
    rows = [l.split() for l in f if not l.startswith("#") and l.strip()][1:]
markers = [tuple(int(v) for v in r[1:7]) for r in rows]
largest = max((m for m in markers if sum(m) < 50000), key=sum)
threads = %d
barrier = threading.Barrier(threads)
report = [None] * threads

def addr(table):
    return tesmora.ctypes.cast(table, tesmora.ctypes.c_void_p).value

def work(i):
    barrier.wait()
    start = time.perf_counter_ns()
    if i %% 2 == 0:
        table = lib.log_factorial_table()
        end = time.perf_counter_ns()
        first = table[tesmora.TABLE_OF_LOG_FACTORIALS_SIZE - 1]  # the last entry built
    else:
        first = lib.p_value(largest)
        end = time.perf_counter_ns()
    results = []
    for round in range(4):
        entry = lib.p_value if (i + round) %% 2 else lib.p_value_by_reference
        results.append([struct.pack(">d", entry(m)).hex() for m in markers])
    report[i] = {"start": start, "end": end, "first": struct.pack(">d", first).hex(),
                 "address": addr(lib.log_factorial_table()), "results": results}

pool = [threading.Thread(target=work, args=(i,)) for i in range(threads)]
for t in pool: t.start()
for t in pool: t.join()
sequential = [struct.pack(">d", lib.p_value(m)).hex() for m in markers]
table = lib.log_factorial_table()
last_entry = struct.pack(">d", table[tesmora.TABLE_OF_LOG_FACTORIALS_SIZE - 1]).hex()
print(json.dumps({"threads": report, "sequential": sequential, "largest": markers.index(largest),
                  "last_entry": last_entry,
                  "table": [table[k] for k in range(tesmora.TABLE_OF_LOG_FACTORIALS_SIZE)]}))
""" % THREADS


class CaseTable(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = tesmora.load(MODULE)
        cls.cases = load_cases(CASES)
        cls.c_bits = c_bits()

    def test_both_entries_meet_the_case_table_and_match_c_bit_for_bit(self):
        self.assertEqual(sorted(self.c_bits), sorted(c[0] for c in self.cases))
        for name, counts, expected, tolerance in self.cases:
            for entry in (self.lib.p_value, self.lib.p_value_by_reference):
                with self.subTest(name, entry=entry.__name__):
                    p = entry(counts)
                    if tolerance == 0:
                        self.assertEqual(bits(p), bits(expected))
                    else:
                        self.assertLessEqual(abs(p - expected), tolerance)
                    self.assertEqual(bits(p), self.c_bits[name])

    def test_iterable_of_markers(self):
        markers = (counts for _, counts, _, _ in self.cases)  # a generator, used once
        self.assertEqual([bits(p) for p in self.lib.p_values(markers)],
                         [self.c_bits[name] for name, _, _, _ in self.cases])

    def test_counts_that_ctypes_would_truncate_are_refused(self):
        # c_int32 keeps the low 32 bits of a Python int without complaint.
        for marker, error in [((2, 0, 0, 0, 0, 2**32 + 2), OverflowError),
                              ((2, 0, 0, 0, 0, -(2**31) - 1), OverflowError),
                              ((2, 0, 0, 0, 0, 2.0), TypeError),
                              ((2, 0, 0, 0, 2), ValueError)]:
            for entry in (self.lib.p_value, self.lib.p_value_by_reference):
                with self.subTest(marker=marker, entry=entry.__name__):
                    self.assertRaises(error, entry, marker)
        self.assertEqual(self.lib.p_value((4, -1, 3, 2, 2, 2)), -1.0)
        self.assertEqual(self.lib.p_value((2**31 - 1, 0, 0, 0, 0, 2**31 - 1)), -1.0)

    def test_table_request_beyond_the_limit_gives_none(self):
        self.assertIsNone(self.lib.log_factorial_table(tesmora.TABLE_OF_LOG_FACTORIALS_SIZE))
        self.assertIsNotNone(self.lib.log_factorial_table(tesmora.TABLE_OF_LOG_FACTORIALS_SIZE - 1))


class Loading(unittest.TestCase):
    def test_load_by_name_through_the_loader_search_path(self):
        env = dict(os.environ)
        module_dir = os.path.dirname(os.path.abspath(MODULE))
        key = {"win32": "PATH", "darwin": "DYLD_LIBRARY_PATH"}.get(sys.platform, "LD_LIBRARY_PATH")
        env[key] = os.pathsep.join(filter(None, [module_dir, env.get(key)]))
        child = ("import json, struct, sys; sys.path.insert(0, sys.argv[1]); import tesmora;"
                 "lib = tesmora.load();"
                 "print(json.dumps(struct.pack('>d', lib.p_value((2, 0, 0, 0, 0, 2))).hex()))")
        self.assertEqual(run_child(child, env), bits(tesmora.load(MODULE).p_value((2, 0, 0, 0, 0, 2))))


class Threads(unittest.TestCase):
    def test_first_build_raced_from_threads_in_a_fresh_process(self):
        expected = c_bits()
        order = [name for name, _, _, _ in load_cases(CASES)]
        # A run only counts as a race if several threads were inside their
        # first call before any left it; a fresh process is tried again if not.
        for attempt in range(1, 6):
            out = run_child(RACE_CHILD)
            report = out["threads"]
            first_out = min(t["end"] for t in report)
            raced = sum(t["start"] < first_out for t in report)
            if raced >= 2:
                break
        print("\n%d threads; %d inside their first call at once (attempt %d)"
              % (len(report), raced, attempt), file=sys.stderr)
        self.assertGreaterEqual(raced, 2, "the first calls never overlapped")
        self.assertEqual(out["sequential"], [expected[name] for name in order])
        for i, t in enumerate(report):
            # What each thread saw as soon as its first call returned.
            self.assertEqual(t["first"], out["last_entry"] if i % 2 == 0
                             else out["sequential"][out["largest"]], "thread %d's first call" % i)
            self.assertEqual(t["address"], report[0]["address"], "thread %d" % i)
            for round_results in t["results"]:
                self.assertEqual(round_results, out["sequential"], "thread %d" % i)
        self.assertNotEqual(report[0]["address"], None)
        # The raced build wrote the whole table, each entry the running sum of
        # the C library's log (math.log calls it), in the same order.
        running, table = 0.0, out["table"]
        self.assertEqual(table[0], 0.0)
        for k in range(1, len(table)):
            running = math.log(k) + running
            if table[k] != running:
                self.fail("table entry %d is %r, the running sum gives %r" % (k, table[k], running))


if __name__ == "__main__":
    if None in (MODULE, BINDING_DIR, CASES, CASE_BITS):
        sys.exit(__doc__)
    unittest.main(argv=sys.argv[:1], verbosity=2)
