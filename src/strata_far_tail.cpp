// The stratified test's far tails, by exponential tilting.
//
// For a tilt λ (bits per count) each stratum's distribution is held as
//
//   t_s(c) = P_s(c) / P_s(r_s) * 2^(λ (c - r_s)),
//
// r_s a reference count of the stratum, and the convolution of the t_s is
//
//   Q(y) = P(Y = y) / prod_s P_s(r_s) * 2^(λ (y - R)),   R = sum_s r_s,
//
// so that P(Y >= U) = prod_s P_s(r_s) * sum_{y >= U} Q(y) 2^(-λ (y - R)).
// With λ set so that the strata's tilted modes add up to U, each t_s is
// largest about the counts that carry the tail and falls, within some ten
// of its tilted spreads, below any share of its largest value that can
// matter: a window of plain doubles holds it, however small p, where masses
// in units of the stratum's mode leave the doubles' range (below 2^-1,450
// of it).  The lower tail P(Y <= L) is the same with λ < 0.
//
// λ is a multiple of 2^-28 below 2^10 in size, so its products with offsets
// below 2^15 are exact: each tilted mass's binary exponent, an integer
// plus such a product, is exact wherever the mass can matter, and the
// tilt's removal, 2^(-λ (y - R)), undoes it exactly.  Every mass then
// carries only the rounding of its own sum (a line of tables, or exact
// hypergeometric ratios), of exp2 and of the convolution.
//
// What the sums leave out is bounded as they go: each side of a window ends
// where the geometric series of its last ratio (per parity, where a diploid
// stratum's masses alternate with it) bounds the rest below 2^-72 of the
// window's largest mass, each trim of the convolution's ends adds what it
// drops, and the products carry both.  That bound times the tail's largest
// weight 2^(-λ (y - R)) must lie below 2^-44 of the tail.  λ comes from
// the strata's tilted modes, for a diploid stratum from the most probable
// table of each line (its line's width left out); where that sets the
// tilted convolution off the tail's edge so far that the bound fails, λ
// moves by a Newton step on the convolution's own mean and variance and the
// sums are taken again.
#include "strata_far_tail.h"

#include <float.h>
#include <math.h>

#include "line_mass.h"
#include "saddle_point.h"

namespace tesmora {
namespace {

constexpr double kInverseLn10 = 0.43429448190325182765;

// Each window side, and each trim, leaves out at most this share (log2) of
// the largest tilted mass it holds; the error bound accepted, relative to
// the tail; passes of the sums, each after a Newton step on λ.
constexpr double kLeaveOutLog2 = -72.0;
constexpr double kAcceptedBound = 0x1p-44;
constexpr int kPasses = 6;

// λ's grid and range: λ = m 2^-28 with |m| < 2^38, so λ k is exact for
// |k| < 2^15.  No ratio of neighbouring masses is below 2^-130 (four
// factors of at most 2^31 each way), so a tilt of 1,000 bits moves every
// mode to the support's end.
constexpr double kTiltQuantum = 0x1p-28;
constexpr double kLargestTilt = 1000.0;
constexpr int64_t kExactOffsets = int64_t{1} << 15;

constexpr int64_t kStratumCells = TESMORA_STRATUM_WINDOW;

double log2_of(const ScaledValue &v) {
  return v.mantissa > 0.0 ? log2(v.mantissa) + static_cast<double>(v.exponent) : -HUGE_VAL;
}

ScaledValue times(const ScaledValue &a, const ScaledValue &b) {
  int ea, eb;
  const double fa = frexp(a.mantissa, &ea), fb = frexp(b.mantissa, &eb);
  return {fa * fb, a.exponent + b.exponent + ea + eb};
}

// One stratum as the sums see it: its counts run from low to high in steps
// of `step` (2 for a diploid stratum without heterozygotes, whose counts are
// even).
struct View {
  const Margins *m;
  bool haploid;
  int64_t step, low, high;
};

View view_of(const Margins &m, bool haploid) {
  View v = {&m, haploid, !haploid && m.nAB == 0 ? 2 : 1, m.x_min(), m.x_max()};
  if (haploid) return v;
  // 2x + y is piecewise linear in x over the rows: its extremes lie at the
  // rows' ends or where a bound on y changes.
  v.low = INT64_MAX;
  v.high = INT64_MIN;
  const int64_t rows[] = {m.x_min(), m.x_max(), m.n1 - m.nBB, m.n1 - m.nAB};
  for (int64_t x : rows) {
    if (x < m.x_min() || x > m.x_max()) continue;
    v.low = min64(v.low, 2 * x + m.y_low(x));
    v.high = max64(v.high, 2 * x + m.y_high(x));
  }
  return v;
}

// A haploid stratum's P(x + 1) / P(x), from exact integer factors.
double haploid_ratio(const Margins &m, int64_t x) {
  return (static_cast<double>(m.nAA - x) * static_cast<double>(m.n1 - x)) /
         (static_cast<double>(x + 1) * static_cast<double>(m.nBB - m.n1 + x + 1));
}

ScaledValue mass_at(const View &s, int64_t v) {
  if (v < s.low || v > s.high) return {0.0, 0};
  return s.haploid ? scaled_row_probability(*s.m, v) : line_mass(*s.m, v);
}

// The most probable table of the line 2x + y = c: the tables are
// log-concave along it.
int64_t line_mode_row(const Margins &m, int64_t c, const RowRange &rows) {
  int64_t low = rows.first, high = rows.last;
  while (low < high) {
    const int64_t mid = low + (high - low) / 2;
    const int64_t y = c - 2 * mid, z = m.n1 - mid - y;
    const double num = static_cast<double>(y * (y - 1)) * static_cast<double>((m.nAA - mid) * (m.nBB - z));
    const double den =
        static_cast<double>((mid + 1) * (z + 1)) * static_cast<double>((m.nAB - y + 2) * (m.nAB - y + 1));
    if (num < den)
      high = mid;
    else
      low = mid + 1;
  }
  return low;
}

// log2 of the most probable table of a diploid stratum's line c: the
// line's mass but for its width, which changes slowly with c.
double line_top_log2(const View &s, int64_t c) {
  const RowRange rows = rows_of_band(*s.m, c, c);
  if (rows.empty()) return -HUGE_VAL;
  const int64_t x = line_mode_row(*s.m, c, rows);
  return log2_of(scaled_probability(*s.m, x, c - 2 * x));
}

// Where the stratum's tilted masses are largest: the first count whose
// tilted mass is not below the next one's (exactly for a haploid stratum,
// by the lines' most probable tables for a diploid one).
int64_t tilted_mode(const View &s, double lambda) {
  int64_t low = 0, high = (s.high - s.low) / s.step;
  while (low < high) {
    const int64_t mid = low + (high - low) / 2;
    const int64_t c = s.low + mid * s.step;
    // A diploid stratum's lines two apart, of one parity: with few
    // heterozygotes the masses alternate with it.
    const bool rises = s.haploid ? log2(haploid_ratio(*s.m, c)) + lambda > 0.0
                                 : line_top_log2(s, c + 2) - line_top_log2(s, c) + 2.0 * lambda > 0.0;
    if (rises)
      low = mid + 1;
    else
      high = mid;
  }
  return s.low + low * s.step;
}

int64_t tilted_modes(const FarTailQuery &q, double lambda) {
  int64_t sum = 0;
  for (int i = 0; i < q.count; ++i) sum += tilted_mode(view_of(q.margins[i], q.haploid[i] != 0), lambda);
  return sum;
}

// The tilt of sign dir, on the grid, nearest 0 whose tilted modes add up
// to at least the edge (dir > 0) or at most it (dir < 0).
double solve_tilt(const FarTailQuery &q, int dir, int64_t edge) {
  const auto reaches = [&](double size) {
    const int64_t sum = tilted_modes(q, dir * size);
    return dir > 0 ? sum >= edge : sum <= edge;
  };
  if (reaches(0.0)) return 0.0;
  double low = 0.0, high = 1.0;
  while (!reaches(high)) {
    low = high;
    if (high >= kLargestTilt) break;
    high = fmin(2.0 * high, kLargestTilt);
  }
  while (high - low > kTiltQuantum) {
    const double mid = 0.5 * (low + high);
    if (reaches(mid))
      high = mid;
    else
      low = mid;
  }
  return dir * fmin(ceil(high / kTiltQuantum) * kTiltQuantum, kLargestTilt);
}

// A mass fraction * 2^exponent (relative to the reference's) at offset k,
// tilted.  The exponent's sum is exact where the result is a normal double;
// beyond 2^960, far off the tilted mode, HUGE_VAL asks for a new reference.
double tilted(double fraction, int64_t exponent, int64_t k, double lambda) {
  const double e = static_cast<double>(exponent) + static_cast<double>(k) * lambda;
  if (e < -1100.0) return 0.0;
  if (e > 960.0) return HUGE_VAL;
  return fraction * exp2(e);
}

// One stratum's tilted masses over its window: mass[i] for count first + i,
// with P(first + i) = mass[i] * unit * 2^(-λ (first + i - ref)).
struct Window {
  int64_t first, size, ref;
  ScaledValue unit;
  double left_out;  // bound on the tilted mass beyond its ends, in mass[] units
};

enum class Fill { kDone, kRecentre, kTooWide };

// Fills the window from `start` outwards, each side ending where its rest
// is negligible (see above); where the masses climb far from the start, or
// a side outgrows its half of the cells, asks to start again at the largest
// mass found (`start` is moved there).
Fill fill(const View &s, double lambda, int64_t &start, double *mass, Window &w) {
  ScaledValue unit = mass_at(s, start);
  // A diploid line without tables (near the support's ends): the next one.
  for (int64_t d = 1; !(unit.mantissa > 0.0) && d <= 2; ++d) {
    const int64_t near = start + d <= s.high ? start + d : start - d;
    unit = mass_at(s, near);
    if (unit.mantissa > 0.0) start = near;
  }
  if (!(unit.mantissa > 0.0)) return Fill::kTooWide;
  int unit_bits;
  const double unit_fraction = frexp(unit.mantissa, &unit_bits);
  const int64_t unit_exponent = unit.exponent + unit_bits;
  const int64_t middle = kStratumCells / 2;
  const double leave = exp2(kLeaveOutLog2);
  mass[middle] = 1.0;
  int64_t top = middle, bottom = middle, largest_at = start;
  double largest = 1.0, left = 0.0;
  for (int dir = 1; dir >= -1; dir -= 2) {
    double chain = 1.0;  // a haploid stratum's P(v) / P(start) = chain * 2^chain_exponent
    int64_t chain_exponent = 0;
    double one_back = 1.0, two_back = 0.0, one_back_bound = HUGE_VAL;
    for (int64_t v = start + dir * s.step; v >= s.low && v <= s.high; v += dir * s.step) {
      const int64_t k = v - start;
      double t;
      if (s.haploid) {
        chain *= dir > 0 ? haploid_ratio(*s.m, v - 1) : 1.0 / haploid_ratio(*s.m, v);
        int e;
        chain = frexp(chain, &e);
        chain_exponent += e;
        t = tilted(chain, chain_exponent, k, lambda);
      } else {
        const ScaledValue there = line_mass(*s.m, v);
        t = 0.0;
        if (there.mantissa > 0.0) {
          int e;
          const double f = frexp(there.mantissa, &e);
          t = tilted(f / unit_fraction, there.exponent + e - unit_exponent, k, lambda);
        }
      }
      if (t == HUGE_VAL) {
        start = v;
        return Fill::kRecentre;
      }
      // The rest of each chain of counts (every count; each parity where a
      // diploid stratum's masses may alternate) is at most its geometric
      // series: the chains are log-concave.
      const bool two_chains = !s.haploid && s.step == 1;
      const double back = two_chains ? two_back : one_back;
      const double r = back > 0.0 ? t / back : t > 0.0 ? HUGE_VAL : 0.0;
      const double bound = r < 1.0 ? t * r / (1.0 - r) : HUGE_VAL;
      const double rest = two_chains ? bound + one_back_bound : bound;
      if (s.step == 2) {
        const int64_t gap = dir > 0 ? ++top : --bottom;
        if (gap < 0 || gap >= kStratumCells) break;
        mass[gap] = 0.0;
      }
      const int64_t slot = dir > 0 ? ++top : --bottom;
      if (slot < 0 || slot >= kStratumCells) break;
      mass[slot] = t;
      if (t > largest) {
        largest = t;
        largest_at = v;
      }
      two_back = one_back;
      one_back = t;
      one_back_bound = bound;
      if (rest <= leave * largest) {
        left += rest;
        break;
      }
    }
    if (top >= kStratumCells || bottom < 0) {
      if (largest_at == start) return Fill::kTooWide;
      start = largest_at;
      return Fill::kRecentre;
    }
  }
  // The largest mass to [1/2, 1), by a power of two: exactly.
  int e;
  frexp(largest, &e);
  const int64_t size = top - bottom + 1;
  for (int64_t i = 0; i < size; ++i) mass[i] = ldexp(mass[bottom + i], -e);
  w.first = start - (middle - bottom);
  w.size = size;
  w.ref = start;
  w.unit = {unit_fraction, unit_exponent + e};
  w.left_out = ldexp(left, -e);
  return Fill::kDone;
}

bool tabulate(const View &s, double lambda, int64_t start, double *mass, Window &w) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const Fill f = fill(s, lambda, start, mass, w);
    if (f == Fill::kDone) return true;
    if (f == Fill::kTooWide) return false;
  }
  return false;
}

// The tilted convolution of every stratum: Q(first + k) = sum[k], with
// P(Y = y) = sum[y - first] * unit * 2^(-λ (y - ref)).
struct Convolution {
  int64_t first, size, ref;
  ScaledValue unit;
  double total, left_out;  // left_out bounds the mass the windows and trims missed
};

// sum[0 .. sum_size + size - 1) becomes the convolution of sum[] with
// window[], in place: each entry, read from the top down, is scattered into
// the entries from itself upwards.
void scaled_add(double *__restrict out, const double *__restrict window, int64_t size, double v) {
  for (int64_t j = 0; j < size; ++j) out[j] += window[j] * v;
}
void product(double *sum, int64_t sum_size, const double *window, int64_t size) {
  for (int64_t k = sum_size; k < sum_size + size - 1; ++k) sum[k] = 0.0;
  for (int64_t k = sum_size - 1; k >= 0; --k) {
    const double v = sum[k];
    sum[k] = window[0] * v;
    scaled_add(sum + k + 1, window + 1, size - 1, v);
  }
}

bool convolve(const FarTailQuery &q, double lambda, double *sum, int64_t capacity, double *scratch, Convolution &c) {
  const double leave = exp2(kLeaveOutLog2);
  for (int i = 0; i < q.count; ++i) {
    const View s = view_of(q.margins[i], q.haploid[i] != 0);
    Window w = {0, 0, 0, {1.0, 0}, 0.0};
    if (!tabulate(s, lambda, tilted_mode(s, lambda), scratch, w)) return false;
    double window_total = 0.0;
    for (int64_t k = 0; k < w.size; ++k) window_total += scratch[k];
    if (i == 0) {
      for (int64_t k = 0; k < w.size; ++k) sum[k] = scratch[k];
      c = {w.first, w.size, w.ref, w.unit, window_total, w.left_out};
      continue;
    }
    const int64_t size = c.size + w.size - 1;
    if (size > capacity) return false;
    product(sum, c.size, scratch, w.size);
    double left = c.left_out * (window_total + w.left_out) + c.total * w.left_out;
    double largest = 0.0;
    for (int64_t k = 0; k < size; ++k) largest = largest > sum[k] ? largest : sum[k];
    int e;
    frexp(largest, &e);
    for (int64_t k = 0; k < size; ++k) sum[k] = ldexp(sum[k], -e);
    left = ldexp(left, -e);
    c.unit = times(c.unit, w.unit);
    c.unit.exponent += e;
    // The ends, each within half the share a window may leave out.
    const double trim = 0.5 * leave * ldexp(largest, -e);
    int64_t low = 0, high = size - 1;
    double trimmed_low = 0.0, trimmed_high = 0.0;
    while (low < high && trimmed_low + sum[low] <= trim) trimmed_low += sum[low++];
    while (high > low && trimmed_high + sum[high] <= trim) trimmed_high += sum[high--];
    double total = 0.0;
    for (int64_t k = low; k <= high; ++k) total += sum[k - low] = sum[k];
    c.first += w.first + low;
    c.size = high - low + 1;
    c.ref += w.ref;
    c.total = total;
    c.left_out = left + trimmed_low + trimmed_high;
  }
  return true;
}

// One tail of Y from the convolution: its mass, the mass of its edge value,
// and the bound on what the sums missed, each times 2^-scale in units of
// c.unit; and the convolution's mean and variance, for the next tilt.
struct Tail {
  double value, edge, bound;
  int64_t scale;
  double mean, variance;
};

bool weigh(const Convolution &c, const double *sum, double lambda, int dir, int64_t edge, Tail &t) {
  // Offsets from ref below 2^15 keep every weight's exponent exact.
  if (c.first - c.ref <= -kExactOffsets || c.first + c.size - c.ref >= kExactOffsets ||
      edge - c.ref <= -kExactOffsets || edge - c.ref >= kExactOffsets)
    return false;
  const int64_t from = dir > 0 ? max64(0, edge - c.first) : 0;
  const int64_t to = dir > 0 ? c.size - 1 : min64(c.size - 1, edge - c.first);
  // The largest term's binary order, so that the sum is formed near 1.
  double order = -HUGE_VAL;
  for (int64_t k = from; k <= to; ++k)
    if (sum[k] > 0.0)
      order = fmax(order, static_cast<double>(ilogb(sum[k])) - static_cast<double>(c.first + k - c.ref) * lambda);
  const double edge_exponent = -static_cast<double>(edge - c.ref) * lambda;
  if (!(order > -HUGE_VAL)) order = edge_exponent;
  const double scale = floor(order);
  t.value = 0.0;
  t.edge = 0.0;
  for (int64_t k = from; k <= to; ++k) {
    const double e = -static_cast<double>(c.first + k - c.ref) * lambda - scale;
    if (e < -1100.0 || sum[k] == 0.0) continue;
    const double term = sum[k] * exp2(e);
    t.value += term;
    if (c.first + k == edge) t.edge = term;
  }
  const double edge_weight = edge_exponent - scale;
  t.bound = edge_weight > 1000.0 ? HUGE_VAL : c.left_out * exp2(edge_weight);
  t.scale = static_cast<int64_t>(scale);
  double mean = 0.0, squares = 0.0;
  for (int64_t k = 0; k < c.size; ++k) mean += static_cast<double>(k) * sum[k];
  mean /= c.total;
  for (int64_t k = 0; k < c.size; ++k)
    squares += (static_cast<double>(k) - mean) * (static_cast<double>(k) - mean) * sum[k];
  t.mean = static_cast<double>(c.first) + mean;
  t.variance = squares / c.total;
  return true;
}

struct TailMass {
  ScaledValue value, edge;
};

// P(Y >= edge) (dir > 0) or P(Y <= edge) (dir < 0), and P(Y = edge).
int tail_mass(const FarTailQuery &q, int dir, int64_t edge, double *cells, int64_t cell_count, double refuse_above_log2,
              TailMass &out) {
  double lambda = solve_tilt(q, dir, edge);
  // The tilted modes' own configuration lies in the tail: its probability
  // is a lower bound on the tail's, and shows, before any window is
  // filled, a tail the windows in units of each mode serve.
  if (refuse_above_log2 < HUGE_VAL) {
    double bound_log2 = 0.0;
    int64_t at = 0;
    for (int i = 0; i < q.count; ++i) {
      const View s = view_of(q.margins[i], q.haploid[i] != 0);
      const int64_t mode = tilted_mode(s, lambda);
      at += mode;
      bound_log2 += log2_of(mass_at(s, mode));
    }
    if ((dir > 0 ? at >= edge : at <= edge) && bound_log2 >= refuse_above_log2) return TESMORA_BEYOND_WORKSPACE;
  }
  double *const sum = cells;
  const int64_t capacity = cell_count - kStratumCells;
  double *const scratch = cells + capacity;
  for (int pass = 0; pass < kPasses; ++pass) {
    Convolution c = {0, 0, 0, {1.0, 0}, 0.0, 0.0};
    Tail t = {0.0, 0.0, 0.0, 0, 0.0, 0.0};
    if (!convolve(q, lambda, sum, capacity, scratch, c)) return TESMORA_BEYOND_WORKSPACE;
    if (!weigh(c, sum, lambda, dir, edge, t)) return TESMORA_BEYOND_WORKSPACE;
    if (t.value > 0.0 && t.bound <= kAcceptedBound * t.value) {
      out.value = {t.value * c.unit.mantissa, c.unit.exponent + t.scale};
      out.edge = {t.edge * c.unit.mantissa, c.unit.exponent + t.scale};
      return TESMORA_OK;
    }
    // Tilting by d nats moves the mean by about d times the variance.
    if (!(t.variance > 0.0)) return TESMORA_BEYOND_WORKSPACE;
    const double step = (static_cast<double>(edge) - t.mean) / (t.variance * 0.69314718055994530942);
    double next = round((lambda + step) / kTiltQuantum) * kTiltQuantum;
    next = dir > 0 ? fmin(fmax(next, 0.0), kLargestTilt) : fmax(fmin(next, 0.0), -kLargestTilt);
    if (next == lambda) return TESMORA_BEYOND_WORKSPACE;
    lambda = next;
  }
  return TESMORA_BEYOND_WORKSPACE;
}

double neg_log10(const ScaledValue &v) {
  int e;
  const double f = frexp(v.mantissa, &e);
  return -(log(f) + static_cast<double>(v.exponent + e) * 0.69314718055994530942) * kInverseLn10 + 0.0;
}

}  // namespace

int far_tail_p(const FarTailQuery &q, unsigned flags, double *cells, int64_t cell_count, double refuse_above_log2,
               ScaledValue &p) {
  if (q.count < 1 || cell_count < 4 * kStratumCells) return TESMORA_BEYOND_WORKSPACE;
  // Where no value lies strictly between the tails, p is 1: no far tail.
  if (q.upper_from <= q.lower_to + 1) return TESMORA_BEYOND_WORKSPACE;
  int64_t low = 0, high = 0;
  for (int i = 0; i < q.count; ++i) {
    const View s = view_of(q.margins[i], q.haploid[i] != 0);
    low += s.low;
    high += s.high;
  }
  const auto tie = [&](int64_t y) { return y == q.y_obs || (q.integral && y == q.floor_2c - q.y_obs); };
  const bool midp = (flags & TESMORA_MIDP) != 0;
  ScaledValue sides[2] = {{0.0, 0}, {0.0, 0}};
  for (int side = 0; side < 2; ++side) {
    const int dir = side == 0 ? 1 : -1;
    const int64_t edge = side == 0 ? q.upper_from : q.lower_to;
    if (dir > 0 ? edge > high : edge < low) continue;  // no table there
    TailMass t;
    const int status = tail_mass(q, dir, edge, cells, cell_count, refuse_above_log2, t);
    if (status != TESMORA_OK) return status;
    sides[side] = midp && tie(edge) ? scaled_sum(t.value, 1.0, t.edge, -0.5) : t.value;
  }
  p = scaled_sum(sides[0], 1.0, sides[1], 1.0);
  return TESMORA_OK;
}

int far_tail_strata_test(const FarTailQuery &q, unsigned flags, double *cells, int64_t cell_count,
                         tesmora_result *out) {
  // The tilted modes' own configuration as likely as 2^-40 marks a p near
  // the middle, where windows too wide in units of the mode are as wide
  // tilted: refused at once, before any window is filled.
  constexpr double kRefuseAboveLog2 = -40.0;
  ScaledValue p;
  const int status = far_tail_p(q, flags, cells, cell_count, kRefuseAboveLog2, p);
  if (status != TESMORA_OK) return status;
  if (!(p.mantissa > 0.0)) return TESMORA_BEYOND_WORKSPACE;
  // As the windows' sums are written: below the normal doubles as the
  // single-stratum test writes such a p (0 or subnormal), -log10 p from
  // the sum itself.
  const double d = scaled_to_double(p);
  out->p = d < 1.0 ? d : 1.0;
  out->neg_log10_p = d >= 1.0 ? 0.0 : d >= DBL_MIN ? -log(d) * kInverseLn10 + 0.0 : neg_log10(p);
  return TESMORA_OK;
}

}  // namespace tesmora
