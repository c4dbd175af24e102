// First use of the library from many threads at once, in a fresh process.
//
// This binary holds one test and nothing in it touches the library before the
// threads are released, so their calls are the process's first: half ask for
// the log-factorial table with assorted n, some of them with refused n that
// they repeat until the table is known to be built, and half run the test on
// rows of the case table, directly or by reference; a few more test samples
// of 57 to 1,023 people, whose first call builds the table of binomial
// coefficients.  Under ThreadSanitizer any unordered access to either table
// or its state is a report.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "robustness/sanitized.h"
#include "support/case_table.h"
#include "support/library_calls.h"
#include "support/stderr_capture.h"
#include "tesmora.h"

namespace {

constexpr int kTableThreads = 16;
constexpr int kTestThreads = 16;
constexpr int kSmallSampleThreads = 8;
constexpr int kThreads = kTableThreads + kTestThreads + kSmallSampleThreads;
// Samples of 57 to 1,023 people, their tables summed from binomial coefficients.
const tesmora_test::Sextet kSmallSamples[] = {{30, 40, 10, 20, 35, 15}, {12, 30, 18, 5, 20, 15},
                                              {100, 200, 150, 110, 190, 150}};
constexpr int kMaxRefusals = 20000;  // per refusing thread
constexpr const char *kTestName = "approximatePearsonAllelicExactTestOnGenotypicData";

// n for the table threads: admissible ones (negative n passes the limit) and
// refused ones, which must neither build nor disturb the table.
constexpr int32_t kTableRequests[kTableThreads] = {
    0, 1, 2, 49999, -1, INT32_MIN, 100, 25000,
    50000, 7, 49998, INT32_MAX, 12345, 1000, 70000, 3};

bool refused(int32_t n) { return n > TABLE_OF_LOG_FACTORIALS_SIZE - 1; }

// A refusal as std::getline reads it back: without its newline.
std::string refusal_line(const std::string &caller, long long n) {
  std::string line = tesmora_test::refusal_message(caller, n);
  line.pop_back();
  return line;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

long long total(const tesmora_test::Sextet &s) {
  return 0LL + s.g1AA + s.g1AB + s.g1BB + s.g2AA + s.g2AB + s.g2BB;
}

double run_test(const tesmora_test::Sextet &s, bool by_reference) {
  if (!by_reference)
    return tesmora_test::p_value(s);
  double p = 0.5;
  newtesmora(&s.g1AA, &s.g1AB, &s.g1BB, &s.g2AA, &s.g2AB, &s.g2BB, &p);
  return p;
}

TEST(ConcurrentFirstUse, OneTableAndTheSameResultsForEveryThread) {
#ifdef TESMORA_SANITIZED
  // Standard error is captured below; sanitizer reports must still be seen.
  __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<intptr_t>(dup(2))));
#endif
  const auto cases = tesmora_test::load_cases(TESMORA_CASE_TABLE);
  ASSERT_FALSE(cases.empty());

  pthread_barrier_t start;
  ASSERT_EQ(pthread_barrier_init(&start, nullptr, kThreads), 0);
  std::atomic<bool> table_seen{false};  // some admissible request has returned

  const double *tables[kTableThreads] = {};
  int refusals[kTableThreads] = {};
  int refusals_before_table[kTableThreads] = {};
  bool refusal_returned_table[kTableThreads] = {};
  double results[kTestThreads] = {};
  double small_results[kSmallSampleThreads] = {};

  std::string captured;
  {
    tesmora_test::StderrCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < kTableThreads; ++t) {
      threads.emplace_back([&, t] {
        const int32_t n = kTableRequests[t];
        pthread_barrier_wait(&start);
        if (!refused(n)) {
          tables[t] = init_table_of_log_factorial(n, "table thread");
          table_seen.store(true);
          return;
        }
        // Refused requests from the moment of release until after the table
        // exists, so that some land while it is being built.
        int after = 0;
        for (int i = 0; i < kMaxRefusals && after < 5; ++i) {
          if (table_seen.load()) {
            ++after;
          } else {
            ++refusals_before_table[t];
          }
          if (init_table_of_log_factorial(n, "table thread") != nullptr)
            refusal_returned_table[t] = true;
          ++refusals[t];
        }
      });
    }
    for (int t = 0; t < kTestThreads; ++t) {
      threads.emplace_back([&, t] {
        const tesmora_test::Sextet s = cases[t % cases.size()].counts;
        pthread_barrier_wait(&start);
        results[t] = run_test(s, t % 2 == 1);
      });
    }
    for (int t = 0; t < kSmallSampleThreads; ++t) {
      threads.emplace_back([&, t] {
        const tesmora_test::Sextet s = kSmallSamples[t % 3];
        pthread_barrier_wait(&start);
        small_results[t] = tesmora_test::unlimited_p_value(s);
      });
    }
    for (auto &th : threads) th.join();
    captured = capture.text();
  }
  pthread_barrier_destroy(&start);

  int early = 0;
  for (int r : refusals_before_table) early += r;
  std::printf("refused requests made before any thread had the table: %d\n", early);

  // One table for every admissible request, and the refused ones got none.
  const double *table = init_table_of_log_factorial(0, "main");
  ASSERT_NE(table, nullptr);
  for (int t = 0; t < kTableThreads; ++t) {
    if (refused(kTableRequests[t])) {
      EXPECT_FALSE(refusal_returned_table[t]) << "n=" << kTableRequests[t];
      EXPECT_GT(refusals[t], 0);
    } else {
      EXPECT_EQ(tables[t], table) << "n=" << kTableRequests[t];
    }
  }
  // Fully built, entry by entry the running sum of log.
  ASSERT_EQ(tesmora_test::first_entry_off_running_sum(table), -1);

  // The threads' results are the bits of the same calls made now, one at a
  // time, and those are the case table's results.
  std::map<std::string, int> expected_lines;
  for (int t = 0; t < kTableThreads; ++t)
    if (refused(kTableRequests[t]))
      expected_lines[refusal_line("table thread", kTableRequests[t])] += refusals[t];
  for (int t = 0; t < kTestThreads; ++t) {
    const tesmora_test::Case &c = cases[t % cases.size()];
    double again;
    {
      tesmora_test::StderrCapture quiet;
      again = run_test(c.counts, t % 2 == 1);
    }
    EXPECT_TRUE(same_bits(results[t], again))
        << c.name << ": " << results[t] << " in a thread, " << again << " alone";
    if (c.tolerance == 0)
      EXPECT_EQ(results[t], c.expected) << c.name;
    else
      EXPECT_NEAR(results[t], c.expected, c.tolerance) << c.name;
    if (results[t] == -1.0 && total(c.counts) > TABLE_OF_LOG_FACTORIALS_SIZE - 1)
      ++expected_lines[refusal_line(kTestName, total(c.counts))];
  }

  for (int t = 0; t < kSmallSampleThreads; ++t) {
    const double again = tesmora_test::unlimited_p_value(kSmallSamples[t % 3]);
    EXPECT_TRUE(same_bits(small_results[t], again)) << small_results[t] << " in a thread, " << again << " alone";
    EXPECT_GT(again, 0.0);
    EXPECT_LT(again, 1.0);
  }

  // Standard error holds whole refusal lines only, one per refused call.
  std::map<std::string, int> lines;
  std::istringstream in(captured);
  for (std::string line; std::getline(in, line);) ++lines[line];
  EXPECT_EQ(lines, expected_lines);
}

}  // namespace
