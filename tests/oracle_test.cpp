// The references against each other and against closed forms: exact
// rationals for small samples, a brute-force quad sum over every cell for
// moderate ones, single-table tails at the largest sample, and the exact
// bounds against the definition of "less extreme".
#include <gtest/gtest.h>
#include <quadmath.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/case_table.h"
#include "support/marker_corpus.h"
#include "support/oracles.h"
#include "support/quad_oracle.h"

namespace {

using tesmora_test::Sextet;

using tesmora_test::show;

double quad_vs_exact(const Sextet &s) {
  return tesmora_test::relative_error(tesmora_test::exact_value(tesmora_test::quad_p(s).value),
                                      tesmora_test::exact_tail_rational(s));
}

// Markers with assorted frequencies, departures from Hardy-Weinberg (from a
// heterozygote excess to none at all), effect sizes and group sizes.
Sextet draw_marker(std::mt19937_64 &rng, int max_group) {
  std::uniform_int_distribution<int> size(0, max_group);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const double q = u(rng);
  const double f = std::array<double, 5>{-0.8, 0.0, 0.0, 0.5, 1.0}[rng() % 5];
  const double effect = std::array<double, 5>{0.0, 0.0, 0.1, 0.4, 0.9}[rng() % 5];
  Sextet s{};
  tesmora_test::draw_genotypes(rng, size(rng), q, f, s.g1AA, s.g1AB, s.g1BB);
  tesmora_test::draw_genotypes(rng, size(rng), q + effect, f, s.g2AA, s.g2AB, s.g2BB);
  return s;
}

// --- "Less extreme", decided exactly -------------------------------------

// Every allele count X' from 0 to 2*N1 against |2N*X' - 2*N1*nA| < h.
TEST(ExactBounds, MatchTheDefinitionOnEveryAlleleCount) {
  std::mt19937_64 rng(31);
  for (int i = 0; i < 20000; ++i) {
    const Sextet s = draw_marker(rng, i < 10000 ? 12 : 3000);
    const auto m = tesmora_test::margins_of(s);
    if (m.n == 0) continue;
    const int64_t a = 2 * m.n1 * m.nA, h = std::llabs(2 * m.n * m.x - a);
    EXPECT_TRUE(m.lo >= m.x || m.hi <= m.x) << show(s);  // the observed table is extreme
    for (int64_t xp = -1; xp <= 2 * m.n1 + 1; ++xp) {
      const bool less_extreme = std::llabs(2 * m.n * xp - a) < h;
      ASSERT_EQ(less_extreme, m.lo < xp && xp < m.hi) << show(s) << " X'=" << xp;
    }
  }
}

TEST(ExactBounds, WhereSinglePrecisionMisplacesABound) {
  struct Example {
    const char *name;  // in the shared case table
    int64_t x, lo, hi;  // hi or lo equals X: the observed table is in a tail
  };
  const auto cases = tesmora_test::load_cases(TESMORA_CASE_TABLE);
  for (const Example &example : {Example{"single_precision_bound", 2975, 2909, 2975},
                                 Example{"unequal_groups_bound", 4095, 4095, 4097},
                                 Example{"unequal_groups_bound_large", 337, 300, 337}}) {
    const auto found = std::find_if(cases.begin(), cases.end(),
                                    [&](const tesmora_test::Case &c) { return c.name == example.name; });
    ASSERT_NE(found, cases.end()) << example.name;
    const struct {
      Sextet s;
      int64_t x, lo, hi;
    } e{found->counts, example.x, example.lo, example.hi};
    const auto m = tesmora_test::margins_of(e.s);
    EXPECT_EQ(m.x, e.x) << show(e.s);
    EXPECT_EQ(m.lo, e.lo) << show(e.s);
    EXPECT_EQ(m.hi, e.hi) << show(e.s);
    EXPECT_TRUE(tesmora_test::single_precision_misplaces_a_bound(e.s)) << show(e.s);
  }
}

// Six counts near 2^31 need 128-bit products; the bounds still bracket E.
TEST(ExactBounds, BeyondSixtyFourBitProducts) {
  const Sextet s{INT32_MAX, 0, 0, 0, 0, INT32_MAX};
  const auto m = tesmora_test::margins_of(s);
  EXPECT_EQ(m.x, 2 * int64_t{INT32_MAX});
  EXPECT_EQ(m.lo, 0);  // E = X / 2: both extremes are as far away
  EXPECT_EQ(m.hi, m.x);
}

// --- Quad tail against exact rationals -----------------------------------

TEST(QuadOracle, EverySextetOfCountsUpToThree) {
  double worst = 0.0;
  for (int code = 0; code < 4096; ++code) {
    const Sextet s{code & 3, (code >> 2) & 3, (code >> 4) & 3,
                   (code >> 6) & 3, (code >> 8) & 3, (code >> 10) & 3};
    const double error = quad_vs_exact(s);
    ASSERT_LE(error, 1e-20) << show(s);
    worst = std::max(worst, error);
  }
  std::printf("worst relative difference %.3g\n", worst);
}

TEST(QuadOracle, RandomSamplesUpToTwoHundredDownToTinyP) {
  std::mt19937_64 rng(20261222);
  double worst = 0.0, smallest_log10_p = 0.0;
  for (int i = 0; i < 1500; ++i) {
    const Sextet s = draw_marker(rng, 100);
    const double error = quad_vs_exact(s);
    ASSERT_LE(error, 1e-20) << show(s);
    worst = std::max(worst, error);
    smallest_log10_p = std::min(smallest_log10_p, tesmora_test::quad_p(s).log10_p());
  }
  std::printf("worst relative difference %.3g, smallest p 1e%.1f\n", worst, smallest_log10_p);
  EXPECT_LT(smallest_log10_p, -40.0);  // the set reaches the far tails
}

TEST(QuadOracle, SimpleFractions) {
  struct Fraction {
    Sextet s;
    long num, den;
  };
  for (const Fraction &f : {Fraction{{2, 0, 0, 0, 0, 2}, 1, 3}, Fraction{{3, 1, 0, 0, 1, 3}, 2, 35},
                            Fraction{{5, 0, 0, 0, 0, 7}, 1, 792},  // one tail only
                            Fraction{{10, 0, 0, 0, 0, 10}, 2, 184756}}) {  // 1/C(20,10) each
    mpq_class exact(f.num, f.den);
    exact.canonicalize();
    EXPECT_EQ(tesmora_test::exact_tail_rational(f.s), exact) << show(f.s);
    EXPECT_EQ(tesmora_test::exact_rational_p(f.s), static_cast<double>(f.num) / f.den);
    EXPECT_LE(tesmora_test::relative_error(tesmora_test::exact_value(tesmora_test::quad_p(f.s).value),
                                           exact),
              1e-30)
        << show(f.s);
  }
}

TEST(QuadOracle, NothingLessExtremeIsExactlyOne) {
  for (const Sextet &s : {Sextet{2, 2, 2, 2, 2, 2}, Sextet{0, 3, 0, 0, 3, 0},
                          Sextet{0, 0, 0, 5, 3, 2}, Sextet{0, 0, 0, 0, 0, 0}}) {
    EXPECT_TRUE(tesmora_test::quad_p(s).value == 1) << show(s);
    EXPECT_EQ(tesmora_test::exact_tail_rational(s), 1) << show(s);
  }
  // A central allele count with no cell: the tails hold everything.
  EXPECT_LE(quad_vs_exact({1, 0, 0, 0, 0, 1}), 1e-30);
  EXPECT_EQ(tesmora_test::exact_tail_rational({1, 0, 0, 0, 0, 1}), 1);
}

// The shared case table's expectations are the references' values, rounded
// once, and the oracle's own double meets every row's contract.
TEST(CaseTable, ExpectedValuesAreTheReferencesValues) {
  int checked = 0;
  for (const auto &c : tesmora_test::load_cases(TESMORA_CASE_TABLE)) {
    const auto m = tesmora_test::counts_of(c.counts);
    const bool admissible = c.counts.g1AA >= 0 && c.counts.g1AB >= 0 && c.counts.g1BB >= 0 &&
                            c.counts.g2AA >= 0 && c.counts.g2AB >= 0 && c.counts.g2BB >= 0 &&
                            m.n <= 49999;
    if (!admissible || c.expected == -1.0) continue;  // the library's refusals
    const auto oracle = tesmora_test::quad_p(c.counts);
    if (c.expected == 0.0) {
      EXPECT_TRUE(oracle.below(1e-300)) << c.name;
      EXPECT_EQ(c.tolerance, 1e-300) << c.name;
    } else {
      EXPECT_LE(tesmora_test::relative_error(c.expected, oracle), 1.2e-16) << c.name;
    }
    if (m.n <= 2000) {
      EXPECT_EQ(tesmora_test::exact_rational_p(c.counts), c.expected) << c.name;
    }
    EXPECT_TRUE(c.met_by(oracle.as_double())) << c.name;
    ++checked;
  }
  EXPECT_GE(checked, 20);
}

// --- Quad tail against a brute-force quad sum over every cell -------------

// Every row anchored at its mode with lgammaq, every cell of it by the ratio
// recursion, no cut-off: what the oracle's cut-offs and its row totals must
// reproduce.
__float128 brute_force_tail(const Sextet &s) {
  const auto m = tesmora_test::margins_of(s);
  auto lf = [](int64_t k) { return lgammaq(static_cast<__float128>(k) + 1); };
  const __float128 c = lf(m.nAA) + lf(m.nAB) + lf(m.nBB) + lf(m.n1) + lf(m.n2) - lf(m.n);
  __float128 tail = 0;
  for (int64_t x = std::max<int64_t>(0, m.nAA - m.n2); x <= std::min(m.nAA, m.n1); ++x) {
    const int64_t rest = m.n1 - x;
    const int64_t y_lo = std::max<int64_t>(0, rest - m.nBB), y_hi = std::min(m.nAB, rest);
    const int64_t mode =
        std::clamp((rest + 1) * (m.nAB + 1) / (m.nAB + m.nBB + 2), y_lo, y_hi);
    auto in_tail = [&](int64_t y) { return 2 * x + y <= m.lo || 2 * x + y >= m.hi; };
    const __float128 peak = expq(c - lf(x) - lf(m.nAA - x) - lf(mode) - lf(m.nAB - mode) -
                                 lf(rest - mode) - lf(m.nBB - rest + mode));
    if (in_tail(mode)) tail += peak;
    __float128 p = peak;
    for (int64_t y = mode; y < y_hi; ++y) {
      const int64_t z = rest - y;
      p = p * static_cast<__float128>((m.nAB - y) * z) /
          static_cast<__float128>((y + 1) * (m.nBB - z + 1));
      if (in_tail(y + 1)) tail += p;
    }
    p = peak;
    for (int64_t y = mode; y > y_lo; --y) {
      const int64_t z = rest - y;
      p = p * static_cast<__float128>(y * (m.nBB - z)) /
          static_cast<__float128>((m.nAB - y + 1) * (z + 1));
      if (in_tail(y - 1)) tail += p;
    }
  }
  return tail;
}

TEST(QuadOracle, AgreesWithEveryCellSummedUpToThreeThousand) {
  std::mt19937_64 rng(5);
  double worst = 0.0, smallest_log10_p = 0.0;
  for (int i = 0; i < 120; ++i) {
    const Sextet s = draw_marker(rng, 1500);
    if (tesmora_test::margins_of(s).empty()) continue;
    const auto oracle = tesmora_test::quad_p(s);
    const __float128 brute = brute_force_tail(s);
    const double error = static_cast<double>(fabsq(oracle.value - brute) / brute);
    ASSERT_LE(error, 1e-24) << show(s) << " p=1e" << oracle.log10_p();
    worst = std::max(worst, error);
    smallest_log10_p = std::min(smallest_log10_p, oracle.log10_p());
  }
  std::printf("worst relative difference %.3g, smallest p 1e%.1f\n", worst, smallest_log10_p);
  EXPECT_LT(smallest_log10_p, -300.0);
}

// --- The largest samples: tails of a single table, and symmetries --------

mpz_class binomial(int64_t n, int64_t k) {
  mpz_class b;
  mpz_bin_uiui(b.get_mpz_t(), static_cast<unsigned long>(n), static_cast<unsigned long>(k));
  return b;
}

mpq_class ratio(const mpz_class &num, const mpz_class &den) {
  mpq_class q(num, den);
  q.canonicalize();
  return q;
}

TEST(QuadOracle, SingleTableTailsAtTheLargestSample) {
  struct Closed {
    Sextet s;
    mpq_class p;
  };
  const Closed cases[] = {
      // Ten AA individuals, all in group 1: only that table is as extreme.
      {{10, 0, 0, 0, 0, 49989}, ratio(1, binomial(49999, 10))},
      // Group 1 all AA and AB, group 2 all AB and BB: the two extremes, each
      // C(10000, 5000) / C(20000, 10000).  Far below the smallest double.
      {{5000, 5000, 0, 0, 5000, 5000}, ratio(2 * binomial(10000, 5000), binomial(20000, 10000))},
      // No heterozygotes, all AA in group 1 and all BB in group 2, unequal
      // groups: one tail, about 1e-2130.
      {{1000, 0, 0, 0, 0, 48999}, ratio(1, binomial(49999, 1000))},
  };
  for (const Closed &c : cases) {
    const auto oracle = tesmora_test::quad_p(c.s);
    const double error = tesmora_test::relative_error(tesmora_test::exact_value(oracle.value), c.p);
    EXPECT_LE(error, 1e-25) << show(c.s) << " p=1e" << oracle.log10_p();
  }
  EXPECT_TRUE(tesmora_test::quad_p(cases[1].s).below(1e-300));
  EXPECT_FALSE(tesmora_test::quad_p(cases[0].s).below(1e-300));
}

// Swapping the groups or the alleles gives the same test, but the oracle
// walks other rows and other tails for it.
TEST(QuadOracle, GroupAndAlleleSwapsAgreeAtLargeSamples) {
  tesmora_test::CorpusSettings settings{49999};
  settings.effect_share = 0.5;
  settings.effect_size = 0.05;
  settings.case_share = 0.3;
  settings.min_maf = 0.005;
  settings.max_maf = 0.95;
  double worst = 0.0;
  for (const Sextet &s : tesmora_test::make_corpus(settings, 30, 77)) {
    const __float128 p = tesmora_test::quad_p(s).value;
    const Sextet groups{s.g2AA, s.g2AB, s.g2BB, s.g1AA, s.g1AB, s.g1BB};
    const Sextet alleles{s.g1BB, s.g1AB, s.g1AA, s.g2BB, s.g2AB, s.g2AA};
    for (const Sextet &t : {groups, alleles}) {
      const double d = static_cast<double>(fabsq(tesmora_test::quad_p(t).value - p) / p);
      EXPECT_LE(d, 1e-25) << show(s);
      worst = std::max(worst, d);
    }
  }
  std::printf("worst relative difference %.3g\n", worst);
}

}  // namespace
