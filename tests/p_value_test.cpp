// The exact test through the exported function: the shared case table,
// sentinels, the diagnostic line, and inputs outside the plain 32-bit form.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/case_table.h"
#include "support/library_calls.h"
#include "support/quad_oracle.h"
#include "support/stderr_capture.h"
#include "tesmora.h"

namespace {

using tesmora_test::Sextet;

using tesmora_test::p_value;

// The test's refusal for a sample of n individuals.
std::string refusal_message(long long n) {
  return tesmora_test::refusal_message("approximatePearsonAllelicExactTestOnGenotypicData", n);
}

TEST(AlleleTest, SharedCaseTable) {
  const auto cases = tesmora_test::load_cases(TESMORA_CASE_TABLE);
  ASSERT_GT(cases.size(), 20u);
  for (const auto &c : cases) {
    tesmora_test::StderrCapture capture;  // keeps expected refusals quiet
    const double p = p_value(c.counts);
    if (c.tolerance == 0.0)
      EXPECT_EQ(p, c.expected) << c.name;
    else
      EXPECT_NEAR(p, c.expected, c.tolerance) << c.name;
  }
}

TEST(AlleleTest, BeyondTheTableWritesOneLineAndReturnsMinusOne) {
  tesmora_test::StderrCapture capture;
  EXPECT_EQ(p_value({10, 0, 0, 0, 0, 49990}), -1.0);
  EXPECT_EQ(capture.text(), refusal_message(50000LL));
}

TEST(AlleleTest, BeyondTheTableButNothingLessExtremeIsQuietOne) {
  tesmora_test::StderrCapture capture;
  EXPECT_EQ(p_value({0, 0, 10, 0, 0, 49990}), 1.0);     // no allele A
  EXPECT_EQ(p_value({0, 0, 0, 20000, 20000, 20000}), 1.0);  // empty group 1
  EXPECT_EQ(p_value({10000, 10000, 10000, 10000, 10000, 10000}), 1.0);  // X = E
  EXPECT_EQ(capture.text(), "");  // so the table was never requested
}

TEST(AlleleTest, LargestAdmissibleSampleIsComputed) {
  tesmora_test::StderrCapture capture;
  const double p = p_value({10, 0, 0, 0, 0, 49989});
  EXPECT_EQ(capture.text(), "");
  // The exact value is 1/C(49999, 10), about 4e-41; what is left is the
  // table's rounding in the central mass.
  EXPECT_GE(p, 0.0);
  EXPECT_LT(p, 1e-10);
}

// Counts whose sums leave 32 bits are refused like any sample beyond the
// table, and the message names the true sample size.
TEST(AlleleTest, SampleSizesBeyond32BitsAreReportedAsTheyAre) {
  tesmora_test::StderrCapture capture;
  EXPECT_EQ(p_value({INT32_MAX, 0, 0, 0, 0, INT32_MAX}), -1.0);
  EXPECT_EQ(p_value({INT32_MAX, INT32_MAX, INT32_MAX, 0, INT32_MAX, INT32_MAX}), -1.0);
  EXPECT_EQ(capture.text(), refusal_message(4294967294LL) + refusal_message(10737418235LL));
}

// Within the table, 2N*X and 2*N1*nA pass 2^31 once N is above about 23,000;
// the result must still agree with the quad reference.
TEST(AlleleTest, ProductsBeyond32BitsStayExact) {
  for (const Sextet s : {Sextet{12000, 100, 12900, 12500, 100, 12399},
                         Sextet{200, 24000, 800, 300, 24500, 199},
                         Sextet{24990, 0, 10, 24990, 0, 9}}) {
    EXPECT_NEAR(p_value(s), tesmora_test::quad_p(s).as_double(), 1e-8)
        << s.g1AA << " " << s.g1AB << " " << s.g1BB << " " << s.g2AA << " "
        << s.g2AB << " " << s.g2BB;
  }
}

TEST(AlleleTest, NegativeCountsAreRefusedQuietly) {
  tesmora_test::StderrCapture capture;
  for (int position = 0; position < 6; ++position) {
    for (int32_t bad : {-1, INT32_MIN}) {
      int32_t v[6] = {3, 1, 0, 0, 1, 3};
      v[position] = bad;
      EXPECT_EQ(p_value({v[0], v[1], v[2], v[3], v[4], v[5]}), -1.0)
          << "position " << position << " value " << bad;
    }
  }
  // Also when the sum would be beyond the table.
  EXPECT_EQ(p_value({-1, 0, 0, 0, 0, 60000}), -1.0);
  EXPECT_EQ(capture.text(), "");
}

TEST(AlleleTest, NoIndividualsGivesOneQuietly) {
  tesmora_test::StderrCapture capture;
  EXPECT_EQ(p_value({0, 0, 0, 0, 0, 0}), 1.0);
  EXPECT_EQ(capture.text(), "");
}

// Rows whose first cell underflows must still contribute their mass: with
// few heterozygotes the first cell of the row that holds most of the mass is
// far below the smallest double.
TEST(AlleleTest, UnderflowingRowsStillContributeTheirMass) {
  const Sextet few_heterozygotes{6871, 888, 9240, 7477, 905, 8950};
  const double p = p_value(few_heterozygotes);
  EXPECT_NEAR(p, 1.9157e-07, 0.0001e-07);  // walking from the first cells gives 0.00192
  EXPECT_NEAR(p, tesmora_test::quad_p(few_heterozygotes).as_double(), 1e-9);

  // All cells of a row below DBL_MIN at its start, and the mode of each row
  // deep inside: the true p-value is below 1e-300.
  const double far = p_value({5000, 5000, 0, 0, 5000, 5000});
  EXPECT_GE(far, 0.0);
  EXPECT_LE(far, 1e-300);
}

TEST(AlleleTest, TheObservedTableIsNeverLessExtremeThanItself) {
  // The upper bound equals X on each of these; a single-precision quotient
  // lands above X and would leave the observed table's mass out.
  EXPECT_NEAR(p_value({996, 983, 968, 909, 903, 946}), 0.292692, 5e-7);
  EXPECT_NEAR(p_value({2045, 5, 0, 2047, 1, 1}), 0.765, 5e-4);
  EXPECT_NEAR(p_value({0, 337, 24663, 0, 300, 24699}), 0.151, 5e-4);
}

// Concurrent first callers: all must see one fully built table and the same
// results as a later sequential call.
TEST(AlleleTest, ConcurrentFirstUseSeesOneTable) {
  constexpr int kThreads = 16;
  std::atomic<int> waiting{kThreads};
  std::vector<const double *> tables(kThreads, nullptr);
  std::vector<double> results(kThreads, 0.0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      if (i % 2 == 0)
        tables[i] = init_table_of_log_factorial(1000 * i, "thread");
      else
        results[i] = approximatePearsonAllelicExactTestOnGenotypicData(120, 480, 400, 90, 470, 440);
    });
  }
  for (auto &t : threads) t.join();
  const double *table = init_table_of_log_factorial(0, "main");
  const double expected = approximatePearsonAllelicExactTestOnGenotypicData(120, 480, 400, 90, 470, 440);
  ASSERT_EQ(tesmora_test::first_entry_off_running_sum(table), -1);
  for (int i = 0; i < kThreads; ++i) {
    if (i % 2 == 0)
      EXPECT_EQ(tables[i], table) << i;
    else
      EXPECT_EQ(results[i], expected) << i;
  }
}

}  // namespace
