// Loading, calling and unloading the module over and over, as a host that
// opens it for each job would.  This binary is not linked against the module,
// so each dlopen maps a fresh copy whose table is unbuilt and each dlclose
// unmaps it.  Every load must give the same results, and the process must not
// grow: heap in use, mappings and resident size are compared between an early
// load and the last.  Leak checkers (LeakSanitizer in the ASan build, Valgrind
// in the default one) run the same binary.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "run/module_loader.h"
#include "robustness/sanitized.h"
#include "support/case_table.h"
#include "support/stderr_capture.h"
#include "tesmora.h"  // the table size; the functions are reached through dlsym

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#else
#define RUNNING_ON_VALGRIND 0
#endif

namespace {

constexpr int kLoads = 1000;
constexpr int kWarmUp = 10;  // loads before the first measurement

// Bytes of heap in use, from whichever allocator serves this process.
size_t heap_in_use() {
#ifdef TESMORA_SANITIZED
  return __sanitizer_get_current_allocated_bytes();
#else
#ifdef VALGRIND_COUNT_LEAKS
  if (RUNNING_ON_VALGRIND) {
    // Memcheck serves the heap: every block it tracks, reachable or not.
    unsigned long leaked = 0, dubious = 0, reachable = 0, suppressed = 0;
    VALGRIND_DO_QUICK_LEAK_CHECK;
    VALGRIND_COUNT_LEAKS(leaked, dubious, reachable, suppressed);
    return leaked + dubious + reachable + suppressed;
  }
#endif
  return mallinfo2().uordblks;
#endif
}

// Lines of /proc/self/maps, or only those that map `file` if it is given.
size_t mapping_count(const std::string &file = "") {
  std::ifstream maps("/proc/self/maps");
  size_t lines = 0;
  for (std::string line; std::getline(maps, line);)
    if (file.empty() || line.find(file) != std::string::npos) ++lines;
  return lines;
}

long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// The module's file name as /proc/self/maps shows it (the loader maps the
// file the path resolves to).
const std::string &module_file() {
  static const std::string name = [] {
    char resolved[PATH_MAX];
    const char *path = realpath(TESMORA_MODULE, resolved) ? resolved : TESMORA_MODULE;
    const char *slash = std::strrchr(path, '/');
    return std::string(slash ? slash + 1 : path);
  }();
  return name;
}

struct Snapshot {
  size_t heap, mappings;
  long rss_kib;
};
Snapshot snapshot() { return {heap_in_use(), mapping_count(), resident_kib()}; }

// Everything one load computes; compared bit for bit across loads.
struct Outcome {
  std::vector<double> direct, by_reference;
  double last_entry;
  std::string refusal;
  bool refused_table_was_null;
  bool operator==(const Outcome &o) const {
    auto bits = [](const std::vector<double> &a, const std::vector<double> &b) {
      return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
    };
    return bits(direct, o.direct) && bits(by_reference, o.by_reference) &&
           std::memcmp(&last_entry, &o.last_entry, sizeof last_entry) == 0 &&
           refusal == o.refusal && refused_table_was_null == o.refused_table_was_null;
  }
};

// Case-table rows that are cheap enough to run at every load: up to 10,000
// individuals, and any row beyond the table (refused before any work).
std::vector<tesmora_test::Case> cheap_cases() {
  std::vector<tesmora_test::Case> out;
  for (const auto &c : tesmora_test::load_cases(TESMORA_CASE_TABLE)) {
    const auto &s = c.counts;
    const long long n = 0LL + s.g1AA + s.g1AB + s.g1BB + s.g2AA + s.g2AB + s.g2BB;
    if (n <= 10000 || n > TABLE_OF_LOG_FACTORIALS_SIZE - 1) out.push_back(c);
  }
  return out;
}

// One load through the hosts' loader: open, resolve the three exports, call
// them, close.
::testing::AssertionResult load_and_call(const std::vector<tesmora_test::Case> &cases,
                                         Outcome &out) {
  tesmora_host::Module module;
  std::string error;
  if (!tesmora_host::load_module(TESMORA_MODULE, module, error))
    return ::testing::AssertionFailure() << error;
  if (mapping_count(module_file()) == 0) {
    tesmora_host::unload_module(module);
    return ::testing::AssertionFailure() << module_file() << " is not among the mappings";
  }
  const auto test = module.test;
  const auto table = module.table;
  const auto by_ref = module.by_reference;

  out = Outcome{};
  {
    tesmora_test::StderrCapture capture;
    for (const auto &c : cases) {
      const auto &s = c.counts;
      out.direct.push_back(test(s.g1AA, s.g1AB, s.g1BB, s.g2AA, s.g2AB, s.g2BB));
      double p = 0.5;
      by_ref(&s.g1AA, &s.g1AB, &s.g1BB, &s.g2AA, &s.g2AB, &s.g2BB, &p);
      out.by_reference.push_back(p);
    }
    out.refused_table_was_null = table(TABLE_OF_LOG_FACTORIALS_SIZE, "host") == nullptr;
    out.refusal = capture.text();
  }
  const double *lf = table(TABLE_OF_LOG_FACTORIALS_SIZE - 1, "host");
  if (lf != nullptr) out.last_entry = lf[TABLE_OF_LOG_FACTORIALS_SIZE - 1];
  tesmora_host::unload_module(module);
  if (lf == nullptr) return ::testing::AssertionFailure() << "no table";
  if (dlopen(TESMORA_MODULE, RTLD_NOW | RTLD_NOLOAD) != nullptr)
    return ::testing::AssertionFailure() << "the module stayed loaded after dlclose";
  if (mapping_count(module_file()) != 0)
    return ::testing::AssertionFailure() << "the module stayed mapped after dlclose";
  return ::testing::AssertionSuccess();
}

TEST(LoadUnload, ThousandLoadsGiveTheSameResultsAndTheProcessDoesNotGrow) {
#ifdef TESMORA_SANITIZED
  // Standard error is captured at each load; sanitizer reports must still be seen.
  __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<intptr_t>(dup(2))));
#endif
  ASSERT_EQ(dlopen(TESMORA_MODULE, RTLD_NOW | RTLD_NOLOAD), nullptr)
      << "this binary must not be linked against the module";
  const auto cases = cheap_cases();
  ASSERT_FALSE(cases.empty());

  Outcome first;
  ASSERT_TRUE(load_and_call(cases, first));
  // The first load's results are the case table's.
  for (size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].tolerance == 0)
      EXPECT_EQ(first.direct[i], cases[i].expected) << cases[i].name;
    else
      EXPECT_NEAR(first.direct[i], cases[i].expected, cases[i].tolerance) << cases[i].name;
  }
  EXPECT_TRUE(first.refused_table_was_null);
  EXPECT_NE(first.refusal.find("[ called by host]:log factorial needed too high (n=50000)"),
            std::string::npos)
      << first.refusal;

  Snapshot early{};
  for (int load = 1; load < kLoads; ++load) {
    if (load == kWarmUp) early = snapshot();
    Outcome again;
    ASSERT_TRUE(load_and_call(cases, again)) << "load " << load;
    ASSERT_TRUE(again == first) << "load " << load << " gave different results";
  }
  const Snapshot late = snapshot();

  // A leak per load of even a few bytes shows in the heap.
  EXPECT_LE(late.heap, early.heap) << "heap grew over " << kLoads - kWarmUp << " loads";
  // A copy of the module left behind per load would add mappings and about
  // 400 KiB of table.  Under Valgrind both belong to Valgrind, which keeps
  // its translations of every copy; under a sanitizer the resident size
  // belongs to its shadow memory and the quarantine of freed blocks, and its
  // allocator maps fresh regions while the quarantine holds the old ones.
  // Everywhere, each load checked that no mapping of the module outlived it.
#ifndef TESMORA_SANITIZED
  if (!RUNNING_ON_VALGRIND) {
    EXPECT_EQ(late.mappings, early.mappings);
    EXPECT_LT(late.rss_kib - early.rss_kib, 2048)
        << "resident size grew from " << early.rss_kib << " KiB to " << late.rss_kib << " KiB";
  }
#endif
}

}  // namespace
