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

// ln(k!) - ((k + 1/2) ln k - k + ln(2 pi) / 2) for k >= 1.
double stirling_remainder(int64_t k) {
  if (k < kSmallLogFactorials) return kSmallLogFactorial[k].stirling_remainder;
  // 1/(12k) - 1/(360k^3) + 1/(1260k^5); the next term is below 1e-19 here.
  const double inv = 1.0 / static_cast<double>(k), inv2 = inv * inv;
  return (1.0 / 12 - (1.0 / 360 - inv2 / 1260) * inv2) * inv;
}

// A value as an unevaluated sum hi + lo with |lo| <= ulp(hi) / 2: about 106
// bits, for the exponents of far tails, whose size would otherwise round
// away their last digits.  The exact products and sums below rely on each
// operation being rounded once (no fused multiply-adds).
struct Wide {
  double hi, lo;
};

Wide exact_sum(double a, double b) {
  const double s = a + b, v = s - a;
  return {s, (a - (s - v)) + (b - v)};
}
Wide exact_product(double a, double b) {
  // Dekker's product: each factor split into two halves of 26 bits.
  constexpr double kSplit = 134217729.0;  // 2^27 + 1
  const double p = a * b;
  const double ca = kSplit * a, a_hi = ca - (ca - a), a_lo = a - a_hi;
  const double cb = kSplit * b, b_hi = cb - (cb - b), b_lo = b - b_hi;
  return {p, ((a_hi * b_hi - p) + a_hi * b_lo + a_lo * b_hi) + a_lo * b_lo};
}
Wide operator+(Wide a, Wide b) {
  const Wide s = exact_sum(a.hi, b.hi);
  return exact_sum(s.hi, s.lo + (a.lo + b.lo));
}
Wide operator-(Wide a) { return {-a.hi, -a.lo}; }
Wide operator-(Wide a, Wide b) { return a + -b; }
Wide wide(double a) { return {a, 0.0}; }
Wide times(double a, Wide b) {
  const Wide p = exact_product(a, b.hi);
  return exact_sum(p.hi, p.lo + a * b.lo);
}

// 1 / (2j + 1), j = 1, 2, ...: the odd series of atanh.
constexpr double kOdd[] = {1.0 / 3,  1.0 / 5,  1.0 / 7,  1.0 / 9,  1.0 / 11, 1.0 / 13, 1.0 / 15,
                           1.0 / 17, 1.0 / 19, 1.0 / 21, 1.0 / 23, 1.0 / 25, 1.0 / 27, 1.0 / 29,
                           1.0 / 31, 1.0 / 33, 1.0 / 35, 1.0 / 37, 1.0 / 39, 1.0 / 41, 1.0 / 43,
                           1.0 / 45, 1.0 / 47, 1.0 / 49, 1.0 / 51, 1.0 / 53, 1.0 / 55};

// v^3 / 3 + v^5 / 5 + ... for |v| <= 1/2, to an ulp or so of the sum: the
// terms fall at least fourfold, so 27 of them reach below an ulp.
double odd_series(double v) {
  const double w = v * v;
  double power = v * w, series = 0.0;
  for (double odd : kOdd) {
    const double next = series + power * odd;
    if (next == series) break;
    series = next;
    power *= w;
  }
  return series;
}

// ln 2 in two parts, the first with 32 significant bits, so k times it is
// exact for |k| < 2^21.
constexpr double kLn2High = 0x1.62e42feep-1;
constexpr double kLn2Low = 0x1.a39ef35793c76p-33;

// ln r for a positive normal r to about 106 bits: r = 2^k f with f within
// a factor sqrt 2 of 1, and ln f = 2 atanh(u), u = (f - 1) / (f + 1), |u| <
// 0.18, whose leading 2u is formed to 106 bits and whose rest, under a
// hundredth of it, to an ulp of itself.
Wide wide_log(double r) {
  int k;
  double f = frexp(r, &k);  // f in [1/2, 1)
  if (f < 0.70710678118654752) {
    f *= 2;
    --k;
  }
  const double d = f - 1.0;  // exact: f is within a factor 2 of 1
  const Wide t = exact_sum(f, 1.0);
  const double inverse = 1.0 / t.hi;
  const double u = d * inverse;
  const Wide back = times(u, t);
  const double u_lo = ((d - back.hi) - back.lo) * inverse;
  const double kd = static_cast<double>(k);
  return exact_sum(kd * kLn2High, 2 * u) + wide(kd * kLn2Low) + wide(2 * u_lo) + wide(2 * odd_series(u));
}

// x ln(x / M) + M - x.  Near M, for |v| <= 1/100 with v = (x - M) / (x + M),
// by its series
//   (x - M) v + 2x (v^3 / 3 + v^5 / 5 + ...),
// whose leading term is formed to about 106 bits and whose rest, at most
// |v| / 3 of it, in plain double: its rounding is then below 2^-60 of the
// deviance.  A far tail's probability is e^-D with D in the hundreds, so D
// must be right to far more than a double's 53 bits: held to |v| <= 1/2, the
// rest reaches a quarter of D and its rounding alone puts 1e-13 on p.
// Beyond, the direct form, with its logarithm to about 106 bits, loses at
// most 7 of them to cancellation.
constexpr double kSeriesReach = 0.01;

Wide deviance(double x, Wide mean) {
  const Wide d = wide(x) - mean, t = wide(x) + mean;
  if (fabs(d.hi) <= kSeriesReach * t.hi) {
    // v to within an ulp or two from one division, and its residual to
    // about 106 bits whatever v's own rounding.
    const double inverse = 1.0 / t.hi;
    const double v = d.hi * inverse;
    const Wide back = times(v, t);  // v t, to be compared with d
    const double v_lo = ((d.hi - back.hi) - back.lo + d.lo) * inverse;
    const Wide lead = exact_product(d.hi, v);
    const Wide leading = exact_sum(lead.hi, lead.lo + (d.hi * v_lo + d.lo * v));
    return leading + wide(2 * x * odd_series(v));
  }
  // ln(x / M) from the rounded quotient r and its exact residual x - r M,
  // to about 106 bits; then x times it, and M - x, to 106 bits.
  const double r = x / mean.hi;
  const Wide back = exact_product(r, mean.hi);
  const double residual = ((x - back.hi) - back.lo) - r * mean.lo;
  const Wide ln = wide_log(r) + wide(residual / (r * mean.hi));
  return times(x, ln) + exact_sum(mean.hi, -x) + wide(mean.lo);
}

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
    b.exponent = -np - deviance(nd, nq);
    return b;
  }
  if (x == n) {
    b.exponent = -deviance(nd, np) - nq;
    return b;
  }
  const double xd = static_cast<double>(x), rest = static_cast<double>(n - x);
  b.exponent = wide(stirling_remainder(n) - stirling_remainder(x) - stirling_remainder(n - x)) -
               deviance(xd, np) - deviance(rest, nq);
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
