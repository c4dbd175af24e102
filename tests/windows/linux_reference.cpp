// The Linux side of the Windows checks: compares what the Windows host got
// from tesmora.dll with what this platform's library computes for the same
// cases, and the two log-factorial tables entry by entry.
//
// usage: linux_reference CASES.tsv RESULTS.tsv TABLE.bin
//
// The two builds share their sources but not their C runtime, whose exp and
// log may round differently in the last bit, so p-values must agree within
// 1e-12 relatively; the sentinels 1 and -1, and every exact case of the
// table, must agree bit for bit.
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/case_table.h"
#include "support/library_calls.h"
#include "support/stderr_capture.h"
#include "tesmora.h"

namespace {

constexpr double kAgreement = 1e-12;
// Running sums of log(k): a last-bit difference in each term moves entry k
// by far less than this relative amount.
constexpr double kTableAgreement = 1e-13;

double from_bits(uint64_t u) {
  double d;
  std::memcpy(&d, &u, sizeof d);
  return d;
}

uint64_t bits_of(double d) {
  uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: linux_reference CASES.tsv RESULTS.tsv TABLE.bin\n");
    return 2;
  }
  const std::vector<tesmora_test::Case> cases = tesmora_test::load_cases_or_exit(argv[1]);

  // name -> bit pattern of the Windows result, in the order written.
  std::ifstream in(argv[2]);
  if (!in) {
    std::printf("FAIL cannot open %s (run the Windows host first)\n", argv[2]);
    return 1;
  }
  std::vector<std::string> windows_order;
  std::map<std::string, uint64_t> windows;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, decimal, hex;
    if (!(fields >> name >> decimal >> hex)) {
      std::printf("FAIL bad line in %s: %s\n", argv[2], line.c_str());
      return 1;
    }
    windows_order.push_back(name);
    windows[name] = std::strtoull(hex.c_str(), nullptr, 16);
  }

  int failures = 0;
  if (windows_order.size() != cases.size()) {
    std::printf("FAIL the Windows host reported %zu cases, the table has %zu\n",
                windows_order.size(), cases.size());
    ++failures;
  }
  std::printf("%-32s %-24s %-24s %s\n", "case", "linux", "windows", "difference");
  for (const tesmora_test::Case &c : cases) {
    const auto &s = c.counts;
    double linux_p;
    {
      tesmora_test::StderrCapture quiet;  // the refusal line is checked elsewhere
      linux_p = tesmora_test::p_value(s);
    }
    const auto found = windows.find(c.name);
    if (found == windows.end()) {
      std::printf("FAIL %s: missing from the Windows results\n", c.name.c_str());
      ++failures;
      continue;
    }
    const double windows_p = from_bits(found->second);
    const bool exact = c.tolerance == 0.0 || linux_p == 1.0 || linux_p == -1.0;
    const double difference = std::fabs(windows_p - linux_p);
    // Relative agreement; far tails below 1e-300 need only stay there.
    const bool far_tail = linux_p <= 1e-300 && windows_p >= 0.0 && windows_p <= 1e-300;
    const bool ok = exact ? bits_of(windows_p) == bits_of(linux_p)
                          : difference <= kAgreement * linux_p || far_tail;
    char verdict[64];
    if (bits_of(windows_p) == bits_of(linux_p))
      std::snprintf(verdict, sizeof verdict, "identical");
    else
      std::snprintf(verdict, sizeof verdict, "%.3g%s", difference,
                    ok ? "" : exact ? "  FAIL: must be identical" : "  FAIL: beyond 1e-12 relative");
    std::printf("%-32s %-24.17g %-24.17g %s\n", c.name.c_str(), linux_p, windows_p, verdict);
    if (!ok) ++failures;
  }

  // The two tables.
  // One spare slot, so that a file holding more than the table is noticed.
  std::vector<double> windows_table(TABLE_OF_LOG_FACTORIALS_SIZE + 1);
  std::FILE *f = std::fopen(argv[3], "rb");
  const size_t got =
      f != nullptr ? std::fread(windows_table.data(), sizeof(double), windows_table.size(), f) : 0;
  if (f != nullptr) std::fclose(f);
  const double *linux_table = init_table_of_log_factorial(TABLE_OF_LOG_FACTORIALS_SIZE - 1, "linux_reference");
  if (got != TABLE_OF_LOG_FACTORIALS_SIZE || linux_table == nullptr) {
    std::printf("FAIL %s holds %zu entries, expected %d\n", argv[3], got,
                TABLE_OF_LOG_FACTORIALS_SIZE);
    ++failures;
  } else {
    int differing = 0;
    double worst = 0.0;
    int32_t worst_k = 0;
    for (int32_t k = 0; k < TABLE_OF_LOG_FACTORIALS_SIZE; ++k) {
      if (bits_of(windows_table[k]) == bits_of(linux_table[k])) continue;
      ++differing;
      const double relative = std::fabs(windows_table[k] - linux_table[k]) / std::fabs(linux_table[k]);
      if (!(relative <= worst)) {
        worst = relative;
        worst_k = k;
      }
    }
    std::printf("log-factorial table: %d of %d entries differ in their bits", differing,
                TABLE_OF_LOG_FACTORIALS_SIZE);
    if (differing != 0) std::printf(", largest relative difference %.3g at entry %" PRId32, worst, worst_k);
    std::printf("\n");
    if (!(worst <= kTableAgreement)) {
      std::printf("FAIL the tables differ beyond %g relative\n", kTableAgreement);
      ++failures;
    }
  }

  if (failures != 0) {
    std::printf("%d check(s) failed\n", failures);
    return 1;
  }
  std::printf("the Windows module agrees with the Linux library\n");
  return 0;
}
