// Arithmetic to about 106 bits for the exponents of far tails, whose size
// would otherwise round away their last digits: unevaluated sums of two
// doubles, the logarithm and the deviance formed in them, and the remainder
// of Stirling's formula.  The exact products and sums rely on each operation
// being rounded once, which the core's flags ensure (no fused multiply-adds).
// The functions are static: each source that includes this compiles its own
// copy, specialised to its own constants (the deviance's series reach).
#ifndef TESMORA_WIDE_ARITHMETIC_H
#define TESMORA_WIDE_ARITHMETIC_H

#include <math.h>
#include <stdint.h>

#include "small_log_factorials.h"

namespace tesmora {

// A value as an unevaluated sum hi + lo with |lo| <= ulp(hi) / 2.
struct Wide {
  double hi, lo;
};

static Wide exact_sum(double a, double b) {
  const double s = a + b, v = s - a;
  return {s, (a - (s - v)) + (b - v)};
}
static Wide exact_product(double a, double b) {
  // Dekker's product: each factor split into two halves of 26 bits.
  constexpr double kSplit = 134217729.0;  // 2^27 + 1
  const double p = a * b;
  const double ca = kSplit * a, a_hi = ca - (ca - a), a_lo = a - a_hi;
  const double cb = kSplit * b, b_hi = cb - (cb - b), b_lo = b - b_hi;
  return {p, ((a_hi * b_hi - p) + a_hi * b_lo + a_lo * b_hi) + a_lo * b_lo};
}
static Wide operator+(Wide a, Wide b) {
  const Wide s = exact_sum(a.hi, b.hi);
  return exact_sum(s.hi, s.lo + (a.lo + b.lo));
}
static Wide operator-(Wide a) { return {-a.hi, -a.lo}; }
static Wide operator-(Wide a, Wide b) { return a + -b; }
static Wide wide(double a) { return {a, 0.0}; }
static Wide times(double a, Wide b) {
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
static double odd_series(double v) {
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
static Wide wide_log(double r) {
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

// The deviance x ln(x / M) + M - x, small near x = M, and D(0, M) = M.  Where
// |v| <= series_reach, v = (x - M) / (x + M), by its series
//   (x - M) v + 2x (v^3 / 3 + v^5 / 5 + ...),
// whose leading term is formed to about 106 bits and whose rest, at most
// |v| / 3 of it, in plain double; beyond, the direct form, with its
// logarithm to about 106 bits.  How far the series may reach is each
// caller's trade between the rest's rounding and the direct form's
// cancellation.
static Wide deviance(double x, Wide mean, double series_reach) {
  if (x == 0.0) return mean;
  const Wide d = wide(x) - mean, t = wide(x) + mean;
  if (fabs(d.hi) <= series_reach * t.hi) {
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

// ln(k!) - ((k + 1/2) ln k - k + ln(2 pi) / 2) for k >= 1, and 0 for k = 0.
static double stirling_remainder(int64_t k) {
  if (k < kSmallLogFactorials) return kSmallLogFactorial[k].stirling_remainder;
  // 1/(12k) - 1/(360k^3) + 1/(1260k^5); the next term is below 1e-19 here.
  const double inv = 1.0 / static_cast<double>(k), inv2 = inv * inv;
  return (1.0 / 12 - (1.0 / 360 - inv2 / 1260) * inv2) * inv;
}

}  // namespace tesmora

#endif
