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

constexpr double kTwoPi = 6.283185307179586476925286766559;

// C(n, k) for n < kPascalRows, all below 2^53 and so exact in doubles; a
// table's probability C(nAA, x) C(nAB, y) C(nBB, z) / C(N, N1) is then one
// correctly rounded division, since its numerator is at most C(N, N1).
constexpr int kPascalRows = 57;
struct Pascal {
  double c[kPascalRows * (kPascalRows + 1) / 2];
  static constexpr int at(int64_t n, int64_t k) { return static_cast<int>(n * (n + 1) / 2 + k); }
};
constexpr Pascal make_pascal() {
  Pascal p{};
  for (int n = 0; n < kPascalRows; ++n) {
    p.c[Pascal::at(n, 0)] = p.c[Pascal::at(n, n)] = 1.0;
    for (int k = 1; k < n; ++k)
      p.c[Pascal::at(n, k)] = p.c[Pascal::at(n - 1, k - 1)] + p.c[Pascal::at(n - 1, k)];
  }
  return p;
}
constexpr Pascal kPascal = make_pascal();
static_assert(kPascal.c[Pascal::at(56, 28)] == 7648690600760440.0, "C(56, 28) must be exact");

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
    // 1 / (2j + 1): |v| < 0.1, so the terms fall by 100 at each step and
    // the series has converged well before these run out.
    static constexpr double kOdd[] = {1.0 / 3,  1.0 / 5,  1.0 / 7,  1.0 / 9,  1.0 / 11,
                                      1.0 / 13, 1.0 / 15, 1.0 / 17, 1.0 / 19, 1.0 / 21};
    for (double odd : kOdd) {
      term *= v;
      const double next = s + term * odd;
      if (next == s) break;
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
  b.factor = nd / (kTwoPi * xd * rest);
  return b;
}

// P(x, y) to within about an ulp for N < kSmallLogFactorials.  The exponent
// is summed exactly in fixed point (modulo 2^64, and |ln P| < N ln 2 < 2^10
// keeps the true sum within range) plus the entries' small rests, so only
// the exponential's own rounding is left.
double exact_log_probability(const Margins &m, int64_t x, int64_t y) {
  const int64_t z = m.n1 - x - y;
  const int64_t plus[] = {m.nAA, m.nAB, m.nBB, m.n1, m.n2};
  const int64_t minus[] = {m.n, x, y, z, m.nAA - x, m.nAB - y, m.nBB - z};
  uint64_t fixed = 0;
  double rest = 0.0;
  for (int64_t k : plus) {
    fixed += kSmallLogFactorial[k].fixed;
    rest += kSmallLogFactorial[k].rest;
  }
  for (int64_t k : minus) {
    fixed -= kSmallLogFactorial[k].fixed;
    rest -= kSmallLogFactorial[k].rest;
  }
  // As a signed count, then split into a double and the integer it missed.
  const int64_t count = fixed >> 63 ? -static_cast<int64_t>(~fixed + 1) : static_cast<int64_t>(fixed);
  const double head = static_cast<double>(count);
  const int64_t missed = count - static_cast<int64_t>(head);
  // exp(s + c) = exp(s) (1 + c) to far below an ulp, since |c| < 1e-13.
  return exp(head * kLogFactorialUnit) *
         (1.0 + (static_cast<double>(missed) * kLogFactorialUnit + rest));
}

}  // namespace

double probability_near_mode(const Margins &m, int64_t x, int64_t y) {
  if (m.n < kPascalRows) {
    const double *c = kPascal.c;
    return c[Pascal::at(m.nAA, x)] * c[Pascal::at(m.nAB, y)] *
           c[Pascal::at(m.nBB, m.n1 - x - y)] / c[Pascal::at(m.n, m.n1)];
  }
  if (m.n < kSmallLogFactorials) return exact_log_probability(m, x, y);
  // With p = N1 / N, P(x, y) = b(x; nAA) b(y; nAB) b(z; nBB) / b(N1; N): the
  // powers of p and q cancel, since the three counts of each group add up.
  const double p = static_cast<double>(m.n1) / static_cast<double>(m.n);
  const double q = static_cast<double>(m.n2) / static_cast<double>(m.n);
  const LogBinomial aa = log_binomial(x, m.nAA, p, q);
  const LogBinomial ab = log_binomial(y, m.nAB, p, q);
  const LogBinomial bb = log_binomial(m.n1 - x - y, m.nBB, p, q);
  const LogBinomial all = log_binomial(m.n1, m.n, p, q);
  const double exponent = aa.exponent + ab.exponent + bb.exponent - all.exponent;
  return exp(exponent) * sqrt(aa.factor * ab.factor * bb.factor / all.factor);
}

}  // namespace tesmora
