// A Windows host of the tesmora module, as a program on that platform would
// use it: loads tesmora.dll by name with LoadLibraryA, resolves the three
// entry points with GetProcAddress and checks them on the shared case table,
// the refusal message on standard error and the by-reference entry.
//
// usage: module_host CASES.tsv OUTDIR
//
// Writes OUTDIR/results.tsv (case name, p-value, its bit pattern) and
// OUTDIR/table.bin (the log-factorial table as 50,000 little-endian doubles),
// which the Linux side compares with the Linux library's own values.  Exits 1
// when a check fails.
#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "run/module_loader.h"
#include "support/case_table.h"
#include "support/library_calls.h"
#include "support/stderr_capture.h"

namespace {

using tesmora_host::Module;
using tesmora_test::refusal_message;

constexpr int32_t kTableSize = TABLE_OF_LOG_FACTORIALS_SIZE;

int failures = 0;

void fail(const std::string &what) {
  std::printf("FAIL %s\n", what.c_str());
  ++failures;
}

// Shows bytes as C escapes, so that a stray \r or a missing \n is visible.
std::string escaped(const std::string &s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c < 32 || c > 126) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else out += static_cast<char>(c);
  }
  return out;
}

uint64_t bits_of(double d) {
  uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

// Loads the module by name through the project's loader (LoadLibraryA and
// GetProcAddress here) and says where Windows found it.
Module load(const char *name) {
  Module m;
  std::string error;
  if (!tesmora_host::load_module(name, m, error)) {
    std::printf("FAIL %s\n", error.c_str());
    std::exit(1);
  }
  char path[MAX_PATH] = "";
  GetModuleFileNameA(static_cast<HMODULE>(m.handle), path, sizeof path);
  std::printf("loaded %s from %s\n", name, path);
  return m;
}

// Runs one case through both entries; returns the direct call's result.
double run_case(const Module &m, const tesmora_test::Case &c, const std::string &capture_path) {
  const tesmora_test::Sextet &s = c.counts;
  const int32_t before[6] = {s.g1AA, s.g1AB, s.g1BB, s.g2AA, s.g2AB, s.g2BB};
  bool negative = false;
  int64_t n = 0;
  for (int32_t v : before) {
    negative = negative || v < 0;
    n += v;
  }
  // A -1 for non-negative counts is the table's refusal, with its one line.
  const std::string expected_err =
      (c.expected == -1.0 && !negative)
          ? refusal_message("approximatePearsonAllelicExactTestOnGenotypicData", n)
          : "";

  double p;
  std::string err;
  {
    tesmora_test::StderrCapture capture(capture_path);
    p = m.test(before[0], before[1], before[2], before[3], before[4], before[5]);
    err = capture.text();
  }
  if (err != expected_err)
    fail(c.name + ": standard error was \"" + escaped(err) + "\", expected \"" +
         escaped(expected_err) + "\"");

  char buf[160];
  if (c.tolerance == 0.0) {
    if (bits_of(p) != bits_of(c.expected)) {
      std::snprintf(buf, sizeof buf, ": got %.17g, expected exactly %.17g", p, c.expected);
      fail(c.name + buf);
    }
  } else if (!(p >= 0.0 && p <= 1.0 && std::fabs(p - c.expected) <= c.tolerance)) {
    std::snprintf(buf, sizeof buf, ": got %.17g, expected %.17g within %g", p, c.expected,
                  c.tolerance);
    fail(c.name + buf);
  }

  // The by-reference entry: the same bits, one double written, counts kept.
  int32_t counts[6];
  std::memcpy(counts, before, sizeof counts);
  double out[3] = {-7.0, 12345.0, -7.0};
  {
    tesmora_test::StderrCapture capture(capture_path);
    m.by_reference(&counts[0], &counts[1], &counts[2], &counts[3], &counts[4], &counts[5],
                   &out[1]);
    err = capture.text();
  }
  if (bits_of(out[1]) != bits_of(p)) fail(c.name + ": by-reference result differs from the direct call");
  if (out[0] != -7.0 || out[2] != -7.0) fail(c.name + ": by-reference entry wrote beside its result");
  if (std::memcmp(counts, before, sizeof counts) != 0) fail(c.name + ": by-reference entry changed a count");
  if (err != expected_err)
    fail(c.name + ": by-reference standard error was \"" + escaped(err) + "\"");
  return p;
}

void check_table(const Module &m, const std::string &capture_path, const std::string &table_path) {
  const double *t;
  {
    tesmora_test::StderrCapture capture(capture_path);
    t = m.table(kTableSize - 1, "module_host");
    const double *again = m.table(0, "module_host");
    const double *negative = m.table(-3, "module_host");
    const std::string err = capture.text();
    if (t == nullptr || again != t || negative != t) fail("table: admissible requests must all return the one table");
    if (!err.empty()) fail("table: admissible requests wrote \"" + escaped(err) + "\"");
  }
  if (t == nullptr) return;
  if (bits_of(t[0]) != 0 || bits_of(t[1]) != 0) fail("table: entries 0 and 1 must be exactly 0");

  // Refusals: NULL, the table untouched, one line naming the caller.
  struct Refused {
    int32_t n;
    const char *caller;
    std::string message;
  } refused[] = {
      {kTableSize, "module_host", refusal_message("module_host", kTableSize)},
      {kTableSize, nullptr, refusal_message("(null)", kTableSize)},
      {INT32_MAX, "module_host", refusal_message("module_host", INT32_MAX)},
  };
  const double last = t[kTableSize - 1];
  for (const Refused &r : refused) {
    tesmora_test::StderrCapture capture(capture_path);
    const double *got = m.table(r.n, r.caller);
    const std::string err = capture.text();
    const std::string what = "table(" + std::to_string(r.n) + ", " +
                             (r.caller != nullptr ? r.caller : "NULL") + ")";
    if (got != nullptr) fail(what + ": must be refused");
    if (err != r.message)
      fail(what + ": standard error was \"" + escaped(err) + "\", expected \"" +
           escaped(r.message) + "\"");
  }
  if (bits_of(t[kTableSize - 1]) != bits_of(last)) fail("table: a refusal changed the table");

  std::FILE *f = std::fopen(table_path.c_str(), "wb");
  if (f == nullptr || std::fwrite(t, sizeof(double), kTableSize, f) != static_cast<size_t>(kTableSize) ||
      std::fclose(f) != 0)
    fail("cannot write " + table_path);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: module_host CASES.tsv OUTDIR\n");
    return 2;
  }
  const std::string outdir = argv[2];
  const std::string capture_path = outdir + "\\stderr.bin";
  const std::vector<tesmora_test::Case> cases = tesmora_test::load_cases_or_exit(argv[1]);

  const Module m = load(tesmora_host::default_module_name());

  std::FILE *results = std::fopen((outdir + "\\results.tsv").c_str(), "wb");
  if (results == nullptr) {
    std::printf("FAIL cannot write %s\\results.tsv\n", outdir.c_str());
    return 1;
  }
  for (const tesmora_test::Case &c : cases) {
    const int before = failures;
    const double p = run_case(m, c, capture_path);
    std::fprintf(results, "%s\t%.17g\t%016llx\n", c.name.c_str(), p,
                 static_cast<unsigned long long>(bits_of(p)));
    if (failures == before) std::printf("ok   %-32s %.17g\n", c.name.c_str(), p);
  }
  if (std::fclose(results) != 0) fail("cannot write results.tsv");

  check_table(m, capture_path, outdir + "\\table.bin");

  if (failures != 0) {
    std::printf("%d check(s) failed\n", failures);
    return 1;
  }
  std::printf("all %zu cases, the table accessor and its refusals passed\n", cases.size());
  return 0;
}
