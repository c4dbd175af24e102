// The fixed-seed marker sets hold what the accuracy tests rely on: p spread
// down to far below 1e-300, the group splits and genotype departures they
// are named for, and, for the misplaced-bound set, markers on which
// single-precision bounds give a visibly wrong p.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "support/marker_corpus.h"
#include "support/quad_oracle.h"

namespace {

using tesmora_test::Sextet;

using tesmora_test::show;

// Group 2's heterozygotes over their Hardy-Weinberg expectation (group 2,
// since an effect in group 1 makes the pooled sample look short of them).
double heterozygote_ratio(const Sextet &s) {
  const double n = static_cast<double>(s.g2AA) + s.g2AB + s.g2BB;
  const double q = (2.0 * s.g2AA + s.g2AB) / (2 * n);
  return s.g2AB / (2.0 * q * (1 - q) * n);
}

TEST(AccuracyCorpora, CoverWhatTheyAreNamedFor) {
  int64_t smallest_n = INT64_MAX, largest_n = 0;
  std::printf("%-42s %7s %9s %10s %8s %9s\n", "set", "markers", "largest p", "smallest p",
              "bounds", "ms/marker");
  for (const auto &set : tesmora_test::accuracy_corpora()) {
    double top = -HUGE_VAL, bottom = HUGE_VAL;  // log10 p
    int below_1e300 = 0, excess = 0, deficit = 0;
    double group1_share = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const Sextet &s : set.markers) {
      const auto m = tesmora_test::margins_of(s);
      smallest_n = std::min(smallest_n, m.n);
      largest_n = std::max(largest_n, m.n);
      group1_share += static_cast<double>(m.n1) / static_cast<double>(m.n);
      const auto p = tesmora_test::quad_p(s);
      ASSERT_TRUE(p.value > 0 && p.value <= 1) << set.name << " " << show(s);
      top = std::max(top, p.log10_p());
      bottom = std::min(bottom, p.log10_p());
      below_1e300 += p.below(1e-300);
      if (s.g2AA + s.g2AB > 0 && s.g2AB + s.g2BB > 0) {
        const double r = heterozygote_ratio(s);
        excess += r > 1.1;
        deficit += r < 0.9;
      }
    }
    const double ms = std::chrono::duration<double, std::milli>(
                          std::chrono::steady_clock::now() - start).count();
    const size_t count = set.markers.size();
    group1_share /= static_cast<double>(count);
    std::printf("%-42s %7zu %9.2g %10s %8zu %9.2f\n", set.name.c_str(), count, std::pow(10, top),
                ("1e" + std::to_string(static_cast<int>(std::floor(bottom)))).c_str(),
                tesmora_test::markers_with_changed_bounds(set.markers),
                ms / static_cast<double>(count));

    EXPECT_GT(top, std::log10(0.2)) << set.name;  // markers with no effect
    if (set.reaches_below_1e300) {
      EXPECT_GT(below_1e300, 0) << set.name;
    }
    if (set.group1_share >= 0) {
      EXPECT_NEAR(group1_share, set.group1_share, 0.03) << set.name;
    }
    if (set.inbreeding < 0) {
      EXPECT_GT(excess, 0.7 * count) << set.name;
    }
    if (set.inbreeding > 0) {
      EXPECT_GT(deficit, 0.7 * count) << set.name;
    }
  }
  EXPECT_EQ(smallest_n, 2);
  EXPECT_EQ(largest_n, 49999);
}

// On every marker of this set single precision moves a bound, and the p it
// leads to is off by far more than the accuracy the library promises.
TEST(MisplacedBoundCorpus, EveryMarkerHasAVisiblyWrongSinglePrecisionP) {
  const auto markers = tesmora_test::misplaced_bound_corpus(300, 2026);
  ASSERT_EQ(markers.size(), 300u);
  EXPECT_EQ(tesmora_test::markers_with_changed_bounds(markers), markers.size());
  int smaller = 0, smaller_by_a_percent = 0;
  double least_change = HUGE_VAL;
  for (const Sextet &s : markers) {
    EXPECT_NE(tesmora_test::margins_of(s).n1, tesmora_test::margins_of(s).n2) << show(s);
    const auto exact = tesmora_test::quad_p(s);
    const auto single = tesmora_test::quad_p(s, tesmora_test::single_precision_bounds(s));
    const double change = tesmora_test::relative_error(single.as_double(), exact);
    least_change = std::min(least_change, change);
    smaller += single.value < exact.value;
    smaller_by_a_percent += single.value < 0.99 * exact.value;
    EXPECT_GT(change, 1e-9) << show(s);
  }
  std::printf("single precision: %d of %zu too small, %d by more than 1%%; least change %.3g\n",
              smaller, markers.size(), smaller_by_a_percent, least_change);
}

}  // namespace
