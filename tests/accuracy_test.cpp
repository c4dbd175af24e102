// The library's p-values against the references, in relative error: exact
// rationals for small samples, the quadruple-precision tail sum for every
// sample size, on fixed-seed sets with p from 1 down to far below 1e-300.
//
// The contract: where the exact p is at least 1e-300 the result is within
// 1e-12 of it, relatively, and never 0; where it is below, the result lies in
// [0, 1e-300].
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "support/library_calls.h"
#include "support/marker_corpus.h"
#include "support/oracles.h"
#include "support/quad_oracle.h"
#include "robustness/sanitized.h"
#include "tesmora.h"

namespace {

using tesmora_test::Sextet;

constexpr double kContract = 1e-12;
constexpr double kFarTail = 1e-300;

using tesmora_test::show;

// The library's result p for s against the quad reference; the relative
// error, or 0 for a far tail that is met.
::testing::AssertionResult meets_contract(const Sextet &s, double p,
                                          const tesmora_test::QuadP &exact, double &relative) {
  relative = 0.0;
  if (exact.below(kFarTail)) {
    if (p >= 0.0 && p <= kFarTail) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << show(s) << ": exact p 1e" << exact.log10_p()
                                         << ", got " << p << ", outside [0, 1e-300]";
  }
  relative = tesmora_test::relative_error(p, exact);
  if (p > 0.0 && p <= 1.0 && relative <= kContract) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << show(s) << ": got " << p << ", exact "
                                       << exact.as_double() << ", relative error " << relative;
}

::testing::AssertionResult meets_contract(const Sextet &s, double &relative) {
  return meets_contract(s, tesmora_test::p_value(s), tesmora_test::quad_p(s), relative);
}

class CorpusAccuracy : public ::testing::TestWithParam<tesmora_test::NamedCorpus> {};

TEST_P(CorpusAccuracy, WithinTheContract) {
  const auto &corpus = GetParam();
  double worst = 0.0, smallest_log10 = 0.0;
  for (const Sextet &s : corpus.markers) {
    double relative;
    EXPECT_TRUE(meets_contract(s, relative));
    worst = std::max(worst, relative);
    smallest_log10 = std::min(smallest_log10, tesmora_test::quad_p(s).log10_p());
  }
  std::printf("%-40s %4zu markers, p down to 1e%.0f: worst relative error %.3g\n",
              corpus.name.c_str(), corpus.markers.size(), smallest_log10, worst);
}

std::string corpus_name(const ::testing::TestParamInfo<tesmora_test::NamedCorpus> &info) {
  std::string name;
  for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Corpora, CorpusAccuracy,
                         ::testing::ValuesIn(tesmora_test::accuracy_corpora()), corpus_name);

// Samples beyond the log-factorial table, through the entry without a size
// limit, held to the same contract.
class LargeSampleAccuracy : public ::testing::TestWithParam<tesmora_test::NamedCorpus> {};

TEST_P(LargeSampleAccuracy, WithinTheContract) {
  const auto &corpus = GetParam();
  double worst = 0.0, smallest_log10 = 0.0, largest_log10 = -HUGE_VAL;
  for (const Sextet &s : corpus.markers) {
    const tesmora_test::QuadP exact = tesmora_test::quad_p(s);
    double relative;
    EXPECT_TRUE(meets_contract(s, tesmora_test::unlimited_p_value(s), exact, relative));
    worst = std::max(worst, relative);
    smallest_log10 = std::min(smallest_log10, exact.log10_p());
    largest_log10 = std::max(largest_log10, exact.log10_p());
  }
  std::printf("%-40s %4zu markers, p from 1e%.1f to 1e%.0f: worst relative error %.3g\n",
              corpus.name.c_str(), corpus.markers.size(), largest_log10, smallest_log10, worst);
}

#ifdef TESMORA_SANITIZED
constexpr size_t kLargeSetMarkers = 3;
#else
constexpr size_t kLargeSetMarkers = 12;
#endif

INSTANTIATE_TEST_SUITE_P(Corpora, LargeSampleAccuracy,
                         ::testing::ValuesIn(tesmora_test::large_sample_corpora(kLargeSetMarkers)),
                         corpus_name);

// On either side of 1/64, 1/16, 1/2, 1e-8 and 1e-300, at sizes from 1,000 to
// 500,000.
TEST(Accuracy, AroundTheSwitchPoints) {
#ifdef TESMORA_SANITIZED
  const size_t per_target = 1;
#else
  const size_t per_target = 4;
#endif
  for (const int n : {1000, 5000, 49999, 500000}) {
    double worst = 0.0;
    const size_t count = n > 100000 ? 1 : per_target;
    const auto markers = tesmora_test::switch_point_markers(n, count, 90 + static_cast<uint64_t>(n),
                                                            tesmora_test::unlimited_p_value);
    EXPECT_GE(markers.size(), 8 * count) << n;
    for (const Sextet &s : markers) {
      double relative;
      EXPECT_TRUE(meets_contract(s, tesmora_test::unlimited_p_value(s), tesmora_test::quad_p(s), relative));
      worst = std::max(worst, relative);
    }
    std::printf("N %-7d %3zu markers around the switch points: worst relative error %.3g\n", n,
                markers.size(), worst);
  }
}

// Unequal groups where quotients in single precision put a bound on the wrong
// side of the observed table: the observed table must count as extreme.
TEST(Accuracy, WhereSinglePrecisionWouldMisplaceABound) {
  const auto markers = tesmora_test::misplaced_bound_corpus(300, 2026);
  double worst = 0.0;
  for (const Sextet &s : markers) {
    double relative;
    EXPECT_TRUE(meets_contract(s, relative));
    worst = std::max(worst, relative);
  }
  std::printf("%zu markers with misplaced single-precision bounds: worst relative error %.3g\n",
              markers.size(), worst);
}

// Small samples against exact rationals: a few ulps, and under 57
// individuals (summed exactly) the correctly rounded value, within half an
// ulp.
TEST(Accuracy, SmallSamplesAgainstExactRationals) {
  std::mt19937_64 rng(20261222);
  double worst = 0.0;
  auto check = [&](const Sextet &s) {
    const double p = tesmora_test::p_value(s);
    const double relative = tesmora_test::relative_error(tesmora_test::exact_value(p),
                                                         tesmora_test::exact_tail_rational(s));
    worst = std::max(worst, relative);
    return relative;
  };
  auto bound = [](const Sextet &s, double otherwise) {
    const int n = s.g1AA + s.g1AB + s.g1BB + s.g2AA + s.g2AB + s.g2BB;
    return n < 57 ? 0x1p-53 : otherwise;
  };
  for (int code = 0; code < 4096; ++code) {
    const Sextet s{code & 3, (code >> 2) & 3, (code >> 4) & 3,
                   (code >> 6) & 3, (code >> 8) & 3, (code >> 10) & 3};
    ASSERT_LE(check(s), bound(s, 4e-15)) << show(s);
  }
  for (int i = 0; i < 1500; ++i) {
    std::uniform_int_distribution<int> size(0, i < 1000 ? 40 : 110);
    const double q = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
    const double f = std::array<double, 4>{-0.8, 0.0, 0.5, 1.0}[rng() % 4];
    const double effect = std::array<double, 4>{0.0, 0.1, 0.4, 0.9}[rng() % 4];
    Sextet s{};
    tesmora_test::draw_genotypes(rng, size(rng), q, f, s.g1AA, s.g1AB, s.g1BB);
    tesmora_test::draw_genotypes(rng, size(rng), q + effect, f, s.g2AA, s.g2AB, s.g2BB);
    ASSERT_LE(check(s), bound(s, 1e-14)) << show(s);
  }
  // Small samples with many tables, whose tails are walked row by row, p
  // near 1/16 and far below it, and the slowest of them near 1/2.
  for (const Sextet &s : {Sextet{27, 22, 16, 7, 12, 16}, Sextet{16, 11, 27, 18, 11, 67},
                          Sextet{34, 26, 33, 6, 24, 76}, Sextet{32, 23, 9, 15, 10, 11},
                          Sextet{60, 0, 39, 0, 100, 0}, Sextet{39, 46, 35, 17, 29, 33},
                          Sextet{28, 54, 34, 24, 39, 20}, Sextet{16, 5, 65, 31, 9, 73},
                          Sextet{4, 1, 11, 96, 0, 68}})
    ASSERT_LE(check(s), 1e-14) << show(s);
  // Up to 1,023 individuals, the binomial table's last row, where a walked
  // tail's squared rows would overflow unscaled, and at 1,024, past it.
  for (const Sextet &s : {Sextet{100, 200, 150, 110, 190, 150}, Sextet{40, 230, 240, 30, 250, 233},
                          Sextet{5, 80, 420, 9, 120, 389}, Sextet{3, 2, 500, 1, 0, 518}})
    ASSERT_LE(check(s), 1e-14) << show(s);
  std::printf("worst relative error against exact rationals: %.3g\n", worst);
}

TEST(Accuracy, SimpleFractionsToAFewUlps) {
  const struct {
    Sextet s;
    double p;
  } fractions[] = {
      {{2, 0, 0, 0, 0, 2}, 1.0 / 3},
      {{3, 1, 0, 0, 1, 3}, 2.0 / 35},
      {{5, 0, 0, 0, 0, 7}, 1.0 / 792},       // one tail: nothing on the other side
      {{10, 0, 0, 0, 0, 10}, 2.0 / 184756},  // both tails, 1/C(20,10) each
  };
  for (const auto &f : fractions) {
    const double p = tesmora_test::p_value(f.s);
    EXPECT_LE(std::fabs(p - f.p), 4 * std::ldexp(1.0, std::ilogb(f.p) - 52)) << show(f.s) << ": " << p;
  }
}

}  // namespace
