// The recurrence of a diploid stratum's group-1 allele count: its
// coefficients annihilate the exact counts at every x (boundaries, no or one
// heterozygote, a group of one or of nobody), and the tabulation run from
// far out agrees with a line sum at every count of large strata up to
// 2^31 - 1 people, hard cases included.
#include <gtest/gtest.h>
#include <gmpxx.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "count_recurrence.h"
#include "line_mass.h"

#if TESMORA_COUNT_RECURRENCE

namespace {

using tesmora::Margins;

Margins margins(int64_t nAA, int64_t nAB, int64_t nBB, int64_t n1) {
  Margins m;
  m.nAA = nAA;
  m.nAB = nAB;
  m.nBB = nBB;
  m.n = nAA + nAB + nBB;
  m.n1 = n1;
  m.n2 = m.n - n1;
  m.lo = m.hi = 0;
  return m;
}

mpz_class binomial(int64_t n, int64_t k) {
  mpz_class r;
  if (k < 0 || k > n) return 0;
  mpz_bin_uiui(r.get_mpz_t(), static_cast<unsigned long>(n), static_cast<unsigned long>(k));
  return r;
}

mpz_class count(const Margins &m, int64_t v) {
  mpz_class s = 0;
  for (int64_t a = 0; a <= m.nAA; ++a) s += binomial(m.nAA, a) * binomial(m.nAB, v - 2 * a) * binomial(m.nBB, m.n1 - v + a);
  return s;
}

// Small margins keep every coefficient an integer below 2^64, held exactly
// in a long double, so the sum must be exactly 0.
TEST(CountRecurrence, CoefficientsAnnihilateTheExactCounts) {
  std::vector<Margins> cases = {margins(0, 5, 5, 4),  margins(5, 0, 5, 4),   margins(5, 5, 0, 4),  margins(5, 1, 5, 4),
                                margins(5, 0, 5, 0),  margins(5, 5, 5, 15),  margins(1, 1, 1, 1),  margins(0, 0, 5, 3),
                                margins(10, 1, 12, 11), margins(7, 3, 0, 10), margins(0, 3, 0, 2), margins(8, 8, 8, 12),
                                margins(66, 54, 64, 93), margins(30, 2, 2, 1)};
  std::mt19937_64 random(31);
  for (int i = 0; i < 300; ++i) {
    std::uniform_int_distribution<int64_t> size(0, 30);
    const int64_t nAA = size(random), nAB = i % 3 == 0 ? i % 2 : size(random), nBB = size(random);
    const int64_t n = nAA + nAB + nBB;
    std::uniform_int_distribution<int64_t> draw(0, n);
    cases.push_back(margins(nAA, nAB, nBB, i % 5 == 0 ? (i % 2 ? n : 1) : draw(random)));
  }
  int checked = 0;
  for (const Margins &m : cases) {
    for (int64_t x = -5; x <= 2 * m.nAA + m.nAB + 3; ++x) {
      long double p[4];
      tesmora::count_recurrence(m, x, p);
      mpz_class sum = 0;
      for (int j = 0; j < 4; ++j) {
        ASSERT_LT(fabsl(p[j]), 0x1p63L);
        sum += mpz_class(static_cast<long>(p[j])) * count(m, x + j);
      }
      EXPECT_EQ(sum, 0) << m.nAA << " " << m.nAB << " " << m.nBB << " " << m.n1 << " at " << x;
      ++checked;
    }
  }
  EXPECT_GT(checked, 10000);
}

// The mode by line sums, uphill from the mean.
int64_t mode_of(const Margins &m, tesmora::ScaledValue &at) {
  const auto ratio = [](const tesmora::ScaledValue &a, const tesmora::ScaledValue &b) {
    return a.mantissa == 0.0 ? 0.0 : std::log2(a.mantissa / b.mantissa) + static_cast<double>(a.exponent - b.exponent);
  };
  int64_t v = static_cast<int64_t>(static_cast<double>(m.n1) * (2.0 * m.nAA + m.nAB) / static_cast<double>(m.n));
  at = tesmora::line_mass(m, v);
  for (int dir = 1; dir >= -1; dir -= 2)
    for (;;) {
      const tesmora::ScaledValue next = tesmora::line_mass(m, v + dir);
      if (!(ratio(next, at) > 0.0)) break;
      v += dir;
      at = next;
    }
  return v;
}

struct Worst {
  double error = 0.0;
  int64_t line_sums = 0, steps = 0;
};

// Both sides of the mode against line sums, every count or every stride-th
// one, down to 2^-1,000 of the mode.
void compare(const Margins &m, int64_t reach, int64_t stride, Worst &worst) {
  tesmora::ScaledValue at;
  const int64_t mode = mode_of(m, at);
  std::vector<double> buffer(2 * reach + 1);
  for (int dir = 1; dir >= -1; dir -= 2) {
    const int64_t span = dir > 0 ? std::min(reach, 2 * std::min(m.nAA, m.n1) + m.nAB - mode) : std::min(reach, mode);
    if (span < 0) continue;
    double *out = buffer.data() + reach;
    worst.line_sums += tesmora::tabulate_counts(m, mode, at, dir, span, 480, out);
    worst.steps += span;
    for (int64_t k = 0; k <= span; k += (k + stride > span && k != span ? span - k : stride)) {
      const tesmora::ScaledValue line = tesmora::line_mass(m, mode + dir * k);
      const double exact_log2 = std::log2(line.mantissa / at.mantissa) + static_cast<double>(line.exponent - at.exponent);
      if (line.mantissa == 0.0 || exact_log2 < -1000.0) break;
      const double got = out[dir * k];
      const double ratio = got / std::ldexp(line.mantissa / at.mantissa, static_cast<int>(line.exponent - at.exponent) + 480);
      const double error = std::fabs(ratio - 1.0);
      if (error > worst.error) {
        worst.error = error;
        std::printf("  worst so far %.3g: margins %lld %lld %lld, N1 %lld, count mode%+lld\n", error,
                    static_cast<long long>(m.nAA), static_cast<long long>(m.nAB), static_cast<long long>(m.nBB),
                    static_cast<long long>(m.n1), static_cast<long long>(dir * k));
      }
    }
  }
}

// A side tabulated to a third of its reach and extended twice, each
// extension run from its own far end, against line sums at every count.
TEST(CountRecurrence, ExtendedTabulationAgreesWithLineSums) {
  std::mt19937_64 random(2027);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  double worst = 0.0;
  int served = 0;
  for (int trial = 0; trial < 40; ++trial) {
    const double n = std::exp(std::log(2000.0) + u(random) * (std::log(2e6) - std::log(2000.0)));
    const double q = trial % 3 == 0 ? 0.005 + 0.02 * u(random) : 0.05 + 0.45 * u(random);
    const double share = trial % 4 == 0 ? 0.05 : 0.1 + 0.8 * u(random);
    const double het = 2 * q * (1 - q) * (trial % 5 == 0 ? 0.1 : 0.6 + 0.4 * u(random));
    const int64_t nAA = static_cast<int64_t>(n * q * q), nAB = static_cast<int64_t>(n * het);
    const int64_t nBB = static_cast<int64_t>(n) - nAA - nAB;
    const Margins m = margins(nAA, nAB, nBB, static_cast<int64_t>(share * n));
    if (!tesmora::recurrence_serves(m)) continue;
    ++served;
    tesmora::ScaledValue at;
    const int64_t mode = mode_of(m, at);
    const int64_t reach = 1200;
    std::vector<double> buffer(2 * reach + 1);
    for (int dir = 1; dir >= -1; dir -= 2) {
      const int64_t span = dir > 0 ? std::min(reach, 2 * std::min(m.nAA, m.n1) + m.nAB - mode) : std::min(reach, mode);
      if (span < 12) continue;
      double *out = buffer.data() + reach;
      tesmora::tabulate_counts(m, mode, at, dir, span / 3, 480, out);
      tesmora::extend_counts(m, mode, at, dir, span / 3 + 1, 2 * span / 3, 480, out);
      tesmora::extend_counts(m, mode, at, dir, 2 * span / 3 + 1, span, 480, out);
      for (int64_t k = 0; k <= span; ++k) {
        const tesmora::ScaledValue line = tesmora::line_mass(m, mode + dir * k);
        const double exact_log2 =
            std::log2(line.mantissa / at.mantissa) + static_cast<double>(line.exponent - at.exponent);
        if (line.mantissa == 0.0 || exact_log2 < -1000.0) break;
        const double expected = std::ldexp(line.mantissa / at.mantissa, static_cast<int>(line.exponent - at.exponent) + 480);
        worst = std::max(worst, std::fabs(out[dir * k] / expected - 1.0));
      }
    }
  }
  std::printf("%d strata, extended twice: worst relative error %.3g\n", served, worst);
  EXPECT_LE(worst, 1e-13);
  EXPECT_GT(served, 25);
}

TEST(CountRecurrence, TabulationAgreesWithLineSums) {
  Worst worst;
  std::mt19937_64 random(2026);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  // Typical and hard strata: common and rare alleles, departures from HWE,
  // 16 to a few hundred heterozygotes, groups from 1 % to 99 %.
  int served = 0;
  for (int trial = 0; trial < 120; ++trial) {
    const double n = std::exp(std::log(200.0) + u(random) * (std::log(4e6) - std::log(200.0)));
    const double q = 0.02 + 0.48 * u(random);
    const double share = trial % 5 == 0 ? 0.01 : trial % 5 == 1 ? 0.99 : 0.1 + 0.8 * u(random);
    double het = 2 * q * (1 - q) * (trial % 4 == 0 ? 0.05 : 0.5 + u(random));
    const double aa = q * q, bb = std::max(0.0, 1.0 - aa - het);
    int64_t nAA = static_cast<int64_t>(n * aa), nAB = static_cast<int64_t>(n * het), nBB = static_cast<int64_t>(n * bb);
    // Just enough heterozygotes for the recurrence to serve.
    if (trial % 6 == 1) nAB = static_cast<int64_t>(16.0 / (share * (1 - share))) + 1 + trial % 3;
    const int64_t total = nAA + nAB + nBB;
    const int64_t n1 = std::max<int64_t>(1, std::min<int64_t>(total - 1, static_cast<int64_t>(share * total)));
    if (!tesmora::recurrence_serves(margins(nAA, nAB, nBB, n1))) continue;
    ++served;
    compare(margins(nAA, nAB, nBB, n1), 4000, 1 + static_cast<int64_t>(n / 1e6), worst);
  }
  // 2^31 - 1 people in one stratum, with the spread a window can hold: a
  // rare allele, or a group of 20,000.
  compare(margins(0, 40000, 2147443647, 1073741823), 4000, 1, worst);
  compare(margins(1000, 100000, 2147382647, 500000000), 4000, 1, worst);
  compare(margins(500000000, 1000000000, 647483647, 20000), 4000, 1, worst);
  compare(margins(20000, 30000, 2147433647, 2147000000), 4000, 1, worst);
  std::printf("%d strata and 4 of 2^31 - 1: worst relative error %.3g; %lld line sums in %lld counts\n", served,
              worst.error, static_cast<long long>(worst.line_sums), static_cast<long long>(worst.steps));
  EXPECT_LE(worst.error, 1e-13);
  EXPECT_GT(served, 80);
}

}  // namespace

#else
TEST(CountRecurrence, NotInThisBuild) {
  GTEST_SKIP() << "this build tabulates diploid strata by line sums (no __int128 or x87 long double)";
}
#endif
