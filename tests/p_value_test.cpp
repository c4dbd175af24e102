// The exact test through the exported function: the shared case table,
// sentinels, the diagnostic line, and inputs outside the plain 32-bit form.
// First use from many threads is tested in tests/robustness.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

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
    EXPECT_TRUE(c.met_by(p)) << c.name << ": got " << p << ", expected " << c.expected
                             << " within " << (c.relative > 0 ? c.relative : c.tolerance)
                             << (c.relative > 0 ? " relative" : " absolute");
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
  const Sextet s{10, 0, 0, 0, 0, 49989};  // one tail, one table: 1 / C(49999, 10)
  const double p = p_value(s);
  EXPECT_EQ(capture.text(), "");
  EXPECT_LE(tesmora_test::relative_error(p, tesmora_test::quad_p(s)), 1e-12) << p;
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
    EXPECT_LE(tesmora_test::relative_error(p_value(s), tesmora_test::quad_p(s)), 1e-12)
        << tesmora_test::show(s);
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

}  // namespace
