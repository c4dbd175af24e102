// The stratified allele test: exact rationals by enumeration for small
// strata (haploid and diploid mixed, ties on both sides), a quadruple-
// precision sum over every table for large ones, the single-stratum call bit
// for bit, strata that cannot vary, the order of the strata, and statuses.
#include <gtest/gtest.h>
#include <gmpxx.h>
#include <quadmath.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/oracles.h"
#include "support/strata_cases.h"
#include "tesmora.h"

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

using tesmora_test::diploid;
using tesmora_test::haploid;
using tesmora_test::show;

// One workspace for the test's thread: the call's windows, reused.
tesmora_strata_workspace *workspace() {
  static std::unique_ptr<tesmora_strata_workspace> held(new tesmora_strata_workspace);
  return held.get();
}

tesmora_result run(const std::vector<tesmora_stratum> &strata, unsigned flags) {
  tesmora_result r{-7.0, -7.0};
  EXPECT_EQ(tesmora_strata_test(strata.data(), static_cast<int32_t>(strata.size()), flags, workspace(), &r), TESMORA_OK)
      << show(strata);
  return r;
}

// ---- The exact oracle: every table of every stratum enumerated. ----

mpz_class binomial(int64_t n, int64_t k) {
  mpz_class r;
  if (k < 0 || k > n) return 0;
  mpz_bin_uiui(r.get_mpz_t(), static_cast<unsigned long>(n), static_cast<unsigned long>(k));
  return r;
}

struct StratumSums {
  int64_t n1, n, nA, x_obs;
};
StratumSums sums_of(const tesmora_stratum &s) {
  const int32_t *c = s.counts;
  const int64_t n1 = int64_t{c[0]} + c[1] + c[2], n = n1 + c[3] + c[4] + c[5];
  if (s.ploidy == 2) return {n1, n, 2 * (int64_t{c[0]} + c[3]) + c[1] + c[4], 2 * int64_t{c[0]} + c[1]};
  return {n1, n, int64_t{c[0]} + c[3], c[0]};
}

// The distribution of one stratum's group-1 allele count, exactly.
std::vector<mpq_class> exact_distribution(const tesmora_stratum &s) {
  const int32_t *c = s.counts;
  const int64_t nAA = int64_t{c[0]} + c[3], nAB = int64_t{c[1]} + c[4], nBB = int64_t{c[2]} + c[5];
  const StratumSums t = sums_of(s);
  std::vector<mpq_class> mass(static_cast<size_t>(2 * t.n1 + 1), 0);
  const mpz_class all = binomial(t.n, t.n1);
  for (int64_t x = 0; x <= nAA; ++x)
    for (int64_t y = 0; y <= nAB; ++y) {
      const int64_t z = t.n1 - x - y;
      if (z < 0 || z > nBB) continue;
      const int64_t count = s.ploidy == 2 ? 2 * x + y : x;
      mass[static_cast<size_t>(count)] += mpq_class(binomial(nAA, x) * binomial(nAB, y) * binomial(nBB, z), all);
    }
  for (mpq_class &q : mass) q.canonicalize();
  return mass;
}

struct ExactP {
  mpq_class p, mid_p;
  bool ties_below, ties_above;  // values of T as extreme as t_obs on each side
};

ExactP exact_p(const std::vector<tesmora_stratum> &strata) {
  std::vector<mpq_class> y_mass(1, 1);
  mpq_class centre = 0;
  int64_t y_obs = 0;
  for (const tesmora_stratum &s : strata) {
    const StratumSums t = sums_of(s);
    if (t.n > 0) centre += mpq_class(t.n1 * t.nA, t.n);
    y_obs += t.x_obs;
    const std::vector<mpq_class> mass = exact_distribution(s);
    std::vector<mpq_class> next(y_mass.size() + mass.size() - 1, 0);
    for (size_t i = 0; i < y_mass.size(); ++i)
      for (size_t j = 0; j < mass.size(); ++j)
        if (mass[j] != 0) next[i + j] += y_mass[i] * mass[j];
    y_mass.swap(next);
  }
  centre.canonicalize();
  const mpq_class observed = abs(mpq_class(y_obs) - centre);
  ExactP e{0, 0, false, false};
  for (size_t y = 0; y < y_mass.size(); ++y) {
    const mpq_class d = abs(mpq_class(static_cast<long>(y)) - centre);
    if (d > observed) {
      e.p += y_mass[y];
      e.mid_p += y_mass[y];
    } else if (d == observed) {
      e.p += y_mass[y];
      e.mid_p += y_mass[y] / 2;
      if (y_mass[y] != 0) (mpq_class(static_cast<long>(y)) < centre ? e.ties_below : e.ties_above) = true;
    }
  }
  return e;
}

double neg_log10_exact(const mpq_class &q) {
  const long bits_num = static_cast<long>(mpz_sizeinbase(q.get_num_mpz_t(), 2));
  const long bits_den = static_cast<long>(mpz_sizeinbase(q.get_den_mpz_t(), 2));
  mpq_class scaled = q;
  const long shift = bits_den - bits_num;  // scaled lies within a factor 4 of 1
  if (shift > 0)
    scaled *= mpq_class(mpz_class(1) << static_cast<mp_bitcnt_t>(shift));
  else
    scaled /= mpq_class(mpz_class(1) << static_cast<mp_bitcnt_t>(-shift));
  return -(std::log10(scaled.get_d()) - static_cast<double>(shift) * std::log10(2.0));
}

tesmora_stratum random_stratum(std::mt19937_64 &random, int max_people) {
  std::uniform_int_distribution<int> size(0, max_people), coin(0, 2);
  const int n = size(random);
  int32_t c[6] = {0, 0, 0, 0, 0, 0};
  const bool is_haploid = coin(random) == 0;
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const double freq = u(random), share = u(random);
  for (int i = 0; i < n; ++i) {
    const int group = u(random) < share ? 0 : 3;
    if (is_haploid) {
      ++c[group + (u(random) < freq ? 0 : 2)];
    } else {
      const int alleles = (u(random) < freq) + (u(random) < freq);
      ++c[group + 2 - alleles];
    }
  }
  return {{c[0], c[1], c[2], c[3], c[4], c[5]}, is_haploid ? 1 : 2};
}

// Every result against the exact rational: p and the mid-p within 1e-12
// relatively (the sums here are far above 1e-300), -log10 p besides.
void expect_exact(const std::vector<tesmora_stratum> &strata, double tolerance, ExactP *seen = nullptr) {
  const ExactP e = exact_p(strata);
  if (seen) *seen = e;
  const tesmora_result plain = run(strata, 0), mid = run(strata, TESMORA_MIDP);
  EXPECT_LE(tesmora_test::relative_error(tesmora_test::exact_value(plain.p), e.p), tolerance) << show(strata);
  EXPECT_LE(tesmora_test::relative_error(tesmora_test::exact_value(mid.p), e.mid_p), tolerance) << show(strata);
  const double log_p = neg_log10_exact(e.p);
  EXPECT_LE(std::fabs(plain.neg_log10_p - log_p), 1e-12 * std::max(1.0, log_p)) << show(strata);
}

TEST(StrataExact, RandomSmallStrataMatchTheRationals) {
  std::mt19937_64 random(26);
  int two_sided_ties = 0, mixed = 0;
  for (int trial = 0; trial < 600; ++trial) {
    const int s_count = 1 + trial % 4;
    std::vector<tesmora_stratum> strata;
    for (int i = 0; i < s_count; ++i) strata.push_back(random_stratum(random, trial % 3 == 0 ? 12 : 40));
    ExactP e;
    expect_exact(strata, 1e-12, &e);
    two_sided_ties += e.ties_below && e.ties_above;
    bool h = false, d = false;
    for (const tesmora_stratum &s : strata) (s.ploidy == 1 ? h : d) = true;
    mixed += h && d;
  }
  // The search reached what it is meant to check.
  EXPECT_GT(two_sided_ties, 10);
  EXPECT_GT(mixed, 100);
}

// Strata built so that 2C is an integer and both lines of ties hold tables,
// with E_s of different denominators; and strata of almost no heterozygotes.
TEST(StrataExact, TiesOnBothSidesAndFewHeterozygotes) {
  const std::vector<std::vector<tesmora_stratum>> cases = {
      {diploid(3, 4, 3, 3, 4, 3), haploid(2, 3, 3, 2)},
      {haploid(5, 1, 1, 5), haploid(1, 5, 5, 1)},
      {diploid(1, 2, 3, 2, 1, 0), diploid(0, 1, 2, 3, 1, 2), haploid(4, 0, 0, 4)},
      {diploid(2, 3, 1, 1, 3, 2), haploid(1, 2, 2, 1), haploid(3, 1, 1, 3), diploid(0, 2, 1, 1, 2, 0)},
      // E_s = 7/3 and 2/3: sum 3, an integer from thirds.
      {haploid(3, 0, 4, 2), haploid(1, 2, 1, 2)},
      // One or two heterozygotes: the counts' masses alternate with parity.
      {diploid(10, 1, 10, 8, 0, 11), haploid(5, 5, 4, 6)},
      {diploid(12, 0, 3, 2, 2, 14), diploid(9, 1, 9, 9, 1, 9)},
      {diploid(1, 1, 18, 0, 0, 20), haploid(10, 10, 12, 8), diploid(6, 0, 6, 6, 1, 6)},
  };
  for (const auto &strata : cases) expect_exact(strata, 1e-12);
}

// ---- Large strata: every table summed in quadruple precision. ----

// ln 0, for counts with no table (clang has no HUGE_VALQ).
const __float128 kNoMass = -static_cast<__float128>(HUGE_VAL);

// ln k! as a running sum of quad logarithms, tabulated once.
__float128 log_factorial_q(int64_t k) {
  static std::vector<__float128> table(1, 0);
  while (static_cast<int64_t>(table.size()) <= k)
    table.push_back(table.back() + logq(static_cast<__float128>(table.size())));
  return table[static_cast<size_t>(k)];
}

// ln P(count) for one stratum, every table, in quad; -inf where none.
std::vector<__float128> quad_log_distribution(const tesmora_stratum &s) {
  const int32_t *c = s.counts;
  const int64_t nAA = int64_t{c[0]} + c[3], nAB = int64_t{c[1]} + c[4], nBB = int64_t{c[2]} + c[5];
  const StratumSums t = sums_of(s);
  const __float128 base = log_factorial_q(nAA) + log_factorial_q(nAB) + log_factorial_q(nBB) +
                          log_factorial_q(t.n1) + log_factorial_q(t.n - t.n1) - log_factorial_q(t.n);
  std::vector<__float128> sum(static_cast<size_t>(2 * t.n1 + 1), 0);
  std::vector<__float128> top(sum.size(), kNoMass);
  // Two passes: the largest term of each count, then the sum in its units.
  for (int pass = 0; pass < 2; ++pass)
    for (int64_t x = 0; x <= nAA; ++x)
      for (int64_t y = 0; y <= nAB; ++y) {
        const int64_t z = t.n1 - x - y;
        if (z < 0 || z > nBB) continue;
        const __float128 l = base - log_factorial_q(x) - log_factorial_q(y) - log_factorial_q(z) -
                             log_factorial_q(nAA - x) - log_factorial_q(nAB - y) - log_factorial_q(nBB - z);
        const size_t k = static_cast<size_t>(s.ploidy == 2 ? 2 * x + y : x);
        if (pass == 0)
          top[k] = fmaxq(top[k], l);
        else
          sum[k] += expq(l - top[k]);
      }
  for (size_t k = 0; k < sum.size(); ++k) top[k] = sum[k] > 0 ? top[k] + logq(sum[k]) : kNoMass;
  return top;
}

// ln p, convolving in logs (each entry relative to the largest).
__float128 quad_log_p(const std::vector<tesmora_stratum> &strata) {
  std::vector<__float128> y(1, 0);
  mpq_class centre = 0;
  int64_t y_obs = 0;
  for (const tesmora_stratum &s : strata) {
    const StratumSums t = sums_of(s);
    centre += mpq_class(t.n1 * t.nA, t.n);
    y_obs += t.x_obs;
    const std::vector<__float128> d = quad_log_distribution(s);
    __float128 dmax = kNoMass, ymax = kNoMass;
    for (__float128 v : d) dmax = fmaxq(dmax, v);
    for (__float128 v : y) ymax = fmaxq(ymax, v);
    std::vector<__float128> next(y.size() + d.size() - 1, 0);
    for (size_t i = 0; i < y.size(); ++i) {
      if (y[i] == kNoMass) continue;
      const __float128 yi = expq(y[i] - ymax);
      for (size_t j = 0; j < d.size(); ++j)
        if (d[j] != kNoMass) next[i + j] += yi * expq(d[j] - dmax);
    }
    for (__float128 &v : next) v = v > 0 ? logq(v) + ymax + dmax : kNoMass;
    y.swap(next);
  }
  centre.canonicalize();
  const mpq_class observed = abs(mpq_class(y_obs) - centre);
  __float128 top = kNoMass;
  std::vector<__float128> kept;
  for (size_t k = 0; k < y.size(); ++k)
    if (abs(mpq_class(static_cast<long>(k)) - centre) >= observed && y[k] != kNoMass) {
      kept.push_back(y[k]);
      top = fmaxq(top, y[k]);
    }
  __float128 sum = 0;
  for (__float128 v : kept) sum += expq(v - top);
  return top + logq(sum);
}

TEST(StrataLarge, QuadSumOfEveryTable) {
  // Up to a few thousand people a stratum; p from near 1 to far below 1e-100.
  const std::vector<std::vector<tesmora_stratum>> cases = {
      {haploid(310, 190, 290, 210), diploid(100, 240, 160, 110, 250, 140)},
      {haploid(900, 1100, 1000, 1000), diploid(400, 900, 700, 300, 950, 750)},
      {haploid(1200, 800, 1000, 1000), diploid(500, 1000, 500, 300, 1000, 700)},
      {diploid(30, 200, 800, 20, 180, 770), diploid(5, 90, 405, 2, 80, 418), haploid(40, 460, 30, 470)},
      {diploid(700, 250, 50, 300, 450, 250), diploid(600, 300, 100, 250, 500, 250)},
      {haploid(300, 100, 100, 300), haploid(350, 50, 120, 280), diploid(150, 200, 50, 50, 200, 150),
       diploid(120, 220, 60, 60, 200, 140)},
      // Beyond the doubles: -log10 p alone is checked.
      {haploid(700, 300, 300, 700), diploid(500, 400, 100, 100, 400, 500)},  // near 1e-199
      {diploid(800, 150, 50, 50, 150, 800), haploid(90, 10, 10, 90)},          // near 1e-376
      // One or two heterozygotes and unbalanced groups: masses alternate
      // with parity by a factor of some hundred.
      {diploid(30, 1, 20, 1500, 0, 1450), haploid(40, 60, 1400, 1500)},
      {diploid(40, 0, 12, 1400, 2, 1550), diploid(20, 1, 30, 1480, 1, 1470)},
      // Strata large enough for the counts' recurrence: heterozygote excess,
      // unbalanced groups, beside a haploid stratum of 20,000.
      {diploid(300, 2500, 200, 250, 2600, 150), haploid(6000, 4000, 5000, 5000)},
      {diploid(40, 300, 1500, 400, 3000, 15000), diploid(30, 400, 1200, 25, 350, 1300)},
      {diploid(60, 900, 40, 5, 100, 895), haploid(300, 9700, 200, 9800)},
  };
  for (const auto &strata : cases) {
    const __float128 log_p = quad_log_p(strata);
    const tesmora_result r = run(strata, 0);
    const double exact_neg_log10 = static_cast<double>(-log_p / logq(10));
    if (exact_neg_log10 < 300) {
      const double p = static_cast<double>(expq(log_p));
      EXPECT_LE(std::fabs(r.p - p) / p, 1e-12) << show(strata) << " p " << p << " got " << r.p;
    }
    EXPECT_LE(std::fabs(r.neg_log10_p - exact_neg_log10), 1e-12 * std::max(1.0, exact_neg_log10))
        << show(strata) << " -log10 p " << exact_neg_log10 << " got " << r.neg_log10_p;
  }
}

// Rare alleles and few heterozygotes, where a diploid stratum's first reach
// of the counts' recurrence falls short of its window and is extended by
// runs from new far ends (found by a search over such markers).
TEST(StrataLarge, ExtendedReachesAgainstTheQuadSum) {
  const std::vector<std::vector<tesmora_stratum>> cases = {
      {haploid(28, 360, 289, 2701), diploid(17, 17, 330, 203, 146, 2458)},
      {haploid(16, 303, 76, 3642), diploid(2, 57, 559, 2, 282, 6931)},
      {haploid(363, 3529, 34, 266), diploid(538, 282, 6729, 55, 28, 499)},
      {haploid(13, 587, 156, 5768), diploid(9, 34, 778, 82, 300, 7733)},
      {haploid(32, 223, 358, 3248), diploid(17, 35, 317, 236, 478, 4496)},
      {diploid(22, 670, 5814, 0, 33, 477), diploid(17, 531, 4779, 2, 20, 396), diploid(10, 411, 3244, 0, 16, 272)},
      {diploid(4, 46, 369, 2, 336, 5026), diploid(0, 36, 331, 5, 295, 4391), diploid(0, 20, 242, 1, 214, 3133)},
  };
  for (const auto &strata : cases) {
    const __float128 log_p = quad_log_p(strata);
    const double p = static_cast<double>(expq(log_p)), exact_neg_log10 = static_cast<double>(-log_p / logq(10));
    const tesmora_result r = run(strata, 0);
    EXPECT_LE(std::fabs(r.p - p) / p, 1e-12) << show(strata) << " p " << p << " got " << r.p;
    EXPECT_LE(std::fabs(r.neg_log10_p - exact_neg_log10), 1e-12 * std::max(1.0, exact_neg_log10)) << show(strata);
  }
}

// ---- Identities. ----

std::vector<std::array<int32_t, 6>> identity_markers() {
  return {{{10, 20, 30, 15, 25, 20}}, {{0, 1, 2, 3, 4, 5}},       {{400, 1000, 600, 500, 1000, 500}},
          {{12501, 0, 12500, 12500, 0, 12501}}, {{3000, 40000, 90000, 2000, 38000, 95000}},
          {{200000, 500, 100, 199000, 900, 400}}, {{5, 5, 5, 5, 5, 5}}, {{90, 10, 0, 60, 30, 10}}};
}

TEST(StrataIdentity, OneStratumIsTheAlleleTestBitForBit) {
  for (const auto &c : identity_markers())
    for (unsigned flags : {0u, unsigned{TESMORA_MIDP}}) {
      tesmora_result single{0, 0};
      ASSERT_EQ(tesmora_allele_test_ex(c.data(), flags, &single), TESMORA_OK);
      const tesmora_stratum s = diploid(c[0], c[1], c[2], c[3], c[4], c[5]);
      // Alone, and beside strata of nobody and strata that cannot vary.
      for (const auto &strata : std::vector<std::vector<tesmora_stratum>>{
               {s}, {diploid(0, 0, 0, 0, 0, 0), s}, {s, haploid(0, 0, 0, 0), diploid(3, 0, 0, 4, 0, 0)},
               {diploid(0, 7, 0, 0, 9, 0), s, haploid(4, 2, 0, 0)}}) {
        const tesmora_result r = run(strata, flags);
        EXPECT_TRUE(same_bits(r.p, single.p)) << show(strata);
        EXPECT_TRUE(same_bits(r.neg_log10_p, single.neg_log10_p)) << show(strata);
      }
      if (c[1] == 0 && c[4] == 0) {
        const tesmora_result r = run({haploid(c[0], c[2], c[3], c[5])}, flags);
        EXPECT_TRUE(same_bits(r.p, single.p));
      }
    }
}

TEST(StrataIdentity, OrderAndEmptyStrataChangeNoBit) {
  std::mt19937_64 random(2026);
  for (int trial = 0; trial < 40; ++trial) {
    std::vector<tesmora_stratum> strata;
    for (int i = 0; i < 2 + trial % 4; ++i) strata.push_back(random_stratum(random, trial % 2 ? 40 : 3000));
    const tesmora_result first = run(strata, 0), first_mid = run(strata, TESMORA_MIDP);
    std::vector<tesmora_stratum> other = strata;
    other.push_back(diploid(0, 0, 0, 0, 0, 0));
    std::shuffle(other.begin(), other.end(), random);
    const tesmora_result again = run(other, 0), again_mid = run(other, TESMORA_MIDP);
    EXPECT_TRUE(same_bits(first.p, again.p)) << show(strata);
    EXPECT_TRUE(same_bits(first.neg_log10_p, again.neg_log10_p)) << show(strata);
    EXPECT_TRUE(same_bits(first_mid.p, again_mid.p)) << show(strata);
  }
}

TEST(StrataStatus, BadInputIsRefusedAndLeavesTheResult) {
  const tesmora_stratum good = diploid(1, 2, 3, 4, 5, 6);
  struct Case {
    std::vector<tesmora_stratum> strata;
    int32_t count;
    unsigned flags;
    int status;
  };
  std::vector<tesmora_stratum> too_many;
  for (int i = 0; i <= TESMORA_STRATA_MAX; ++i) too_many.push_back(good);
  const std::vector<Case> cases = {
      {{good}, -1, 0, TESMORA_BAD_ARGUMENT},
      {{good}, 1, 4u, TESMORA_BAD_ARGUMENT},
      {{{{1, 2, 3, 4, 5, 6}, 3}}, 1, 0, TESMORA_BAD_ARGUMENT},
      {{{{1, 1, 3, 4, 0, 6}, 1}}, 1, 0, TESMORA_BAD_ARGUMENT},
      {{good, diploid(1, -2, 3, 4, 5, 6)}, 2, 0, TESMORA_NEGATIVE_COUNT},
      {{diploid(INT32_MAX, 1, 0, 0, 0, 0)}, 1, 0, TESMORA_SAMPLE_TOO_LARGE},
      {too_many, static_cast<int32_t>(too_many.size()), 0, TESMORA_BEYOND_WORKSPACE},
  };
  for (const Case &c : cases) {
    tesmora_result r{-7.0, -8.0};
    EXPECT_EQ(tesmora_strata_test(c.strata.data(), c.count, c.flags, workspace(), &r), c.status) << show(c.strata);
    EXPECT_EQ(r.p, -7.0);
    EXPECT_EQ(r.neg_log10_p, -8.0);
  }
  tesmora_result untouched{-7.0, -8.0};
  EXPECT_EQ(tesmora_strata_test(&good, 1, 0, workspace(), nullptr), TESMORA_BAD_ARGUMENT);
  EXPECT_EQ(tesmora_strata_test(&good, 1, 0, nullptr, &untouched), TESMORA_BAD_ARGUMENT);
  // At the limits: a result or the workspace status, never more.
  std::vector<tesmora_stratum> many;
  for (int i = 0; i < TESMORA_STRATA_MAX; ++i) many.push_back(diploid(1 + i % 3, 2, 1, 1, 2, 1 + i % 2));
  for (int i = 0; i < 40; ++i) many.push_back(diploid(0, 5, 0, 0, 5, 0));  // cannot vary
  const std::vector<std::vector<tesmora_stratum>> limits = {
      many,
      {diploid(300000000, 400000000, 300000000, 300010000, 400000000, 299990000), haploid(5, 5, 5, 5)},
      {haploid(1073741823, 1, 1, 1073741822), diploid(10, 20, 10, 10, 20, 10)},
      {haploid(2, 1000000, 1000000, 2), haploid(1000000, 2, 2, 1000000)},
  };
  for (const auto &strata : limits) {
    tesmora_result out{-7.0, -8.0};
    const int status = tesmora_strata_test(strata.data(), static_cast<int32_t>(strata.size()), 0, workspace(), &out);
    EXPECT_TRUE(status == TESMORA_OK || status == TESMORA_BEYOND_WORKSPACE) << show(strata) << " " << status;
    if (status == TESMORA_OK) {
      EXPECT_GE(out.p, 0.0);
      EXPECT_LE(out.p, 1.0);
    } else {
      EXPECT_EQ(out.p, -7.0);
    }
  }
  EXPECT_EQ(tesmora_strata_test(nullptr, 1, 0, workspace(), nullptr), TESMORA_BAD_ARGUMENT);
  tesmora_result r{-7.0, -7.0};
  EXPECT_EQ(tesmora_strata_test(nullptr, 0, 0, workspace(), &r), TESMORA_OK);
  EXPECT_EQ(r.p, 1.0);
  EXPECT_EQ(r.neg_log10_p, 0.0);
  // Nothing that can vary: the one possible table, mid-p 1/2.
  const tesmora_stratum fixed[] = {diploid(0, 0, 0, 0, 0, 0), haploid(3, 0, 5, 0), diploid(0, 4, 0, 0, 6, 0)};
  EXPECT_EQ(tesmora_strata_test(fixed, 3, TESMORA_MIDP, workspace(), &r), TESMORA_OK);
  EXPECT_EQ(r.p, 0.5);
  EXPECT_NEAR(r.neg_log10_p, std::log10(2.0), 1e-15);
}

}  // namespace
