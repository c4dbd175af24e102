// The library against the straightforward walk, both measured against a
// quadruple-precision oracle on fixed-seed marker sets: the library must be
// as accurate as the walk that visits every cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "support/library_calls.h"
#include "support/marker_corpus.h"
#include "support/quad_oracle.h"
#include "support/reference_walk.h"
#include "tesmora.h"

namespace {

using tesmora_test::CorpusSettings;
using tesmora_test::Sextet;

struct Accuracy {
  double max = 0.0, mean = 0.0;
};

// Errors of the library and of the cell-by-cell walk against the oracle.
struct Comparison {
  Accuracy library, walk;
};

Comparison compare(const std::vector<Sextet> &markers) {
  const double *table = init_table_of_log_factorial(49999, "accuracy");
  Comparison c;
  const double share = 1.0 / static_cast<double>(markers.size());
  for (const Sextet &s : markers) {
    const double exact = tesmora_test::quad_p(s).as_double();
    const double p = tesmora_test::p_value(s);
    const double reference = tesmora_test::reference_walk(s, table).p;
    EXPECT_TRUE(p >= 0.0 && p <= 1.0) << p;
    // Nothing less extreme: both give exactly 1.
    if (tesmora_test::margins_of(s).empty()) {
      EXPECT_EQ(p, 1.0);
    }
    c.library.max = std::max(c.library.max, std::fabs(p - exact));
    c.library.mean += std::fabs(p - exact) * share;
    c.walk.max = std::max(c.walk.max, std::fabs(reference - exact));
    c.walk.mean += std::fabs(reference - exact) * share;
  }
  return c;
}

struct CorpusCase {
  std::string name;
  CorpusSettings settings;
  size_t markers;
};

CorpusSettings corpus(int n, double inbreeding = 0.0, double effect_share = 0.1,
                double effect_size = 0.02) {
  CorpusSettings s{n};
  s.inbreeding = inbreeding;
  s.effect_share = effect_share;
  s.effect_size = effect_size;
  return s;
}

void PrintTo(const CorpusCase &c, std::ostream *out) { *out << c.name; }

class AccuracyTest : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(AccuracyTest, AsAccurateAsTheCellByCellWalk) {
  const CorpusCase &c = GetParam();
  const Comparison r =
      compare(tesmora_test::make_corpus(c.settings, c.markers, 1000 + c.settings.individuals));
  std::printf("%-34s largest %.3g (walk %.3g, x%.3f)  mean %.3g (walk %.3g, x%.3f)\n",
              c.name.c_str(), r.library.max, r.walk.max, r.library.max / r.walk.max,
              r.library.mean, r.walk.mean, r.library.mean / r.walk.mean);
  EXPECT_LE(r.library.max, 1.25 * r.walk.max + 1e-14);
  EXPECT_LE(r.library.mean, 1.25 * r.walk.mean + 1e-14);
}

INSTANTIATE_TEST_SUITE_P(
    MarkerSets, AccuracyTest,
    ::testing::Values(
        CorpusCase{"N1000", corpus(1000), 200},
        CorpusCase{"N1000_strong_association", corpus(1000, 0.0, 1.0, 0.3), 100},
        CorpusCase{"N1000_heterozygote_excess", corpus(1000, -0.6), 100},
        CorpusCase{"N5000", corpus(5000), 100},
        CorpusCase{"N5000_few_heterozygotes", corpus(5000, 0.95), 100},
        CorpusCase{"N20000", corpus(20000), 40},
        CorpusCase{"N20000_strong_association", corpus(20000, 0.0, 1.0, 0.1), 30},
        CorpusCase{"N49999", corpus(49999), 30},
        CorpusCase{"N49999_few_heterozygotes", corpus(49999, 0.95), 30}),
    [](const ::testing::TestParamInfo<CorpusCase> &info) { return info.param.name; });

// Where the two walks switch, and unequal groups, held to the same measure.
TEST(AccuracyEdges, UnequalGroupsAndTheSwitchBetweenWalks) {
  for (int n : {150, 199, 200, 201, 260}) {
    for (double share : {0.5, 0.1, 0.9}) {
      CorpusSettings s = corpus(n);
      s.case_share = share;
      const Comparison r = compare(tesmora_test::make_corpus(s, 60, n));
      EXPECT_LE(r.library.max, 1.25 * r.walk.max + 1e-14) << n << " " << share;
      EXPECT_LE(r.library.mean, 1.25 * r.walk.mean + 1e-14) << n << " " << share;
    }
  }
}

// Below 200 individuals the library walks every central cell exactly as the
// reference does, so the two agree to the last bit.
TEST(SmallSamples, SameBitsAsTheCellByCellWalk) {
  const double *table = init_table_of_log_factorial(49999, "accuracy");
  std::mt19937_64 rng(99);
  int compared = 0;
  while (compared < 20000) {
    const int32_t top = std::array<int32_t, 3>{4, 20, 60}[rng() % 3];
    std::uniform_int_distribution<int32_t> count(0, top);
    Sextet s{count(rng), count(rng), count(rng), count(rng), count(rng), count(rng)};
    if (rng() % 4 == 0) s.g1AB = s.g2AB = 0;  // no heterozygotes at all
    const auto m = tesmora_test::margins_of(s);
    if (m.n == 0 || m.n >= 200) continue;
    const double p = tesmora_test::p_value(s);
    const double reference = tesmora_test::reference_walk(s, table).p;
    ASSERT_EQ(std::memcmp(&p, &reference, sizeof p), 0)
        << s.g1AA << " " << s.g1AB << " " << s.g1BB << " " << s.g2AA << " " << s.g2AB << " "
        << s.g2BB << ": " << p << " vs " << reference;
    ++compared;
  }
}

}  // namespace
