// A binomial probability b(x; n, p) is written as
//
//   exp(s(n) - s(x) - s(n-x) - D(x, np) - D(n-x, nq)) sqrt(n / (2 pi x (n-x))),
//
// where s is the remainder of Stirling's formula and D(x, M) = x ln(x/M) + M - x
// the deviance, both small near the mode and each computed without
// cancellation; the exponential's argument is then small and carries its
// absolute error into the result as relative error.  A hypergeometric
// probability is a quotient of three binomial ones at p = draws / total, and
// a table's probability the product of two hypergeometric ones: its group-1
// AA count among all, then its AB count among the AB and BB individuals.
#include "saddle_point.h"

#include <math.h>

#include "small_log_factorials.h"

namespace tesmora {
namespace {

// ln(k!) - ((k + 1/2) ln k - k + ln(2 pi) / 2) for k >= 1.
double stirling_remainder(int64_t k) {
  if (k < kSmallLogFactorials) return kSmallLogFactorial[k].stirling_remainder;
  // 1/(12k) - 1/(360k^3) + 1/(1260k^5); the next term is below 1e-19 here.
  const double inv = 1.0 / static_cast<double>(k), inv2 = inv * inv;
  return (1.0 / 12 - (1.0 / 360 - inv2 / 1260) * inv2) * inv;
}

// x ln(x / M) + M - x, by its series in v = (x - M) / (x + M) when x is near M.
double deviance(double x, double mean) {
  if (fabs(x - mean) < 0.1 * (x + mean)) {
    double v = (x - mean) / (x + mean);
    double s = (x - mean) * v;
    double term = 2 * x * v;
    v *= v;
    for (int j = 1; j < 1000; ++j) {
      term *= v;
      const double next = s + term / (2 * j + 1);
      if (next == s) return next;
      s = next;
    }
    return s;
  }
  return x * log(x / mean) + mean - x;
}

// ln b(x; n, p) as exponent + ln(sqrt_factor) / 2, the two kept apart so that
// the exponents of several probabilities add without rounding the factors.
struct LogBinomial {
  double exponent = 0.0;
  double factor = 1.0;  // n / (2 pi x (n - x)), or 1 at the ends
};

LogBinomial log_binomial(int64_t x, int64_t n, double p, double q) {
  LogBinomial b;
  const double nd = static_cast<double>(n);
  if (x == 0) {
    if (n > 0) b.exponent = p < 0.1 ? -deviance(nd, nd * q) - nd * p : nd * log(q);
    return b;
  }
  if (x == n) {
    b.exponent = q < 0.1 ? -deviance(nd, nd * p) - nd * q : nd * log(p);
    return b;
  }
  const double xd = static_cast<double>(x), rest = static_cast<double>(n - x);
  b.exponent = stirling_remainder(n) - stirling_remainder(x) - stirling_remainder(n - x) -
               deviance(xd, nd * p) - deviance(rest, nd * q);
  b.factor = nd / (2 * M_PI * xd * rest);
  return b;
}

// ln h(x; successes, failures, draws), accumulated into exponent and factor.
void add_log_hypergeometric(int64_t x, int64_t successes, int64_t failures, int64_t draws,
                            double &exponent, double &factor) {
  const int64_t total = successes + failures;
  if (draws == 0 || draws == total) return;  // x is fixed: probability 1
  const double p = static_cast<double>(draws) / static_cast<double>(total);
  const double q = static_cast<double>(total - draws) / static_cast<double>(total);
  const LogBinomial a = log_binomial(x, successes, p, q);
  const LogBinomial b = log_binomial(draws - x, failures, p, q);
  const LogBinomial c = log_binomial(draws, total, p, q);
  exponent += a.exponent + b.exponent - c.exponent;
  factor *= a.factor * b.factor / c.factor;
}

}  // namespace

double probability_near_mode(const Margins &m, int64_t x, int64_t y) {
  double exponent = 0.0, factor = 1.0;
  add_log_hypergeometric(x, m.nAA, m.nAB + m.nBB, m.n1, exponent, factor);
  add_log_hypergeometric(y, m.nAB, m.nBB, m.n1 - x, exponent, factor);
  return exp(exponent) * sqrt(factor);
}

}  // namespace tesmora
