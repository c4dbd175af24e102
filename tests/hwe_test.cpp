// The exact Hardy-Weinberg test: its statuses, exact rationals for every
// sample of up to 40 individuals and for the samples whose two most probable
// heterozygote counts tie, and the quadruple-precision sum for large samples
// up to 2^31 - 1 individuals, p far below the smallest double included.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <random>
#include <vector>

#include "support/hwe_oracles.h"
#include "support/oracles.h"
#include "tesmora.h"

namespace {

using tesmora_test::Genotypes3;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

tesmora_result hwe(const Genotypes3 &g, unsigned flags) {
  const int32_t counts[3] = {static_cast<int32_t>(g.aa), static_cast<int32_t>(g.ab), static_cast<int32_t>(g.bb)};
  tesmora_result r{-7.0, -7.0};
  EXPECT_EQ(tesmora_hwe_test(counts, flags, &r), TESMORA_OK);
  return r;
}

std::string show(const Genotypes3 &g, unsigned flags) {
  char text[96];
  std::snprintf(text, sizeof text, "%lld/%lld/%lld%s", static_cast<long long>(g.aa),
                static_cast<long long>(g.ab), static_cast<long long>(g.bb), flags ? " midp" : "");
  return text;
}

// -log10 of a positive rational, to double precision.
double neg_log10(const mpq_class &q) {
  long exponent_num = 0, exponent_den = 0;
  const double num = mpz_get_d_2exp(&exponent_num, q.get_num_mpz_t());
  const double den = mpz_get_d_2exp(&exponent_den, q.get_den_mpz_t());
  return -(std::log10(num / den) + static_cast<double>(exponent_num - exponent_den) * std::log10(2.0));
}

// The worst relative error seen in each region of the exact p, printed at
// the end of a test, for the documentation's table.
struct WorstByRegion {
  const char *names[4] = {"p >= 0.1", "1e-8 <= p < 0.1", "1e-300 <= p < 1e-8", "p < 1e-300 (-log10 p)"};
  double worst[4] = {0, 0, 0, 0};
  void add(double log10_p, double error) {
    const int region = log10_p >= -1 ? 0 : log10_p >= -8 ? 1 : log10_p >= -300 ? 2 : 3;
    worst[region] = std::max(worst[region], error);
  }
  void print(const char *what) const {
    for (int i = 0; i < 4; ++i) std::printf("%s, %s: worst relative error %.3g\n", what, names[i], worst[i]);
  }
};

TEST(HweTest, StatusesLeaveTheResultUntouched) {
  const int32_t fine[3] = {10, 20, 10};
  const struct {
    const char *what;
    int32_t counts[3];
    bool null_counts, null_out;
    unsigned flags;
    int status;
  } cases[] = {
      {"null counts", {0, 0, 0}, true, false, 0, TESMORA_BAD_ARGUMENT},
      {"null result", {10, 20, 10}, false, true, 0, TESMORA_BAD_ARGUMENT},
      {"unknown flag", {10, 20, 10}, false, false, 2u, TESMORA_BAD_ARGUMENT},
      {"mid-p with an unknown flag", {10, 20, 10}, false, false, TESMORA_MIDP | 0x80000000u, TESMORA_BAD_ARGUMENT},
      {"negative AA", {-1, 20, 10}, false, false, 0, TESMORA_NEGATIVE_COUNT},
      {"negative AB", {10, INT32_MIN, 10}, false, false, TESMORA_MIDP, TESMORA_NEGATIVE_COUNT},
      {"negative BB", {10, 20, -3}, false, false, 0, TESMORA_NEGATIVE_COUNT},
      {"2^31 individuals", {INT32_MAX, 1, 0}, false, false, 0, TESMORA_SAMPLE_TOO_LARGE},
      {"3 (2^31 - 1)", {INT32_MAX, INT32_MAX, INT32_MAX}, false, false, TESMORA_MIDP, TESMORA_SAMPLE_TOO_LARGE},
  };
  for (const auto &c : cases) {
    tesmora_result r{-7.0, -8.0};
    const int status = tesmora_hwe_test(c.null_counts ? nullptr : c.counts, c.flags, c.null_out ? nullptr : &r);
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_EQ(r.p, -7.0) << c.what;
    EXPECT_EQ(r.neg_log10_p, -8.0) << c.what;
  }
  tesmora_result r;
  EXPECT_EQ(tesmora_hwe_test(fine, TESMORA_MIDP, &r), TESMORA_OK);
}

// Against the exact rational for p and mid-p, with -log10 p beside them, and
// the alleles exchanged giving the same bits.  Returns the relative error.
double check_exact(const Genotypes3 &g, unsigned flags, WorstByRegion *regions = nullptr) {
  const mpq_class exact = tesmora_test::exact_hwe_rational(g, flags != 0);
  const tesmora_result r = hwe(g, flags);
  const double error = tesmora_test::relative_error(tesmora_test::exact_value(r.p), exact);
  EXPECT_LE(error, 1e-12) << show(g, flags) << ": " << r.p << " against " << exact.get_d();
  const double log_exact = neg_log10(exact);
  EXPECT_LE(std::fabs(r.neg_log10_p - log_exact), 1e-12 * std::max(1.0, log_exact)) << show(g, flags);
  if (regions != nullptr) regions->add(-log_exact, error);
  const tesmora_result swapped = hwe({g.bb, g.ab, g.aa}, flags);
  EXPECT_TRUE(same_bits(r.p, swapped.p) && same_bits(r.neg_log10_p, swapped.neg_log10_p)) << show(g, flags);
  return error;
}

TEST(HweTest, EverySampleUpTo40AgainstExactRationals) {
  WorstByRegion regions;
  for (int64_t n = 0; n <= 40; ++n)
    for (int64_t aa = 0; aa <= n; ++aa)
      for (int64_t ab = 0; aa + ab <= n; ++ab)
        for (unsigned flags : {0u, TESMORA_MIDP}) check_exact({aa, ab, n - aa - ab}, flags, &regions);
  regions.print("up to 40 individuals, p and mid-p");
}

// Samples whose two most probable counts are equally probable, P(m) =
// P(m + 2), that is 4ab = (h + 1)(h + 2) at h = m: observed at either mode
// (p = 1, the mid-p 1 - P(m)), and elsewhere (each mode more probable, so
// neither in the tail).  Then larger samples, near and far from equilibrium.
TEST(HweTest, TiesAndLargerSamplesAgainstExactRationals) {
  const Genotypes3 cases[] = {
      {1, 2, 3},    {0, 4, 2},   {2, 0, 4},    // n = 6, modes h = 2 and 4
      {1, 3, 5},    {0, 5, 4},   {2, 1, 6},    // n = 9, modes 3 and 5
      {6, 14, 10},  {5, 16, 9},  {7, 12, 11},  {4, 18, 8}, {13, 0, 17}, {0, 26, 4},  // n = 30, modes 14 and 16
      {7, 19, 15},  {6, 21, 14}, {0, 33, 8},   // n = 41
      {0, 1, 299},  {1, 0, 299}, {150, 0, 150}, {0, 300, 0}, {75, 150, 75}, {40, 180, 80}, {90, 60, 150},
  };
  for (const Genotypes3 &g : cases)
    for (unsigned flags : {0u, TESMORA_MIDP}) check_exact(g, flags);
  // n = 6, nA = 4: h = 0, 2, 4 with P(2) = P(4), so P(0) is the p of
  // (2, 0, 4) and at either mode the mid-p is P(0) + (P(2) + P(4)) / 2 =
  // P(0) + (1 - P(0)) / 2, and p is 1.
  const mpq_class p0 = tesmora_test::exact_hwe_rational({2, 0, 4}, false);
  const mpq_class mid = p0 + (1 - p0) / 2;
  for (const Genotypes3 &mode : {Genotypes3{1, 2, 3}, Genotypes3{0, 4, 2}}) {
    EXPECT_EQ(tesmora_test::exact_hwe_rational(mode, true), mid);
    EXPECT_EQ(hwe(mode, 0).p, 1.0);
    EXPECT_EQ(hwe(mode, 0).neg_log10_p, 0.0);
    EXPECT_NEAR(hwe(mode, TESMORA_MIDP).p, mid.get_d(), 1e-16);
  }
}

// Large samples against the quadruple-precision sum: near equilibrium, in
// far tails (p far below 1e-308), rare alleles, and 2^31 - 1 individuals.
TEST(HweTest, LargeSamplesAgainstQuadruplePrecision) {
  std::vector<Genotypes3> cases = {
      {0, 1, 49998},          {1, 0, 49998},          {12500, 25000, 12500},  {25000, 0, 25000},
      {0, 50000, 0},          {10000, 20000, 19999},  {500, 9000, 40499},     {2500, 5000, 42499},
      {0, 1, 499999},         {124000, 252000, 124000}, {0, 500000, 0},       {250000, 0, 250000},
      {1000, 0, 499000},      {0, 2000, 498000},      {40000, 100000, 360000},
      {0, 1, 2147483646},     {0, INT32_MAX, 0},      {1073741823, 1, 1073741823},
      {536870912, 1073741823, 536870912}, {536870000, 1073743000, 536870647},
      {1, 46340, 2147437306}, {100000, 0, 2147383647},
  };
  // Samples drawn near equilibrium at sizes from 5,000 to 2^31 - 1.
  std::mt19937_64 random(20270102);
  for (int64_t n : {5000, 49999, 500000, 3000000, 100000000, 2147483647})
    for (int i = 0; i < 20; ++i) cases.push_back(tesmora_test::drawn_near_equilibrium(random, n, i));
  WorstByRegion regions;
  for (const Genotypes3 &g : cases)
    for (unsigned flags : {0u, TESMORA_MIDP}) {
      const tesmora_test::QuadP exact = tesmora_test::quad_hwe_p(g, flags != 0);
      const tesmora_result r = hwe(g, flags);
      const double log_exact = -exact.log10_p();
      const double log_error = std::fabs(r.neg_log10_p - log_exact) / std::max(1.0, log_exact);
      EXPECT_LE(log_error, 1e-12) << show(g, flags) << ": " << r.neg_log10_p << " against " << log_exact;
      if (!exact.below(DBL_MIN)) {
        // The double nearest p wherever p is a normal double.
        const double error = tesmora_test::relative_error(r.p, exact);
        EXPECT_LE(error, 1e-12) << show(g, flags) << ": " << r.p << " against " << exact.as_double();
        if (!exact.below(1e-300)) regions.add(-log_exact, error);
      }
      if (exact.below(1e-300)) regions.add(-log_exact, log_error);
      if (exact.below(DBL_MIN)) {
        EXPECT_LE(r.p, DBL_MIN) << show(g, flags);
        EXPECT_GE(r.p, 0.0) << show(g, flags);
      }
    }
  regions.print("5,000 to 2^31 - 1 individuals, p and mid-p");
}

}  // namespace
