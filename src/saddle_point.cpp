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
#include "wide_arithmetic.h"

namespace tesmora {
namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

// The deviance's series serves |v| <= 1/100, v = (x - M) / (x + M): its
// rest's rounding is then below 2^-60 of the deviance.  A far tail's
// probability is e^-D with D in the hundreds, so D must be right to far more
// than a double's 53 bits: held to |v| <= 1/2, the rest reaches a quarter of
// D and its rounding alone puts 1e-13 on p.  Beyond, the direct form loses
// at most 7 of its 106 bits to cancellation.
constexpr double kSeriesReach = 0.01;

// ln b(x; n, p) as exponent + ln(factor) / 2, the two kept apart so that
// the exponents of several probabilities add without rounding the factors.
struct LogBinomial {
  Wide exponent = {0.0, 0.0};
  double factor = 1.0;  // n / (2 pi x (n - x)), or 1 at the ends
};

// p + q = 1 exactly, q carried to 106 bits.
LogBinomial log_binomial(int64_t x, int64_t n, double p, Wide q) {
  LogBinomial b;
  if (n == 0) return b;
  const double nd = static_cast<double>(n);
  const Wide np = exact_product(nd, p), nq = times(nd, q);
  if (x == 0) {
    b.exponent = -np - deviance(nd, nq, kSeriesReach);
    return b;
  }
  if (x == n) {
    b.exponent = -deviance(nd, np, kSeriesReach) - nq;
    return b;
  }
  const double xd = static_cast<double>(x), rest = static_cast<double>(n - x);
  b.exponent = wide(stirling_remainder(n) - stirling_remainder(x) - stirling_remainder(n - x)) -
               deviance(xd, np, kSeriesReach) - deviance(rest, nq, kSeriesReach);
  b.factor = nd / (kTwoPi * xd * rest);
  return b;
}

// The share of group 1, and one minus it exactly.
struct GroupShare {
  double p;
  Wide q;
};
GroupShare group_share(const Margins &m) {
  const double p = static_cast<double>(m.n1) / static_cast<double>(m.n);
  return {p, exact_sum(1.0, -p)};
}

// exp(e) * factor as mantissa * 2^exponent: e = k ln 2 + r with |r| <= ln 2 / 2,
// ln 2 in two parts so that r keeps the accuracy of e.  No exponent is out
// of reach: the far tails of the largest samples lie near e^-2.4e9, and a
// unit clamped there would be too large by as many orders.
constexpr double kInverseLn2 = 1.4426950408889634;
// k ln 2 with the 32-bit part of ln 2 is exact while |k| < 2^21; beyond, k
// times ln 2 is formed to about 106 bits.
constexpr double kExactReductionLimit = 0x1p20;
constexpr Wide kLn2 = {0x1.62e42fefa39efp-1, 0x1.abc9e3b39803fp-56};

ScaledValue scaled_exp(Wide e, double factor) {
  const double k = floor(e.hi * kInverseLn2 + 0.5);
  if (fabs(k) < kExactReductionLimit) {
    const double r = (e.hi - k * kLn2High) - k * kLn2Low;
    return {exp(r) * (factor * (1.0 + e.lo)), static_cast<int64_t>(k)};
  }
  const Wide r = e - times(k, kLn2);
  return {exp(r.hi) * (factor * (1.0 + r.lo)), static_cast<int64_t>(k)};
}

// exp(sum of ln(plus[i]!) - sum of ln(minus[j]!)) to within about an ulp,
// for counts below kSmallLogFactorials.  The exponent is summed exactly in
// fixed point (modulo 2^64, and |ln P| < N ln 2 < 2^13 keeps the true sum
// within range) plus the entries' small rests, so only the exponential's own
// rounding is left.
template <int kPlus, int kMinus>
ScaledValue exact_factorial_ratio(const int64_t (&plus)[kPlus], const int64_t (&minus)[kMinus]) {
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
  // exp(s + c) = exp(s) (1 + c) to far below an ulp, since |c| < 1e-11.
  const double correction = 1.0 + (static_cast<double>(missed) * kLogFactorialUnit + rest);
  return scaled_exp(wide(head * kLogFactorialUnit), correction);
}

}  // namespace

ScaledValue scaled_probability(const Margins &m, int64_t x, int64_t y) {
  if (m.n < kSmallLogFactorials) {
    const int64_t z = m.n1 - x - y;
    return exact_factorial_ratio({m.nAA, m.nAB, m.nBB, m.n1, m.n2},
                                 {m.n, x, y, z, m.nAA - x, m.nAB - y, m.nBB - z});
  }
  // With p = N1 / N, P(x, y) = b(x; nAA) b(y; nAB) b(z; nBB) / b(N1; N): the
  // powers of p and q cancel, since the three counts of each group add up,
  // and they do for any p that q complements exactly.
  const GroupShare share = group_share(m);
  const LogBinomial aa = log_binomial(x, m.nAA, share.p, share.q);
  const LogBinomial ab = log_binomial(y, m.nAB, share.p, share.q);
  const LogBinomial bb = log_binomial(m.n1 - x - y, m.nBB, share.p, share.q);
  const LogBinomial all = log_binomial(m.n1, m.n, share.p, share.q);
  const Wide exponent = aa.exponent + ab.exponent + bb.exponent - all.exponent;
  return scaled_exp(exponent, sqrt(aa.factor * ab.factor * bb.factor / all.factor));
}

ScaledValue scaled_row_probability(const Margins &m, int64_t x) {
  const int64_t pool = m.nAB + m.nBB, rest = m.n1 - x;
  if (m.n < kSmallLogFactorials)
    return exact_factorial_ratio({m.nAA, pool, m.n1, m.n2}, {m.n, x, m.nAA - x, rest, pool - rest});
  // b(x; nAA) b(N1 - x; nAB + nBB) / b(N1; N) at p = N1 / N.
  const GroupShare share = group_share(m);
  const LogBinomial aa = log_binomial(x, m.nAA, share.p, share.q);
  const LogBinomial others = log_binomial(rest, pool, share.p, share.q);
  const LogBinomial all = log_binomial(m.n1, m.n, share.p, share.q);
  const Wide exponent = aa.exponent + others.exponent - all.exponent;
  return scaled_exp(exponent, sqrt(aa.factor * others.factor / all.factor));
}

}  // namespace tesmora
