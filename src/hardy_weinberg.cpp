// The exact Hardy-Weinberg test of one group's genotype counts.
//
// With n individuals and nA copies of allele A, nB = 2n - nA of allele B
// (alleles exchanged, where needed, so that nA <= nB), the heterozygote count
// h of a sample in Hardy-Weinberg proportions has, given n and nA,
//
//   P(h) = n! nA! nB! 2^h / ((2n)! a! h! b!),   a = (nA - h) / 2, b = (nB - h) / 2,
//
// for h = nA mod 2, ..., nA in steps of two.  Neighbours relate by the exact
// rational ratio
//
//   r(h) = P(h + 2) / P(h) = 4ab / ((h + 1)(h + 2)),
//
// which falls strictly as h grows (a and b fall, h rises).  So the sequence is
// strictly log-concave: one most probable h (or two equal neighbours), and on
// each side of it the probabilities fall strictly.  The p-value is the mass of
// every h with P(h) <= P(h_obs): the observed side's tail from h_obs outward,
// and on the other side the tail from the first h not more probable than
// h_obs.  Each tail is walked outward from its first term by the ratios,
// stopped where the rest is provably negligible, which takes O(sqrt N) steps;
// the first terms come from ln P(h) to about 100 bits, so no walk crosses the
// bulk of the distribution to reach a far tail.
#include <math.h>
#include <stdint.h>

#include "margins.h"
#include "portability.h"
#include "small_log_factorials.h"
#include "tail_sums.h"
#include "tesmora.h"
#include "wide_arithmetic.h"

namespace {

using tesmora::kSmallLogFactorial;
using tesmora::kSmallLogFactorials;
using tesmora::deviance;
using tesmora::exact_product;
using tesmora::exact_sum;
using tesmora::kLn2High;
using tesmora::kLn2Low;
using tesmora::ScaledValue;
using tesmora::stirling_remainder;
using tesmora::times;
using tesmora::wide;
using tesmora::Wide;

using tesmora::int128;

constexpr int64_t kLargestSample = INT32_MAX;

// a / d for a double d, to about 106 bits.
Wide divided(Wide a, double d) {
  const double q = a.hi / d;
  const Wide back = exact_product(q, d);
  return exact_sum(q, (((a.hi - back.hi) - back.lo) + a.lo) / d);
}

constexpr double kLnTwoPi = 1.8378770664093454836;
constexpr double kLog10Of2 = 0.30102999566398119521;

// The deviance x ln(x / M) + M - x, small near x = M.  Within 22 % of M
// (|v| <= 0.1) by its series in v = (x - M) / (x + M),
// (x - M) v + 2x (v^3/3 + ...), whose leading term is formed to 106 bits and
// whose rest, under v / 3 of the whole, to an ulp of itself; beyond,
// directly, the logarithm to 106 bits, where the two parts of the
// difference are at most some ten times the deviance.  (The series out to
// |v| = 1/2 would leave the rest a third of the whole, its rounding some
// 1e-16 of the deviance: 3e-14 in ln P at deviances of 10^4.)
constexpr double kSeriesReach = 0.1;

// Shifts that take a value wholly below (or above) any double's range are
// clamped to this, which ldexp takes as an int and still rounds to 0.
constexpr int64_t kShiftReach = 1 << 20;
double scaled_to_double(double mantissa, int64_t exponent) {
  const int64_t e = exponent < -kShiftReach ? -kShiftReach : exponent > kShiftReach ? kShiftReach : exponent;
  return ldexp(mantissa, static_cast<int>(e));
}

// exp(e) as mantissa * 2^exponent, e = k ln 2 + r, |r| <= ln 2 / 2; e.lo
// enters as the factor 1 + e.lo.  Beyond |k| = 2^21, k ln 2 is rounded to
// about 2^-22 of a unit, which moves -log10 of a value near 2^-(2^21) by
// far less than 1e-12 of itself.
ScaledValue scaled_exp(Wide e) {
  constexpr double kInverseLn2 = 1.4426950408889634;
  const double k = floor(e.hi * kInverseLn2 + 0.5);
  const double r = (e.hi - k * kLn2High) - k * kLn2Low;
  return {exp(r) * (1.0 + e.lo), static_cast<int64_t>(k)};
}

// One group's genotypes, alleles oriented so that nA <= nB.
struct Genotypes {
  int64_t n, nA, nB;
  int64_t homozygotes_a(int64_t h) const { return (nA - h) / 2; }
  int64_t homozygotes_b(int64_t h) const { return (nB - h) / 2; }
  int64_t h_min() const { return nA & 1; }

  // r(h) = P(h + 2) / P(h) and P(h - 2) / P(h), to a few ulps.
  double ratio_up(int64_t h) const {
    return (4.0 * static_cast<double>(homozygotes_a(h)) * static_cast<double>(homozygotes_b(h))) /
           (static_cast<double>(h + 1) * static_cast<double>(h + 2));
  }
  double ratio_down(int64_t h) const {
    return (static_cast<double>(h) * static_cast<double>(h - 1)) /
           (4.0 * static_cast<double>(homozygotes_a(h) + 1) * static_cast<double>(homozygotes_b(h) + 1));
  }
  // Whether P(h + 2) > P(h), and P(h + 2) == P(h), in integers.
  bool rises_after(int64_t h) const {
    return int128{4} * homozygotes_a(h) * homozygotes_b(h) > int128{h + 1} * (h + 2);
  }
  bool level_after(int64_t h) const {
    return int128{4} * homozygotes_a(h) * homozygotes_b(h) == int128{h + 1} * (h + 2);
  }
};

// ln P(h) to about 100 bits near the mode and to about 100 bits of itself
// far out.  Under 4,096 individuals every factorial is in the table of
// ln(k!), whose entries add exactly in fixed point; beyond, the saddle-point
// form: P(h) is the multinomial probability of (a, h, b) at (p^2, 2pq, q^2)
// over the binomial probability of nA at p, any p, and at p = nA / 2n the
// binomial's deviance vanishes, leaving
//
//   ln P = S - D(a, nA^2/4n) - D(h, nA nB/2n) - D(b, nB^2/4n)
//          + ln(nA nB / (2 a h b)) / 2 + (2 - k) ln(2 pi) / 2,
//
// S the Stirling remainders (s(n) + s(nA) + s(nB) - s(2n) - s(a) - s(h) -
// s(b)), the product and k over the nonzero counts among a, h, b.
class LogProbability {
 public:
  explicit LogProbability(const Genotypes &g) : g_(g), small_(2 * g.n < kSmallLogFactorials) {
    if (small_) {
      base_fixed_ = kSmallLogFactorial[g.n].fixed + kSmallLogFactorial[g.nA].fixed +
                    kSmallLogFactorial[g.nB].fixed - kSmallLogFactorial[2 * g.n].fixed;
      base_rest_ = (kSmallLogFactorial[g.n].rest + kSmallLogFactorial[g.nA].rest +
                    kSmallLogFactorial[g.nB].rest) - kSmallLogFactorial[2 * g.n].rest;
      return;
    }
    const double n = static_cast<double>(g.n), nA = static_cast<double>(g.nA),
                 nB = static_cast<double>(g.nB);
    mean_a_ = divided(exact_product(nA, nA), 4 * n);
    mean_h_ = divided(exact_product(nA, nB), 2 * n);
    mean_b_ = divided(exact_product(nB, nB), 4 * n);
    base_remainder_ = (stirling_remainder(g.n) + stirling_remainder(g.nA) + stirling_remainder(g.nB)) -
                      stirling_remainder(2 * g.n);
    half_alleles_ = 0.5 * nA * nB;
  }

  Wide operator()(int64_t h) const {
    const int64_t a = g_.homozygotes_a(h), b = g_.homozygotes_b(h);
    if (small_) {
      // ln 2 is ln(2!): h ln 2 is h times its fixed part, exact modulo 2^64
      // like the sums (|ln P| < 2^13 keeps the true value in range), plus h
      // times its rest.
      const tesmora::LogFactorialPair &two = kSmallLogFactorial[2];
      const uint64_t fixed = base_fixed_ + static_cast<uint64_t>(h) * two.fixed -
                             kSmallLogFactorial[a].fixed - kSmallLogFactorial[h].fixed -
                             kSmallLogFactorial[b].fixed;
      const double rest = base_rest_ + static_cast<double>(h) * two.rest -
                          kSmallLogFactorial[a].rest - kSmallLogFactorial[h].rest -
                          kSmallLogFactorial[b].rest;
      const int64_t count = static_cast<int64_t>(fixed);
      const double head = static_cast<double>(count);
      const int64_t missed = count - static_cast<int64_t>(head);
      return exact_sum(head * tesmora::kLogFactorialUnit,
                       static_cast<double>(missed) * tesmora::kLogFactorialUnit + rest);
    }
    const double ad = static_cast<double>(a), hd = static_cast<double>(h), bd = static_cast<double>(b);
    const Wide d = deviance(ad, mean_a_, kSeriesReach) + deviance(hd, mean_h_, kSeriesReach) +
                   deviance(bd, mean_b_, kSeriesReach);
    double product = half_alleles_;
    int nonzero = 0;
    const double counts[] = {ad, hd, bd};
    for (double count : counts)
      if (count > 0) {
        product /= count;
        ++nonzero;
      }
    const double rest = (base_remainder_ - stirling_remainder(a) - stirling_remainder(h) - stirling_remainder(b)) +
                        0.5 * log(product) + 0.5 * (2 - nonzero) * kLnTwoPi;
    return wide(rest) - d;
  }

 private:
  const Genotypes &g_;
  bool small_;
  uint64_t base_fixed_ = 0;
  double base_rest_ = 0.0;
  Wide mean_a_{}, mean_h_{}, mean_b_{};
  double base_remainder_ = 0.0, half_alleles_ = 0.0;
};

// Logarithms of probabilities closer than this are compared exactly; it is
// many times the error of LogProbability anywhere.
constexpr double kCloseLogs = 1e-9;

// Two-sided ties need the exact order of P(h1) and P(h2), h1 < h2, d =
// (h2 - h1) / 2 steps apart.  Their ratio is the product of d ratios r:
//
//   P(h2) / P(h1) = X / Y,  X = 4^d [a1]_d [b1]_d,  Y = (h1 + 1)(h1 + 2) ... h2,
//
// [k]_d = k (k - 1) ... (k - d + 1), a1 and b1 those of h1: an identity in
// integers.  Up to kExactSteps steps X and Y are multiplied out in fixed
// arrays and compared.  Beyond, they cannot be equal: Y, a product of 2d
// consecutive integers below 2^31, holds at most 2d + 30 factors of two,
// and X, with 4^d and two products of d consecutive integers (each divisible
// by d!, so holding at least d - log2(d) - 1 twos), at least 4d - 2 log2(d)
// - 2, which exceeds 2d + 30 for every d > 20.  There the order is that of
// the logarithms.
constexpr int64_t kExactSteps = 64;

// A non-negative integer in base 2^32, up to kLimbs limbs (2d factors below
// 2^32 and 4^d: at most 66 d bits).
constexpr int kLimbs = 2 * kExactSteps * 33 / 32 + 2;
struct BigInteger {
  uint32_t limb[kLimbs];
  int size;

  explicit BigInteger(uint64_t v) : limb{}, size(0) {
    while (v != 0) {
      limb[size++] = static_cast<uint32_t>(v);
      v >>= 32;
    }
  }
  void multiply(uint32_t factor) {
    uint64_t carry = 0;
    for (int i = 0; i < size; ++i) {
      const uint64_t t = uint64_t{limb[i]} * factor + carry;
      limb[i] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    if (carry != 0) limb[size++] = static_cast<uint32_t>(carry);
  }
};

int compare(const BigInteger &x, const BigInteger &y) {
  if (x.size != y.size) return x.size < y.size ? -1 : 1;
  for (int i = x.size - 1; i >= 0; --i)
    if (x.limb[i] != y.limb[i]) return x.limb[i] < y.limb[i] ? -1 : 1;
  return 0;
}

// The sign of P(h2) - P(h1) for h1 < h2, d <= kExactSteps steps apart.
int exact_order(const Genotypes &g, int64_t h1, int64_t h2) {
  const int64_t d = (h2 - h1) / 2, a1 = g.homozygotes_a(h1), b1 = g.homozygotes_b(h1);
  BigInteger x(1), y(1);
  for (int64_t i = 0; i < d; ++i) {
    x.multiply(4);
    x.multiply(static_cast<uint32_t>(a1 - i));
    x.multiply(static_cast<uint32_t>(b1 - i));
  }
  for (int64_t j = h1 + 1; j <= h2; ++j) y.multiply(static_cast<uint32_t>(j));
  return compare(x, y);
}

// The sign of P(h) - P(h_obs), from logarithms where they are far apart and
// exactly where they are close.
int order_against_observed(const Genotypes &g, int64_t h, Wide log_p, int64_t h_obs, Wide log_obs) {
  const Wide difference = log_p - log_obs;
  const double gap = difference.hi + difference.lo;
  if (h == h_obs) return 0;
  if (fabs(gap) > kCloseLogs) return gap > 0 ? 1 : -1;
  // Beyond kExactSteps the two are never equal; the logarithms order them.
  if ((h > h_obs ? h - h_obs : h_obs - h) > 2 * kExactSteps) return gap > 0 ? 1 : -1;
  return h > h_obs ? exact_order(g, h_obs, h) : -exact_order(g, h, h_obs);
}

// The first step t >= 1 outward from the mode `start` (h = start + step * t,
// step = +2 or -2, the probabilities falling strictly with t) at which P(h) <=
// P(h_obs), or 0 when there is none in [1, last].  Newton's method on the
// concave ln P(h(t)): from a point above the target, the tangent's step
// lands at or past it; from a point past it, the step back by the tangent
// at the previous point stays at or past it; so after the first step the
// iterates approach from beyond, and brackets keep every step inside.
struct Boundary {
  int64_t t;        // 0: the other side has no tail
  Wide log_p;       // ln P at the boundary
  bool tied;        // P(boundary) == P(h_obs)
};

Boundary other_side(const Genotypes &g, const LogProbability &log_probability, int64_t start, int step,
                    int64_t last, int64_t h_obs, Wide log_obs, int64_t guess) {
  auto at = [&](int64_t t) { return start + step * t; };
  auto outward_ratio = [&](int64_t t) {  // P(h(t + 1)) / P(h(t))
    return step > 0 ? g.ratio_up(at(t)) : g.ratio_down(at(t));
  };
  auto order = [&](int64_t t, Wide &log_p) {
    log_p = log_probability(at(t));
    return order_against_observed(g, at(t), log_p, h_obs, log_obs);
  };
  Wide log_last;
  if (order(last, log_last) > 0) return {0, {0.0, 0.0}, false};
  // above: P(h(above)) > P_obs; beyond: P(h(beyond)) <= P_obs.
  int64_t above = 0, beyond = last;
  Wide log_beyond = log_last;
  int64_t t = guess < 1 ? 1 : guess > last ? last : guess;
  // A step that would leave the bracket bisects it.  From beyond the target
  // the steps are Newton's on a concave function, which close in on it
  // within a few; a guard turns to bisection after 64 all the same.
  for (int iteration = 0; beyond - above > 1; ++iteration) {
    if (iteration >= 64) t = above + (beyond - above) / 2;
    if (t <= above || t >= beyond) t = above + (beyond - above) / 2;
    Wide log_p;
    const int sign = order(t, log_p);
    const Wide gap = log_p - log_obs;
    const double f = gap.hi + gap.lo;
    int64_t next;
    if (sign > 0) {
      above = t;
      const double slope = -log(outward_ratio(t));  // > 0
      const double steps = ceil(f / slope);
      next = steps < static_cast<double>(beyond - t) ? t + static_cast<int64_t>(steps < 1 ? 1 : steps) : beyond;
    } else {
      beyond = t;
      log_beyond = log_p;
      const double slope = -log(outward_ratio(t - 1));
      const double steps = floor(-f / slope);
      next = steps < static_cast<double>(t - above) ? t - static_cast<int64_t>(steps) : above;
      if (next == t) {
        // The tangent leaves no whole step: t - 1 is above, by the margin
        // of the slope, unless the logarithms are too close to say.
        if (t - 1 == above) break;
        next = t - 1;
      }
    }
    t = next;
  }
  const int sign = order_against_observed(g, at(beyond), log_beyond, h_obs, log_obs);
  return {beyond, log_beyond, sign == 0};
}

// The tail from h outward (step = +2 or -2, away from the mode) with P(h) =
// exp(log_first): its first term weighted by `first_weight`, as mantissa *
// 2^exponent.  The ratios fall as the walk goes on, so once a term t with
// the next ratio r satisfies t / (1 - r) < kRest * sum, all that is left is
// below that.  Each term is taken afresh from ln P every kRefresh steps, so
// the ratios' rounding does not build up over long walks.
constexpr double kRest = 0x1p-57;
constexpr int kRefresh = 256;
constexpr int kCentralRefresh = 64;

struct TailSum {
  double sum;  // in units of 2^exponent
  int64_t exponent;
};

template <int step>
TailSum walk_tail_towards(const Genotypes &g, const LogProbability &log_probability, int64_t h, Wide log_first,
                          double first_weight) {
  const ScaledValue first = scaled_exp(log_first);
  // A tail near the mode adds some 10^5 terms at 2^31 individuals, so the
  // sum carries its rounding errors beside it (each addition's error is
  // exact) rather than letting them build up.
  double term = first.mantissa, sum = first_weight * term, carried = 0.0;
  // The counts as doubles (exact below 2^53), stepped with h.  Each ratio
  // is 0 past the last count: a = 0 ends the walk up, h < 2 the walk down.
  double a = static_cast<double>(g.homozygotes_a(h)), b = static_cast<double>(g.homozygotes_b(h)),
         hd = static_cast<double>(h);
  const double da = step > 0 ? -1.0 : 1.0, dh = static_cast<double>(step);
  auto outward_ratio = [&] {
    return step > 0 ? (4.0 * a * b) / ((hd + 1.0) * (hd + 2.0))
                    : (hd * (hd - 1.0)) / (4.0 * (a + 1.0) * (b + 1.0));
  };
  double r = outward_ratio();
  int since_refresh = 0;
  while (r > 0.0) {
    h += step;
    a += da;
    b += da;
    hd += dh;
    if (++since_refresh == kRefresh) {
      const ScaledValue fresh = scaled_exp(log_probability(h));
      term = scaled_to_double(fresh.mantissa, fresh.exponent - first.exponent);
      since_refresh = 0;
    } else {
      term *= r;
    }
    const Wide added = exact_sum(sum, term);
    sum = added.hi;
    carried += added.lo;
    r = outward_ratio();
    if (term * r < kRest * sum * (1.0 - r)) break;
  }
  return {sum + carried, first.exponent};
}

// The direction as a constant of each walk: its loop then tests no sign.
TailSum walk_tail(const Genotypes &g, const LogProbability &log_probability, int64_t h, int step, Wide log_first,
                  double first_weight) {
  return step > 0 ? walk_tail_towards<+2>(g, log_probability, h, log_first, first_weight)
                  : walk_tail_towards<-2>(g, log_probability, h, log_first, first_weight);
}

// The mass strictly between the two tails' first counts `from` and `to`
// (from < to), walked up from `from` whose probability is exp(log_from), or
// a negative value once it passes `limit`.  Where the observed count lies
// near the mode the p-value is large and this mass the shorter sum: p = 1 -
// it, to within a few ulps of p where the mass is at most kLargestCentralMass.
constexpr double kLargestCentralMass = 0.9;

double central_mass(const Genotypes &g, const LogProbability &log_probability, int64_t from, int64_t to,
                    Wide log_from, double limit) {
  const ScaledValue first = scaled_exp(log_from);
  const double unit = scaled_to_double(1.0, first.exponent);
  double term = first.mantissa * unit, sum = 0.0, carried = 0.0;
  double a = static_cast<double>(g.homozygotes_a(from)), b = static_cast<double>(g.homozygotes_b(from)),
         hd = static_cast<double>(from);
  int since_refresh = 0;
  for (int64_t h = from + 2; h < to; h += 2) {
    const double r = (4.0 * a * b) / ((hd + 1.0) * (hd + 2.0));
    a -= 1.0;
    b -= 1.0;
    hd += 2.0;
    if (++since_refresh == kCentralRefresh) {
      const ScaledValue fresh = scaled_exp(log_probability(h));
      term = scaled_to_double(fresh.mantissa, fresh.exponent);
      since_refresh = 0;
    } else {
      term *= r;
    }
    const Wide added = exact_sum(sum, term);
    sum = added.hi;
    carried += added.lo;
    if (sum > limit) return -1.0;
  }
  return sum + carried;
}

// The mass of the counts more probable than h_obs, walked from h_obs
// towards the mode (step = +2 or -2) and past it to the first count on the
// other side no more probable than h_obs, the other tail's first: one walk
// finds that count and sums the mass between, where a search for the count
// would take ln P at several points first.  P falls strictly on each side
// of the mode, so every count before that one is more probable than h_obs.
// Each term is compared with P(h_obs); where the two are within 1e-9 of
// each other (many times the terms' rounding) the order is decided exactly,
// as order_against_observed decides it.  Terms are taken afresh from ln P
// every kCentralRefresh steps.  found is false once the mass passes `limit`.
struct CentralWalk {
  bool found;
  double mass;      // strictly between h_obs and `boundary`
  double boundary;  // P at the other tail's first count, 0 where there is none
  bool tied;        // that P equals P(h_obs)
};

template <int step>
CentralWalk central_walk(const Genotypes &g, const LogProbability &log_probability, int64_t h_obs, Wide log_obs,
                         double limit) {
  const ScaledValue first = scaled_exp(log_obs);
  const double unit = scaled_to_double(1.0, first.exponent);
  const double observed = first.mantissa * unit;
  const double close = 1e-9 * observed;
  double term = observed, sum = 0.0, carried = 0.0;
  double a = static_cast<double>(g.homozygotes_a(h_obs)), b = static_cast<double>(g.homozygotes_b(h_obs)),
         hd = static_cast<double>(h_obs);
  const double da = step > 0 ? -1.0 : 1.0, dh = static_cast<double>(step);
  int since_refresh = 0;
  for (int64_t h = h_obs + step; h >= g.h_min() && h <= g.nA; h += step) {
    const double r = step > 0 ? (4.0 * a * b) / ((hd + 1.0) * (hd + 2.0))
                              : (hd * (hd - 1.0)) / (4.0 * (a + 1.0) * (b + 1.0));
    a += da;
    b += da;
    hd += dh;
    if (++since_refresh == kCentralRefresh) {
      const ScaledValue fresh = scaled_exp(log_probability(h));
      term = scaled_to_double(fresh.mantissa, fresh.exponent);
      since_refresh = 0;
    } else {
      term *= r;
    }
    const double difference = term - observed;
    int sign = difference > close ? 1 : difference < -close ? -1 : 0;
    if (sign == 0) {
      // Beyond kExactSteps the two are never equal.
      const int64_t distance = h > h_obs ? h - h_obs : h_obs - h;
      if (distance > 2 * kExactSteps)
        sign = difference > 0 ? 1 : -1;
      else
        sign = h > h_obs ? exact_order(g, h_obs, h) : -exact_order(g, h, h_obs);
    }
    if (sign <= 0) return {true, sum + carried, term, sign == 0};
    const Wide added = exact_sum(sum, term);
    sum = added.hi;
    carried += added.lo;
    if (sum > limit) return {false, 0.0, 0.0, false};
  }
  return {true, sum + carried, 0.0, false};  // the other side has no tail
}

TailSum add(TailSum x, TailSum y) {
  if (y.sum == 0.0) return x;
  if (x.sum == 0.0) return y;
  if (x.exponent < y.exponent) {
    const TailSum t = x;
    x = y;
    y = t;
  }
  return {x.sum + scaled_to_double(y.sum, y.exponent - x.exponent), x.exponent};
}

tesmora_result as_result(TailSum s) {
  tesmora_result r;
  if (s.sum <= 0.0) return {0.0, HUGE_VAL};  // not reached: every tail holds a term
  r.p = scaled_to_double(s.sum, s.exponent);
  r.neg_log10_p = -(log10(s.sum) + static_cast<double>(s.exponent) * kLog10Of2);
  if (r.p >= 1.0 || r.neg_log10_p <= 0.0) return {1.0, 0.0};
  return r;
}

tesmora_result hwe(const Genotypes &g, int64_t h_obs, bool midp) {
  if (g.nA == 0) return midp ? tesmora_result{0.5, kLog10Of2} : tesmora_result{1.0, 0.0};
  // The mode: the lower of two equal ones, from the mean heterozygote count
  // nA nB / (2n - 1), exactly by the integer comparisons.
  int64_t m = static_cast<int64_t>(static_cast<double>(g.nA) * static_cast<double>(g.nB) /
                                   static_cast<double>(2 * g.n - 1));
  if (m > g.nA) m = g.nA;
  if ((m ^ g.nA) & 1) --m;
  if (m < g.h_min()) m = g.h_min();
  while (m + 2 <= g.nA && g.rises_after(m)) m += 2;
  while (m - 2 >= g.h_min() && !g.rises_after(m - 2)) m -= 2;
  const int64_t m_top = m + 2 <= g.nA && g.level_after(m) ? m + 2 : m;

  const LogProbability log_probability(g);
  if (h_obs == m || h_obs == m_top) {
    // Nothing is more probable: p = 1.  The mid-p is all else and half the
    // one or two modes.
    if (!midp) return {1.0, 0.0};
    const ScaledValue mode = scaled_exp(log_probability(m));
    TailSum below = {0.0, 0}, above = {0.0, 0};
    if (m - 2 >= g.h_min()) below = walk_tail(g, log_probability, m - 2, -2, log_probability(m - 2), 1.0);
    if (m_top + 2 <= g.nA)
      above = walk_tail(g, log_probability, m_top + 2, +2, log_probability(m_top + 2), 1.0);
    const TailSum modes = {mode.mantissa * (m_top == m ? 0.5 : 1.0), mode.exponent};
    return as_result(add(add(below, above), modes));
  }

  const Wide log_obs = log_probability(h_obs);
  const bool upper = h_obs > m_top;
  const double tie_weight = midp ? 0.5 : 1.0;
  // Where h_obs lies within 1.6 standard deviations of the mode (h has
  // about the variance 4n (pq)^2, p = nA / 2n; 0.89 of a normal's mass lies
  // within 1.6), p = 1 - the mass of the counts more probable, if that is
  // at most 0.9: p is then at least 0.1 and within a few ulps, and this
  // walk, some three standard deviations, is the shorter against the
  // fifteen of the two tails.  Farther out the walk would mostly pass 0.9
  // and be wasted.
  const double share = static_cast<double>(g.nA) / static_cast<double>(2 * g.n);
  const double sd = 2.0 * sqrt(static_cast<double>(g.n)) * share * (1.0 - share);
  const bool central_tried = static_cast<double>(upper ? h_obs - m_top : m - h_obs) <= 1.6 * sd + 2.0;
  if (central_tried) {
    const CentralWalk c = upper ? central_walk<-2>(g, log_probability, h_obs, log_obs, kLargestCentralMass)
                                : central_walk<+2>(g, log_probability, h_obs, log_obs, kLargestCentralMass);
    if (c.found) {
      double p = 1.0 - c.mass;
      if (midp) {
        const ScaledValue observed = scaled_exp(log_obs);
        p -= 0.5 * (scaled_to_double(observed.mantissa, observed.exponent) + (c.tied ? c.boundary : 0.0));
      }
      return {p, -log10(p)};
    }
  }
  // The other side, from its mode outward; the mirror of h_obs about the
  // mode is where a symmetric distribution would cross.
  const int64_t start = upper ? m : m_top;
  const int step = upper ? -2 : +2;
  const int64_t last = upper ? (m - g.h_min()) / 2 : (g.nA - m_top) / 2;
  Boundary b = {0, {0.0, 0.0}, false};
  if (last > 0)
    b = other_side(g, log_probability, start, step, last, h_obs, log_obs, (upper ? h_obs - m_top : m - h_obs) / 2);

  if (b.t > 0 && !central_tried) {
    // The same mass, between the two tails' first counts, where these lie
    // within 1.75 standard deviations either side of the middle though
    // h_obs lies farther from the mode.
    const int64_t other_first = start + step * b.t;
    const int64_t lower_first = upper ? other_first : h_obs, upper_first = upper ? h_obs : other_first;
    if (static_cast<double>(upper_first - lower_first) <= 2.0 * 1.75 * sd + 4.0) {
      const double central = central_mass(g, log_probability, lower_first, upper_first,
                                          upper ? b.log_p : log_obs, kLargestCentralMass);
      if (central >= 0.0) {
        double p = 1.0 - central;
        if (midp) {
          const ScaledValue observed = scaled_exp(log_obs), other = scaled_exp(b.log_p);
          p -= 0.5 * (scaled_to_double(observed.mantissa, observed.exponent) +
                      (b.tied ? scaled_to_double(other.mantissa, other.exponent) : 0.0));
        }
        return {p, -log10(p)};
      }
    }
  }

  const TailSum observed_tail = walk_tail(g, log_probability, h_obs, upper ? +2 : -2, log_obs, tie_weight);
  if (b.t == 0) return as_result(observed_tail);
  const TailSum other =
      walk_tail(g, log_probability, start + step * b.t, step, b.log_p, b.tied ? tie_weight : 1.0);
  return as_result(add(observed_tail, other));
}

}  // namespace

extern "C" int tesmora_hwe_test(const int32_t counts[3], unsigned flags, tesmora_result *out) {
  if (counts == nullptr || out == nullptr || (flags & ~TESMORA_MIDP) != 0) return TESMORA_BAD_ARGUMENT;
  if (counts[0] < 0 || counts[1] < 0 || counts[2] < 0) return TESMORA_NEGATIVE_COUNT;
  const int64_t n = int64_t{counts[0]} + counts[1] + counts[2];
  if (n > kLargestSample) return TESMORA_SAMPLE_TOO_LARGE;
  // Exchanging the alleles changes nothing: A is taken as the rarer.
  const int64_t homozygotes_a = counts[0] < counts[2] ? counts[0] : counts[2];
  const int64_t homozygotes_b = counts[0] < counts[2] ? counts[2] : counts[0];
  const Genotypes g{n, 2 * homozygotes_a + counts[1], 2 * homozygotes_b + counts[1]};
  *out = hwe(g, counts[1], (flags & TESMORA_MIDP) != 0);
  return TESMORA_OK;
}
