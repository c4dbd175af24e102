// The library against references that share none of its arithmetic: exact
// rationals for small samples, direct long-double sums for larger ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>

#include "support/library_calls.h"
#include "support/marker_corpus.h"
#include "support/oracles.h"
#include "tesmora.h"

namespace {

using tesmora_test::Sextet;

using tesmora_test::p_value;

::testing::AssertionResult near(const Sextet &s, double p, double expected, double tol) {
  if (std::fabs(p - expected) <= tol) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "(" << s.g1AA << ", " << s.g1AB << ", " << s.g1BB << ", " << s.g2AA << ", "
         << s.g2AB << ", " << s.g2BB << "): got " << p << ", expected " << expected
         << " within " << tol;
}

// Markers with assorted frequencies, departures from Hardy-Weinberg (from a
// heterozygote excess to none at all) and effect sizes.
Sextet draw_marker(std::mt19937_64 &rng, int max_group) {
  std::uniform_int_distribution<int> size(0, max_group);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const double q = u(rng);
  const double f = std::array<double, 5>{-0.8, 0.0, 0.0, 0.5, 1.0}[rng() % 5];
  const double effect = std::array<double, 4>{0.0, 0.0, 0.1, 0.4}[rng() % 4];
  Sextet s{};
  tesmora_test::draw_genotypes(rng, size(rng), q, f, s.g1AA, s.g1AB, s.g1BB);
  tesmora_test::draw_genotypes(rng, size(rng), q + effect, f, s.g2AA, s.g2AB, s.g2BB);
  return s;
}

TEST(ExactOracle, EverySextetOfCountsUpToThree) {
  for (int code = 0; code < 4096; ++code) {
    const Sextet s{code & 3, (code >> 2) & 3, (code >> 4) & 3,
                   (code >> 6) & 3, (code >> 8) & 3, (code >> 10) & 3};
    ASSERT_TRUE(near(s, p_value(s), tesmora_test::exact_rational_p(s), 1e-13));
  }
}

TEST(ExactOracle, RandomSamplesUpToSixty) {
  std::mt19937_64 rng(20261222);
  for (int i = 0; i < 3000; ++i) {
    const Sextet s = draw_marker(rng, 30);
    ASSERT_TRUE(near(s, p_value(s), tesmora_test::exact_rational_p(s), 1e-13));
  }
}

TEST(ExactOracle, SimpleFractions) {
  struct {
    Sextet s;
    double p;
  } const fractions[] = {
      {{2, 0, 0, 0, 0, 2}, 1.0 / 3},
      {{3, 1, 0, 0, 1, 3}, 2.0 / 35},
      {{5, 0, 0, 0, 0, 7}, 1.0 / 792},   // one tail: nothing on the other side
      {{10, 0, 0, 0, 0, 10}, 2.0 / 184756},  // both tails, 1/C(20,10) each
  };
  for (const auto &f : fractions) {
    EXPECT_TRUE(near(f.s, tesmora_test::exact_rational_p(f.s), f.p, 1e-16));
    EXPECT_TRUE(near(f.s, p_value(f.s), f.p, 1e-13));
  }
}

// Sample sizes up to about 2,000, where the table's running sums, not the
// walk, set the accuracy: each case gets the tolerance that the table's
// rounding allows for it.
TEST(LongDoubleOracle, RandomSamplesUpToTwoThousand) {
  const double *table = init_table_of_log_factorial(49999, "oracle");
  std::mt19937_64 rng(7);
  double worst_ratio = 0.0;
  for (int i = 0; i < 300; ++i) {
    const Sextet s = draw_marker(rng, 1000);
    const auto oracle = tesmora_test::long_double_p(s, table);
    const double p = p_value(s);
    ASSERT_TRUE(near(s, p, oracle.p, oracle.tolerance));
    worst_ratio = std::max(worst_ratio, std::fabs(p - oracle.p) / oracle.tolerance);
  }
  std::printf("largest error as a share of its tolerance: %.3f\n", worst_ratio);
}

}  // namespace
