// Larger samples, summed where the probability is.  With m = N1 - x,
//
//   P(x, y) = R(x) F(y) G(m - y),  F(y) = t^y / (y! (nAB-y)!),  G(z) = t^z / (z! (nBB-z)!),
//
// for any tilt t > 0 (R absorbs t^-m).  The tilt is chosen so that F and G
// both peak near the walk's starting table; a row's sum is then a dot product
// of two stretches of precomputed values: a multiply and an add per table,
// with no division and no dependency between tables.  R follows from row to
// row by its own ratio, and every value is a product of exact ratios from the
// starting table, whose probability is the unit.
//
// The unit's own probability comes from the saddle-point form, accurate to a
// few ulps near the mode, so no entry of the log-factorial table enters:
//   - when the p-value is large, it is 1 - central mass;
//   - otherwise it is upper tail + lower tail, each walked outwards from its
//     own most probable table and tied to the unit by a path of exact ratios
//     kept as mantissa and exponent, so far tails neither underflow nor lose
//     digits.
#include "large_sample_sum.h"

#include <math.h>

#include "p_value_form.h"
#include "saddle_point.h"
#include "walk_counters.h"

// Compiled a second time, for AVX2, by large_sample_sum_avx2.cpp: everything
// from here on takes that target there.  The headers above keep the default
// one, so their inline functions are the same in both builds.
#ifdef TESMORA_SUM_FOR_AVX2
#define TESMORA_LARGE_SAMPLE_P large_sample_p_avx2
#ifdef __clang__
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
#else
#define TESMORA_LARGE_SAMPLE_P large_sample_p
#endif

namespace tesmora {
namespace {

// Two doubles in one SSE2 register; GCC and Clang both understand it.
typedef double pair __attribute__((vector_size(16)));

// Terms below this share of the running sum cannot change it: each is under
// 2^-7 of half an ulp, and rows and tables fall off at least geometrically
// beyond their peaks, so the tails left out add up to far less.  The central
// mass needs this much, since one minus it may be 64 times smaller; a tail,
// whose sum is the p-value itself, needs 2^-4 of it.
struct Cutoff {
  double share;  // of the running sum
  double log;    // ln(1 / share): how far a term may fall before it stops counting
};
constexpr Cutoff kCentralCutoff = {0x1p-60, 41.59};
constexpr Cutoff kTailCutoff = {0x1p-56, 38.82};

// Values of F or G kept per axis: 16 KiB of stack in all.  The tables that
// matter in one row span about +-9 standard deviations of the group-1 AB or
// BB count, under +-510 at the table's limit; the window slides when a walk
// moves beyond it.
constexpr int64_t kWindow = 1024;

// V(k) = t^k / (k! (total-k)!) up to a constant, for counts k in a window
// grown outwards from the centre on demand.  A descending axis stores larger
// counts at lower addresses, so that a row's G(m - y) runs forwards in
// memory as its F(y) does.
template <bool kDescending>
class TiltedAxis {
 public:
  TiltedAxis(int64_t total, int64_t centre, double tilt)
      : total_(total), tilt_(tilt), centre_(centre) {
    restart();
  }

  // Back to the window the axis started with: cheaper than sliding back
  // when a walk turns round.
  void restart() {
    first_ = last_ = centre_;
    place(clamp64(centre_ - kWindow / 2, 0, max64(0, total_ + 1 - kWindow)));
    *at(centre_) = 1.0;
  }
  bool moved() const { return lowest_ > centre_ || highest_ < centre_ || first_ > centre_ || last_ < centre_; }

  // Makes counts lo .. hi available; false if they are more than a window.
  bool cover(int64_t lo, int64_t hi) {
    if (lo >= first_ && hi <= last_) return true;
    return grow(lo, hi);
  }
  double *at(int64_t k) { return &value_[index(k)]; }
  const double *at(int64_t k) const { return &value_[index(k)]; }

 private:
  // Growing by at least this much at a time costs less than many small steps.
  static constexpr int64_t kGrowth = 16;

  int64_t index(int64_t k) const {
    return kDescending ? (kWindow - 1) - (k - origin_) : k - origin_;
  }
  void place(int64_t origin) {
    origin_ = origin;
    lowest_ = origin;
    highest_ = min64(origin + kWindow - 1, total_);
  }

  __attribute__((noinline)) bool grow(int64_t lo, int64_t hi) {
    if (hi - lo + 1 > kWindow) return false;
    if (lo < lowest_ || hi > highest_) slide(lo, hi);
    if (hi > last_) extend_up(min64(max64(hi, last_ + kGrowth), highest_));
    if (lo < first_) extend_down(max64(min64(lo, first_ - kGrowth), lowest_));
    return true;
  }

  // Moves the window so that it holds lo .. hi, keeping the known values it
  // still covers.  A window that would share none of them is reached in
  // steps, each filled towards the target.
  void slide(int64_t lo, int64_t hi) {
    // Walks move steadily one way, so most of the new window lies ahead.
    const int64_t ahead = hi > highest_ ? max64(hi - (kWindow - 1), lo - kWindow / 8)
                                        : min64(lo, hi + kWindow / 8 - (kWindow - 1));
    const int64_t target = clamp64(ahead, 0, max64(0, total_ + 1 - kWindow));
    for (;;) {
      int64_t origin = target;
      if (origin > last_)
        origin = last_;
      else if (origin + kWindow - 1 < first_)
        origin = first_ - (kWindow - 1);
      move_to(origin);
      if (origin == target) return;
      if (target > origin)
        extend_up(highest_);
      else
        extend_down(lowest_);
    }
  }

  void move_to(int64_t origin) {
    const int64_t keep_lo = max64(first_, origin);
    const int64_t keep_hi = min64(last_, min64(origin + kWindow - 1, total_));
    const double *from = kDescending ? at(keep_hi) : at(keep_lo);
    place(origin);
    double *to = kDescending ? at(keep_hi) : at(keep_lo);
    __builtin_memmove(to, from, static_cast<size_t>(keep_hi - keep_lo + 1) * sizeof(double));
    first_ = keep_lo;
    last_ = keep_hi;
  }

  void extend_up(int64_t target) {
    if (target <= last_) return;
    TESMORA_COUNT(window_values, target - last_);
    // V(k + 1) = V(k) t (total - k) / (k + 1), two ratios per division.
    extend(at(last_), kDescending ? -1 : 1, target - last_,
           tilt_ * static_cast<double>(total_ - last_), -tilt_, static_cast<double>(last_ + 1), 1.0);
    last_ = target;
  }
  void extend_down(int64_t target) {
    if (target >= first_) return;
    TESMORA_COUNT(window_values, first_ - target);
    // V(k - 1) = V(k) k / (t (total - k + 1)).
    extend(at(first_), kDescending ? 1 : -1, first_ - target, static_cast<double>(first_), -1.0,
           tilt_ * static_cast<double>(total_ - first_ + 1), tilt_);
    first_ = target;
  }

  // Writes n values after *v at stride `step`, each the previous one times
  // num / den, where num and den start as given and move by their steps.
  // All four are integers times a power of two (the tilt), so they stay
  // exact: each value is rounded once for its ratio and once for the product,
  // and no rounding accumulates in the ratios.
  static void extend(double *v, int64_t step, int64_t n, double num, double num_step, double den,
                     double den_step) {
    double value = *v;
    pair nums = {num, num + num_step}, dens = {den, den + den_step};
    const pair nums_step = {2 * num_step, 2 * num_step}, dens_step = {2 * den_step, 2 * den_step};
    int64_t i = 0;
    for (; i + 2 <= n; i += 2) {
      const pair ratio = nums / dens;
      nums += nums_step;
      dens += dens_step;
      v += step;
      value *= ratio[0];
      *v = value;
      v += step;
      value *= ratio[1];
      *v = value;
    }
    if (i < n) {
      value *= nums[0] / dens[0];
      *(v + step) = value;
    }
  }

  double value_[kWindow];
  int64_t origin_;
  int64_t total_;
  double tilt_;
  int64_t centre_;
  int64_t lowest_, highest_, first_, last_;
};

// sum of a[i] * b[i] for i < n, in two independent chains of pairs: s0
// takes elements 4k and 4k + 1, s1 elements 4k + 2 and 4k + 3.  With AVX2
// the two chains share one register, and each addition is the same.
inline double dot(const double *a, const double *b, int64_t n) {
  TESMORA_COUNT(cells, n);
  TESMORA_COUNT(stretches, 1);
  int64_t i = 0;
#ifdef TESMORA_SUM_FOR_AVX2
  typedef double quad __attribute__((vector_size(32)));
  quad s4 = {0.0, 0.0, 0.0, 0.0};
  for (; i + 4 <= n; i += 4) {
    quad a4, b4;
    __builtin_memcpy(&a4, a + i, sizeof a4);
    __builtin_memcpy(&b4, b + i, sizeof b4);
    s4 += a4 * b4;
  }
  pair s0 = {s4[0], s4[1]}, s1 = {s4[2], s4[3]};
#else
  pair s0 = {0.0, 0.0}, s1 = {0.0, 0.0};
  for (; i + 4 <= n; i += 4) {
    pair a0, a1, b0, b1;
    __builtin_memcpy(&a0, a + i, sizeof a0);
    __builtin_memcpy(&a1, a + i + 2, sizeof a1);
    __builtin_memcpy(&b0, b + i, sizeof b0);
    __builtin_memcpy(&b1, b + i + 2, sizeof b1);
    s0 += a0 * b0;
    s1 += a1 * b1;
  }
#endif
  if (n & 2) {
    pair a0, b0;
    __builtin_memcpy(&a0, a + i, sizeof a0);
    __builtin_memcpy(&b0, b + i, sizeof b0);
    s1 += a0 * b0;
    i += 2;
  }
  const pair s = s0 + s1;
  double total = s[0] + s[1];
  if (n & 1) total += a[i] * b[i];
  return total;
}

// floor(log2 v) for a positive normal v, from its bits; below the normal
// range it is -1023, which serves where only an estimate is needed.
inline int binary_exponent(double v) {
  uint64_t bits;
  __builtin_memcpy(&bits, &v, sizeof bits);
  return static_cast<int>((bits >> 52) & 0x7ff) - 1023;
}

// The most probable group-1 AA count, and the most probable AB count of row
// x (a row is a hypergeometric in y, so unimodal).
int64_t mode_row(const Margins &m) {
  const double mode = static_cast<double>(m.n1 + 1) * static_cast<double>(m.nAA + 1) /
                      static_cast<double>(m.n + 2);
  return clamp64(static_cast<int64_t>(mode), m.x_min(), m.x_max());
}
double row_mode_scale(const Margins &m) {
  return static_cast<double>(m.nAB + 1) / static_cast<double>(m.nAB + m.nBB + 2);
}
int64_t row_mode(const Margins &m, double scale, int64_t x) {
  return static_cast<int64_t>(static_cast<double>(m.n1 - x + 1) * scale);
}

// The mean and variance of one individual's allele-A count (2, 1 or 0).
struct AlleleMoments {
  double mean, spread;
};
AlleleMoments allele_moments(const Margins &m) {
  const double inv_n = 1.0 / static_cast<double>(m.n);
  const double mean = static_cast<double>(2 * m.nAA + m.nAB) * inv_n;
  return {mean, static_cast<double>(4 * m.nAA + m.nAB) * inv_n - mean * mean};
}

// Sums the tables of a band a <= 2x + y <= b, rows and tables taken
// outwards from a starting table (x0, y0), whose probability is the unit.
class BandWalk {
 public:
  BandWalk(const Margins &m, int64_t a, int64_t b, RowRange rows, int64_t x0, int64_t y0,
           Cutoff cutoff)
      : negligible_(cutoff.share), negligible_log_(cutoff.log), m_(m), a_(a), b_(b), rows_(rows),
        scale_(row_mode_scale(m)), x0_(x0), tilt_(tilt_at(m, y0, m.n1 - x0 - y0)),
        f_(m.nAB, y0, tilt_), g_(m.nBB, m.n1 - x0 - y0, tilt_) {}

  // The mass of the band's tables.
  double band_mass() {
    // R(x0) = 1 since F(y0) = G(z0) = 1; other rows follow from
    // R(x + 1) / R(x) = t (nAA - x) / (x + 1).
    double sum = 0.0;
    double r_x = 1.0;
    double previous = 0.0;
    RowTotals totals;
    for (int64_t x = x0_; x <= rows_.last; ++x) {
      const double row = b_ >= 2 * m_.n1 && y_min(x) < row_mode(m_, scale_, x)
                             ? row_by_total(x, r_x, sum, totals)
                             : row_sum(x, r_x, sum, y_min(x), y_max(x));
      sum += row;
      if (row < negligible_ * sum && row <= previous) break;
      previous = row;
      r_x *= tilt_ * static_cast<double>(m_.nAA - x) / static_cast<double>(x + 1);
    }
    r_x = 1.0;
    previous = 0.0;
    if (f_.moved()) f_.restart();
    if (g_.moved()) g_.restart();
    for (int64_t x = x0_ - 1; x >= rows_.first; --x) {
      r_x *= static_cast<double>(x + 1) / (tilt_ * static_cast<double>(m_.nAA - x));
      const double row = row_sum(x, r_x, sum, y_min(x), y_max(x));
      sum += row;
      if (row < negligible_ * sum && row <= previous) break;
      previous = row;
    }
    return sum;
  }

 private:
  static constexpr int64_t kBlock = 32;
  // Reaches up to this are summed whole rather than estimated.
  static constexpr int64_t kShortReach = 64;
  static constexpr int64_t kShortRow = 40;

  int64_t y_min(int64_t x) const { return band_y_min(m_, a_, x); }
  int64_t y_max(int64_t x) const { return band_y_max(m_, b_, x); }

  static double tilt_at(const Margins &m, int64_t y, int64_t z) {
    // Makes F(y + 1) / F(y) and G(z - 1) / G(z) about equal at the starting
    // table: the balance is the square root of
    //   q = (z + 1/2) (y + 1/2) / ((nBB - z + 1/2) (nAB - y + 1/2)),
    // where the half-counts keep it finite at the edges of the range.  The
    // tilt is a power of two within a factor sqrt(2) of the balance, so
    // that every multiple of it the walk forms is exact: 2^ceil(e / 2) for
    // q = f 2^e, 1 <= f < 2.  F and G then drift from the balance by at most
    // that factor per step, far from overflow over a window.
    const double q = (z + 0.5) * (y + 0.5) / ((m.nBB - z + 0.5) * (m.nAB - y + 0.5));
    uint64_t bits;
    __builtin_memcpy(&bits, &q, sizeof bits);
    // With the biased exponent b = e + 1023, 1023 + ceil(e / 2) = (b + 1024) / 2.
    const uint64_t biased = (bits >> 52) & 0x7ff;
    const uint64_t tilt_bits = ((biased + 1024) / 2) << 52;
    double tilt;
    __builtin_memcpy(&tilt, &tilt_bits, sizeof tilt);
    return tilt;
  }
  // How far from its peak a row is summed at once: 9 standard deviations of
  // the row's hypergeometric, where terms have fallen by about 2^-60.  The
  // edges are checked, so this only needs to be a good guess.
  static int64_t row_reach(const Margins &m, int64_t rest) {
    const double pool = static_cast<double>(m.nAB + m.nBB);
    if (pool < 2) return 1;
    const double share = static_cast<double>(m.nAB) / pool;
    const double variance =
        static_cast<double>(rest) * share * (1 - share) * (pool - static_cast<double>(rest)) / (pool - 1);
    return static_cast<int64_t>(9.0 * sqrt(variance > 0 ? variance : 0)) + 4;
  }
  // 9 standard deviations of the group-1 AA count: rows this far from the
  // start have fallen by about 2^-60, and the tables worth summing shrink
  // towards them as in an ellipse.
  static double x_reach(const Margins &m) {
    const double n = static_cast<double>(m.n), share = static_cast<double>(m.nAA) / n;
    const double variance =
        static_cast<double>(m.n1) * share * (1 - share) * static_cast<double>(m.n2) / (n - 1);
    return 9.0 * sqrt(variance > 0 ? variance : 0) + 1.0;
  }
  // Spreads for long rows, found when the first one comes: most walks have
  // none.
  struct Reach {
    bool known = false;
    int64_t start_row;         // row_reach of the starting row
    double inverse_x;          // 1 / x_reach
    double row_sd;             // the starting row's, from its reach; rows near it differ little
  };
  const Reach &reach() {
    if (!reach_.known) {
      reach_.start_row = row_reach(m_, m_.n1 - x0_);
      reach_.inverse_x = 1.0 / x_reach(m_);
      reach_.row_sd = reach_.start_row > 13 ? static_cast<double>(reach_.start_row - 4) / 9.0 : 1.0;
      reach_.known = true;
    }
    return reach_;
  }
  int64_t reach_of_row(int64_t x) {
    const Reach &r = reach();
    const double u = static_cast<double>(x - x0_) * r.inverse_x;
    const double shrink = 1.0 - u * u;
    return shrink > 0 ? static_cast<int64_t>(static_cast<double>(r.start_row) * sqrt(shrink)) + 4 : 4;
  }
  double term(int64_t y, int64_t rest) const { return *f_.at(y) * *g_.at(rest - y); }

  // Terms below this cannot change the sum: the given share of the larger of
  // the sum so far and `part`, a term or partial row sum; all in units of
  // `scale`.
  double negligible_below(double sum, double part, double scale) const {
    const double reference = sum > scale * part ? sum : scale * part;
    return negligible_ * reference / scale;
  }

  // S(m) = sum over y of F(y) G(m - y), the total of a row in units of its
  // R(x).  By Vandermonde's identity it is t^m C(nAB + nBB, m) up to a
  // constant, so once one row is summed the next follows by
  // S(m - 1) / S(m) = m / (t (nAB + nBB - m + 1)).
  struct RowTotals {
    bool known = false;
    int64_t rest = 0;
    double s = 0.0;
  };

  // An upper tail's row cut below its mode holds most of the row: its mass
  // is the row's total less the few tables below the cut (a whole row when
  // the cut lies below the row).  Rows are taken in ascending x.
  double row_by_total(int64_t x, double r_x, double sum, RowTotals &totals) {
    const int64_t rest = m_.n1 - x, low = m_.y_low(x), cut = y_min(x);
    if (!totals.known) {
      totals.s = row_sum(x, 1.0, 0.0, low, m_.y_high(x));
      totals.known = true;
      totals.rest = rest;
    }
    const double pool = static_cast<double>(m_.nAB + m_.nBB);
    for (; totals.rest > rest; --totals.rest)
      totals.s *= static_cast<double>(totals.rest) /
                  (tilt_ * (pool - static_cast<double>(totals.rest) + 1.0));
    TESMORA_COUNT(rows, 1);
    if (cut <= low) return r_x * totals.s;
    f_.cover(cut, cut);
    g_.cover(rest - cut, rest - cut);
    const double below = walk(cut, low, rest, -1, negligible_below(sum, totals.s, r_x));
    const double row = totals.s - below;
    return row > 0.0 ? r_x * row : 0.0;
  }

  // The mass of row x between y_min and y_max, whose tables are
  // r_x F(y) G(m - y); `sum` is the mass found so far.  Short rows, the
  // common case, are summed whole here: finding where their terms fade would
  // cost more than the terms.
  inline __attribute__((always_inline)) double row_sum(int64_t x, double r_x, double sum,
                                                       int64_t y_min, int64_t y_max) {
    TESMORA_COUNT(rows, 1);
    const int64_t rest = m_.n1 - x;
    if (y_max - y_min < kShortRow && f_.cover(y_min, y_max) && g_.cover(rest - y_max, rest - y_min))
      return r_x * dot(f_.at(y_min), g_.at(rest - y_min), y_max - y_min + 1);
    return long_row_sum(x, r_x, sum, rest, y_min, y_max);
  }

  __attribute__((noinline)) double long_row_sum(int64_t x, double r_x, double sum, int64_t rest,
                                                int64_t y_min, int64_t y_max) {
    const int64_t mode = row_mode(m_, scale_, x);
    const int64_t peak = clamp64(mode, y_min, y_max);
    int64_t up = reach_of_row(x), down = up;
    // Only worth it for long reaches, where the band leaves the row room to
    // run on.
    if (up > kShortReach && peak != mode && (peak > mode ? y_max - peak : peak - y_min) > up / 2) {
      // A row cut by the band short of its mode falls from the cut at once,
      // at least as fast as a normal curve of the row's spread: it is summed
      // as far as that takes its terms below the floor.
      f_.cover(peak, peak);
      g_.cover(rest - peak, rest - peak);
      const double at_cut = r_x * term(peak, rest);
      const double fall =
          negligible_log_ + 0.6931471805599453 * binary_exponent(at_cut / (sum > at_cut ? sum : at_cut));
      const double sd = reach().row_sd;
      const double d = static_cast<double>(peak > mode ? peak - mode : mode - peak) / sd;
      const double span = fall > 0 ? (sqrt(d * d + 2 * fall) - d + 0.5) * sd + 8 : 8;
      int64_t &side = peak > mode ? up : down;
      if (span < static_cast<double>(side)) side = static_cast<int64_t>(span);
    }
    const int64_t lo = max64(y_min, peak - down), hi = min64(y_max, peak + up);
    if (!f_.cover(lo, hi) || !g_.cover(rest - hi, rest - lo)) {
      // Wider than the windows: walk out from the peak in blocks until the
      // terms fade.
      f_.cover(peak, peak);
      g_.cover(rest - peak, rest - peak);
      const double anchor = term(peak, rest);
      const double floor = negligible_below(sum, anchor, r_x);
      return r_x * (anchor + walk(peak, y_max, rest, +1, floor) + walk(peak, y_min, rest, -1, floor));
    }
    double row = dot(f_.at(lo), g_.at(rest - lo), hi - lo + 1);
    if (lo == y_min && hi == y_max) return r_x * row;
    // The edges are checked: a row may reach further than its estimate.
    const double floor = negligible_below(sum, row, r_x);
    if (hi < y_max && term(hi, rest) >= floor) row += walk(hi, y_max, rest, +1, floor);
    if (lo > y_min && f_.cover(lo, lo) && g_.cover(rest - lo, rest - lo) && term(lo, rest) >= floor)
      row += walk(lo, y_min, rest, -1, floor);
    return r_x * row;
  }

  // Sums the terms after the one at `from` towards `to` (inclusive) in
  // blocks, until a block ends below `floor`.
  double walk(int64_t from, int64_t to, int64_t rest, int step, double floor) {
    double total = 0.0;
    for (int64_t y = from + step; (to - y) * step >= 0; y += step * kBlock) {
      const int64_t n = min64(kBlock, (to - y) * step + 1);
      const int64_t lo = step > 0 ? y : y - n + 1, hi = lo + n - 1;
      f_.cover(lo, hi);
      g_.cover(rest - hi, rest - lo);
      total += dot(f_.at(lo), g_.at(rest - lo), n);
      if (term(step > 0 ? hi : lo, rest) < floor) break;
    }
    return total;
  }

  const double negligible_, negligible_log_;
  const Margins &m_;
  const int64_t a_, b_;
  const RowRange rows_;
  const double scale_;
  const int64_t x0_;
  const double tilt_;
  TiltedAxis<false> f_;
  TiltedAxis<true> g_;
  Reach reach_;
};

// One minus the mass of the tables strictly less extreme than the observed
// one, walked from the most probable of them.  Each walk has a frame of its
// own, so the stack holds one pair of windows at a time.
__attribute__((noinline)) double one_minus_central_mass(const Margins &m, int64_t x_mode) {
  const RowRange rows = rows_of_band(m, m.lo + 1, m.hi - 1);
  const int64_t x0 = clamp64(x_mode, rows.first, rows.last);
  const int64_t y0 = clamp64(row_mode(m, row_mode_scale(m), x0), band_y_min(m, m.lo + 1, x0),
                             band_y_max(m, m.hi - 1, x0));
  BandWalk walk(m, m.lo + 1, m.hi - 1, rows, x0, y0, kCentralCutoff);
  return 1.0 - walk.band_mass() * probability_near_mode(m, x0, y0);
}

// The mass of the upper tail 2x + y >= hi, given the probability `unit` of
// the table (x0, y0).
__attribute__((noinline)) double upper_tail_mass(const Margins &m, int64_t x0, int64_t y0, double unit) {
  const int64_t a = m.hi, b = 2 * m.n1;
  const RowRange rows = rows_of_band(m, a, b);
  if (rows.empty()) return 0.0;
  const double scale = row_mode_scale(m);
  auto best_y = [&](int64_t x) {
    return clamp64(row_mode(m, scale, x), band_y_min(m, a, x), band_y_max(m, b, x));
  };
  // Where the tail's most probable table lies, by the normal approximation
  // (the expected AA count given X' = hi), then climbed to exactly.
  const double n = static_cast<double>(m.n);
  const double p_aa = static_cast<double>(m.nAA) / n, p_ab = static_cast<double>(m.nAB) / n;
  const double p_bb = static_cast<double>(m.nBB) / n;
  const AlleleMoments allele = allele_moments(m);
  double guess = static_cast<double>(m.n1) * p_aa;
  if (allele.spread > 0)
    guess += p_aa * (p_ab + 2 * p_bb) / allele.spread *
             (static_cast<double>(m.hi) - static_cast<double>(m.n1) * allele.mean);
  int64_t x = rows.first;
  if (guess >= static_cast<double>(rows.last))
    x = rows.last;
  else if (guess > static_cast<double>(rows.first))
    x = static_cast<int64_t>(guess);
  int64_t y = best_y(x);
  bool climbed = false;
  while (x < rows.last) {
    const int64_t y_next = best_y(x + 1);
    if (!(step_ratio(m, x, y, x + 1, y_next) > 1.0)) break;
    ++x, y = y_next, climbed = true;
  }
  while (!climbed && x > rows.first) {
    const int64_t y_next = best_y(x - 1);
    if (!(step_ratio(m, x, y, x - 1, y_next) > 1.0)) break;
    --x, y = y_next;
  }
  const ScaledValue link = path_ratio(m, x0, y0, x, y);
  BandWalk walk(m, a, b, rows, x, y, kTailCutoff);
  return ldexp(link.mantissa * walk.band_mass() * unit, link.exponent);
}

}  // namespace

double TESMORA_LARGE_SAMPLE_P(const Margins &m) {
  const int64_t x_mode = mode_row(m);

  // By the normal approximation, with continuity correction, how far the
  // nearer bound lies from the expected allele count.  Within 2.6 standard
  // deviations the p-value is seldom below 1/64; trying the central mass
  // first costs less there than the tails would.
  // Compared squared, so no square root is taken.
  const AlleleMoments allele = allele_moments(m);
  const double variance =
      static_cast<double>(m.n1) * static_cast<double>(m.n2) / static_cast<double>(m.n - 1) * allele.spread;
  const double expected = static_cast<double>(m.n1) * allele.mean;
  const double above = static_cast<double>(m.hi) - expected;
  const double below = expected - static_cast<double>(m.lo);
  const double nearer = (above < below ? above : below) - 0.5;

  if (nearer <= 0.0 || nearer * nearer <= 2.6 * 2.6 * variance) {
    const double p = one_minus_central_mass(m, x_mode);
    if (p >= kComplementFloor) return p;
  }

  const int64_t y_mode = clamp64(row_mode(m, row_mode_scale(m), x_mode), m.y_low(x_mode), m.y_high(x_mode));
  const double unit = probability_near_mode(m, x_mode, y_mode);
  return upper_tail_mass(m, x_mode, y_mode, unit) +
         upper_tail_mass(m.swapped(), m.n1 - x_mode - y_mode, y_mode, unit);
}

}  // namespace tesmora

#ifdef TESMORA_SUM_FOR_AVX2
#ifdef __clang__
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif
#undef TESMORA_LARGE_SAMPLE_P
