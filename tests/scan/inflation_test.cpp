#include "output/inflation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace tesmora_scan {
namespace {

// The median of the λ values of every P, by sorting them all.
std::string sorted_median_text(std::vector<double> ps) {
  std::vector<double> lambdas;
  for (double p : ps) lambdas.push_back(chi_square_1df_upper_quantile(p) / kChiSquare1dfMedian);
  std::sort(lambdas.begin(), lambdas.end());
  const size_t n = lambdas.size();
  const double median = n % 2 == 1 ? lambdas[n / 2] : (lambdas[n / 2 - 1] + lambdas[n / 2]) / 2;
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", median);
  return text;
}

std::string accumulated_text(const std::vector<double> &ps) {
  InflationFactor lambda;
  for (double p : ps) lambda.add(p);
  return lambda.text();
}

// The P whose λ is `lambda`.
double p_of_lambda(double lambda) { return std::erfc(std::sqrt(lambda * kChiSquare1dfMedian / 2)); }

TEST(ChiSquareQuantile, KnownValuesAndRoundTrip) {
  EXPECT_NEAR(chi_square_1df_upper_quantile(0.5), 0.45493642311957289, 1e-15);
  EXPECT_NEAR(chi_square_1df_upper_quantile(0.05), 3.8414588206941236, 1e-14);
  EXPECT_NEAR(chi_square_1df_upper_quantile(0.01), 6.6348966010212118, 1e-14);
  EXPECT_EQ(chi_square_1df_upper_quantile(1.0), 0.0);
  EXPECT_TRUE(std::isinf(chi_square_1df_upper_quantile(0.0)));
  // From just below 1 to 1e-300 the quantile's upper tail gives back P, to
  // the few ulps of x that the way back (x/2, sqrt, erfc) amplifies x-fold.
  for (double log10_p = -300; log10_p < -1e-9; log10_p += 0.37) {
    const double p = std::pow(10.0, log10_p);
    const double x = chi_square_1df_upper_quantile(p);
    EXPECT_NEAR(std::erfc(std::sqrt(x / 2)) / p, 1.0, 1e-15 * (1 + x)) << "p " << p;
  }
}

TEST(InflationFactor, EqualsTheSortedMedianToThePrintedDigits) {
  std::mt19937_64 random(20261222);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  struct Case {
    const char *what;
    size_t n;
    double power;  // P = U^power: 1 is uniform (λ near 1), above 1 inflated
  };
  const Case cases[] = {
      {"uniform, odd", 10001, 1.0},   {"uniform, even", 10000, 1.0}, {"inflated", 5000, 1.3},
      {"deflated", 4000, 0.7},        {"two", 2, 1.0},               {"one", 1, 1.0},
      {"strong (λ above 100)", 999, 40.0},
      // Past the P values kept as they are: the bins take them as they come.
      {"uniform, binned", 70001, 1.0},    {"strong, binned", 70000, 40.0},
  };
  for (const Case &c : cases) {
    std::vector<double> ps;
    for (size_t i = 0; i < c.n; ++i) ps.push_back(std::pow(uniform(random), c.power));
    EXPECT_EQ(accumulated_text(ps), sorted_median_text(ps)) << c.what;
  }
}

TEST(InflationFactor, MiddleValuesInsideOneBinOrEitherSideOfARoundingEdge) {
  // Many P values with λ in [1.0035, 1.0045): the middle ones are inside
  // the bin, not at its edges.
  std::vector<double> inside;
  for (int i = 0; i < 101; ++i) inside.push_back(p_of_lambda(1.00351 + 0.0000098 * i));
  EXPECT_EQ(accumulated_text(inside), "1.004");
  inside.push_back(p_of_lambda(5.0));
  EXPECT_EQ(accumulated_text(inside), sorted_median_text(inside));

  // The two middle values on either side of 1.0005, each alone in its bin
  // among others: their mean decides.
  const std::vector<double> straddle = {p_of_lambda(0.2), p_of_lambda(1.00049), p_of_lambda(1.00052),
                                        p_of_lambda(3.0)};
  EXPECT_EQ(accumulated_text(straddle), "1.001");
  const std::vector<double> below = {p_of_lambda(0.2), p_of_lambda(1.00041), p_of_lambda(1.00052),
                                     p_of_lambda(3.0)};
  EXPECT_EQ(accumulated_text(below), "1.000");
}

TEST(InflationFactor, TiesZerosAndMissing) {
  EXPECT_EQ(accumulated_text({}), "NA");
  EXPECT_EQ(accumulated_text({NAN, NAN}), "NA");
  EXPECT_EQ(accumulated_text({1.0, 1.0, 1.0, NAN}), "0.000");
  EXPECT_EQ(accumulated_text({0.5, 0.5, 0.5}), "1.000");
  EXPECT_EQ(accumulated_text({0.0, 0.0, 0.5}), "inf");
  InflationFactor lambda;
  lambda.add(0.3);
  lambda.add(NAN);
  EXPECT_EQ(lambda.count(), 1);
}

}  // namespace
}  // namespace tesmora_scan
