// Exact allelic test on genotype counts, conditioned on the genotype margins.
//
// Null tables are cells (x, y): x AA and y AB individuals in group 1, the
// other z = N1 - x - y of group 1 being BB.  Under the null hypothesis
//
//   P(x, y) = nAA! nAB! nBB! N1! N2! / (N! x! y! z! (nAA-x)! (nAB-y)! (nBB-z)!).
//
// Tables strictly less extreme than the observed one have a group-1 allele-A
// count X' = 2x + y inside the central range lo+1 .. hi-1, and the p-value is
// one minus their probability (the central mass).
//
// Small samples are summed cell by cell.  Larger ones are summed where the
// mass is: P factorises as R(x) F(y) G(z), so a row's cells are products of
// two one-dimensional sequences that are built once per call, and rows and
// cells are taken outwards from the most probable table until their terms
// can no longer change the sum.
#include <math.h>
#include <stdint.h>

#include "log_factorial.h"
#include "tesmora.h"
#include "walk_counters.h"

#ifdef TESMORA_WALK_COUNTERS
TesmoraWalkCounters tesmora_walk_counters;
#endif

namespace {

constexpr const char *kTestName = "approximatePearsonAllelicExactTestOnGenotypicData";

int64_t max64(int64_t a, int64_t b) { return a > b ? a : b; }
int64_t min64(int64_t a, int64_t b) { return a < b ? a : b; }
int64_t clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Exact integer floor and ceiling of a / 2.
int64_t floor_half(int64_t a) { return a >= 0 ? a / 2 : -((1 - a) / 2); }
int64_t ceil_half(int64_t a) { return -floor_half(-a); }

// The margins of one marker and its central region.
struct Region {
  int64_t n1, n2, n, nAA, nAB, nBB;
  int64_t lo, hi;            // central cells have lo < 2x + y < hi
  int64_t x_first, x_last;   // the rows that hold central cells
  const double *lf;          // ln k! for k = 0 .. n
  double c;                  // ln of the margins' factorials

  int64_t y_min(int64_t x) const { return max64(max64(0, n1 - x - nBB), lo + 1 - 2 * x); }
  int64_t y_max(int64_t x) const { return min64(min64(nAB, n1 - x), hi - 1 - 2 * x); }

  // P(x, y) from the table: one exponential.
  double cell(int64_t x, int64_t y) const {
    const int64_t z = n1 - x - y;
    return exp(c - lf[x] - lf[y] - lf[z] - lf[nAA - x] - lf[nAB - y] - lf[nBB - z]);
  }
  // P(x, y + 1) / P(x, y) and P(x, y - 1) / P(x, y).
  double ratio_up(int64_t x, int64_t y) const {
    const int64_t z = n1 - x - y;
    return static_cast<double>((nAB - y) * z) / static_cast<double>((y + 1) * (nBB - z + 1));
  }
  double ratio_down(int64_t x, int64_t y) const {
    const int64_t z = n1 - x - y;
    return static_cast<double>(y * (nBB - z)) / static_cast<double>((nAB - y + 1) * (z + 1));
  }
};

// ---------------------------------------------------------------------------
// Small samples: every central cell, one exponential per row and the ratio
// recursion along it.  It is used below kCellByCellLimit individuals, where
// every table has probability at least 1 / C(N, N1) > 1e-59: no row starts
// in an underflow, so walking each from its first cell loses nothing.

double central_mass_cell_by_cell(const Region &r) {
  double sum = 0.0;
  for (int64_t x = r.x_first; x <= r.x_last; ++x) {
    const int64_t y_min = r.y_min(x), y_max = r.y_max(x);
    TESMORA_COUNT(rows, 1);
    TESMORA_COUNT(cells, y_max - y_min + 1);
    double p = r.cell(x, y_min);
    sum += p;
    for (int64_t y = y_min; y < y_max; ++y) {
      p *= r.ratio_up(x, y);
      sum += p;
    }
  }
  return sum;
}

// ---------------------------------------------------------------------------
// Larger samples.  With m = N1 - x,
//
//   P(x, y) = R(x) F(y) G(m - y),  F(y) = t^y / (y! (nAB-y)!),  G(z) = t^z / (z! (nBB-z)!),
//
// for any tilt t > 0 (R absorbs t^-m).  The tilt is chosen so that F and G
// both peak at the most probable central table; then neither overflows nor
// underflows over the cells that matter, and a row's sum is a dot product of
// two stretches of precomputed values: a multiply and an add per cell, with
// no division and no dependency between cells.  R follows from row to row by
// its own ratio, so one exponential serves the whole call.

// Two doubles in one SSE2 register; GCC and Clang both understand it.
typedef double pair __attribute__((vector_size(16)));

// Terms below this share of the running sum cannot change it: each is under
// 2^-7 of half an ulp, and rows and cells fall off at least geometrically
// beyond their peaks, so the tails left out add up to far less.
constexpr double kNegligible = 0x1p-60;

// Values of F or G kept per axis.  The cells that matter span about +-9
// standard deviations of the group-1 AB or BB count, under +-510 at the
// table's limit; 16 KiB of stack in all.  A row that reaches beyond the
// window continues by the ratio recursion.
constexpr int64_t kWindow = 1024;

// V(k) = t^k / (k! (total-k)!) up to a constant, for counts k in a window
// grown outwards from the centre on demand.  A descending axis stores larger
// counts at lower addresses, so that a row's G(m - y) runs forwards in
// memory as its F(y) does.
template <bool kDescending>
class TiltedAxis {
 public:
  TiltedAxis(int64_t total, int64_t centre, double tilt)
      : total_(total), tilt_(tilt), first_(centre), last_(centre) {
    origin_ = clamp64(centre - kWindow / 2, 0, max64(0, total + 1 - kWindow));
    lowest_ = origin_;
    highest_ = min64(origin_ + kWindow - 1, total);
    *at(centre) = 1.0;
  }

  // Makes counts lo .. hi available; false if they do not fit the window.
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

  __attribute__((noinline)) bool grow(int64_t lo, int64_t hi) {
    if (hi > last_) {
      if (hi > highest_) return false;
      const int64_t target = min64(max64(hi, last_ + kGrowth), highest_);
      TESMORA_COUNT(window_values, target - last_);
      // V(k + 1) = V(k) t (total - k) / (k + 1), two ratios per division.
      extend(at(last_), kDescending ? -1 : 1, target - last_,
             tilt_ * static_cast<double>(total_ - last_), -tilt_,
             static_cast<double>(last_ + 1), 1.0);
      last_ = target;
    }
    if (lo < first_) {
      if (lo < lowest_) return false;
      const int64_t target = max64(min64(lo, first_ - kGrowth), lowest_);
      TESMORA_COUNT(window_values, first_ - target);
      // V(k - 1) = V(k) k / (t (total - k + 1)).
      extend(at(first_), kDescending ? 1 : -1, first_ - target, static_cast<double>(first_),
             -1.0, tilt_ * static_cast<double>(total_ - first_ + 1), tilt_);
      first_ = target;
    }
    return true;
  }

  // Writes n values after *v at stride `step`, each the previous one times
  // num / den, where num and den start as given and move by their steps.
  static void extend(double *v, int64_t step, int64_t n, double num, double num_step,
                     double den, double den_step) {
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
  int64_t lowest_, highest_, first_, last_;
};

// sum of a[i] * b[i] for i < n, in independent chains of pairs.
inline double dot(const double *a, const double *b, int64_t n) {
  TESMORA_COUNT(cells, n);
  pair s0 = {0.0, 0.0}, s1 = {0.0, 0.0};
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    pair a0, a1, b0, b1;
    __builtin_memcpy(&a0, a + i, sizeof a0);
    __builtin_memcpy(&a1, a + i + 2, sizeof a1);
    __builtin_memcpy(&b0, b + i, sizeof b0);
    __builtin_memcpy(&b1, b + i + 2, sizeof b1);
    s0 += a0 * b0;
    s1 += a1 * b1;
  }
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

class FastWalk {
 public:
  explicit FastWalk(const Region &r)
      : r_(r),
        peak_scale_(static_cast<double>(r.nAB + 1) / static_cast<double>(r.nAB + r.nBB + 2)),
        x0_(start_row(r)), y0_(start_column(r, x0_)), z0_(r.n1 - x0_ - y0_),
        tilt_(tilt_at(r, y0_, z0_)), f_(r.nAB, y0_, tilt_), g_(r.nBB, z0_, tilt_),
        reach_(row_reach(r, r.n1 - x0_)), inverse_x_reach_(1.0 / x_reach(r)) {}

  double central_mass() {
    // R(x0) = P(x0, y0) since F(y0) = G(z0) = 1; other rows follow from
    // R(x + 1) / R(x) = t (nAA - x) / (x + 1).
    const double r0 = r_.cell(x0_, y0_);
    double sum = 0.0;
    double r_x = r0;
    double previous = 0.0;
    for (int64_t x = x0_; x <= r_.x_last; ++x) {
      const double row = row_sum(x, r_x, sum);
      sum += row;
      if (row < kNegligible * sum && row <= previous) break;
      previous = row;
      r_x *= tilt_ * static_cast<double>(r_.nAA - x) / static_cast<double>(x + 1);
    }
    r_x = r0;
    previous = 0.0;
    for (int64_t x = x0_ - 1; x >= r_.x_first; --x) {
      r_x *= static_cast<double>(x + 1) / (tilt_ * static_cast<double>(r_.nAA - x));
      const double row = row_sum(x, r_x, sum);
      sum += row;
      if (row < kNegligible * sum && row <= previous) break;
      previous = row;
    }
    return sum;
  }

 private:
  static constexpr int64_t kBlock = 16;
  static constexpr int64_t kShortRow = 40;

  // The most probable row, and a row's most probable cell within its
  // central range (a row is a hypergeometric in y, so unimodal, and its
  // clamped mode is its peak).  Near enough serves: rows and cells are taken
  // outwards from them both ways, so the start's cell and later rows' peaks
  // may round the mode differently.
  static int64_t start_row(const Region &r) {
    const double mode = static_cast<double>(r.n1 + 1) * static_cast<double>(r.nAA + 1) /
                        static_cast<double>(r.n + 2);
    return clamp64(static_cast<int64_t>(mode), r.x_first, r.x_last);
  }
  static int64_t start_column(const Region &r, int64_t x) {
    const double mode = static_cast<double>(r.n1 - x + 1) * static_cast<double>(r.nAB + 1) /
                        static_cast<double>(r.nAB + r.nBB + 2);
    return clamp64(static_cast<int64_t>(mode), r.y_min(x), r.y_max(x));
  }
  int64_t row_peak(int64_t x) const {
    const double mode = static_cast<double>(r_.n1 - x + 1) * peak_scale_;
    return clamp64(static_cast<int64_t>(mode), r_.y_min(x), r_.y_max(x));
  }
  static double tilt_at(const Region &r, int64_t y, int64_t z) {
    // Makes F(y + 1) / F(y) and G(z - 1) / G(z) equal at the starting cell;
    // the half-counts keep it finite at the edges of the range.
    const double f_step = (r.nAB - y + 0.5) / (y + 0.5);
    const double g_step = (z + 0.5) / (r.nBB - z + 0.5);
    return sqrt(g_step / f_step);
  }
  // How far from its peak a row is summed at once: 9 standard deviations of
  // the row's hypergeometric, where terms have fallen by about 2^-60.  The
  // edges are checked, so this only needs to be a good guess.
  static int64_t row_reach(const Region &r, int64_t m) {
    const double pool = static_cast<double>(r.nAB + r.nBB);
    if (pool < 2) return 1;
    const double share = static_cast<double>(r.nAB) / pool;
    const double variance = static_cast<double>(m) * share * (1 - share) * (pool - m) / (pool - 1);
    return static_cast<int64_t>(9.0 * sqrt(variance > 0 ? variance : 0)) + 4;
  }

  // 9 standard deviations of the group-1 AA count: rows this far from the
  // start have fallen by about 2^-60, and the cells worth summing shrink
  // towards them as in an ellipse.
  static double x_reach(const Region &r) {
    const double n = static_cast<double>(r.n), share = static_cast<double>(r.nAA) / n;
    const double variance =
        static_cast<double>(r.n1) * share * (1 - share) * static_cast<double>(r.n2) / (n - 1);
    return 9.0 * sqrt(variance > 0 ? variance : 0) + 1.0;
  }
  int64_t reach_of_row(int64_t x) const {
    const double u = static_cast<double>(x - x0_) * inverse_x_reach_;
    const double shrink = 1.0 - u * u;
    return shrink > 0 ? static_cast<int64_t>(static_cast<double>(reach_) * sqrt(shrink)) + 4 : 4;
  }

  double term(int64_t y, int64_t m) const { return *f_.at(y) * *g_.at(m - y); }

  // Terms below this cannot change the sum: the given share of the larger of
  // the sum so far and `part`, a term or partial row sum; all in units of
  // `scale`.
  static double negligible_below(double sum, double part, double scale) {
    const double reference = sum > scale * part ? sum : scale * part;
    return kNegligible * reference / scale;
  }

  // The central mass of row x, whose cells are r_x F(y) G(m - y); `sum` is
  // the mass found so far.  Short rows, the common case, are summed whole
  // here: finding where their terms fade would cost more than the terms.
  inline __attribute__((always_inline)) double row_sum(int64_t x, double r_x, double sum) {
    TESMORA_COUNT(rows, 1);
    const int64_t m = r_.n1 - x;
    const int64_t y_min = r_.y_min(x), y_max = r_.y_max(x);
    if (y_max - y_min < kShortRow && f_.cover(y_min, y_max) && g_.cover(m - y_max, m - y_min))
      return r_x * dot(f_.at(y_min), g_.at(m - y_min), y_max - y_min + 1);
    return long_row_sum(x, r_x, sum, m, y_min, y_max);
  }

  __attribute__((noinline)) double long_row_sum(int64_t x, double r_x, double sum, int64_t m,
                                                int64_t y_min, int64_t y_max) {
    const int64_t peak = row_peak(x);
    const int64_t reach = reach_of_row(x);
    const int64_t lo = max64(y_min, peak - reach), hi = min64(y_max, peak + reach);
    if (!f_.cover(lo, hi) || !g_.cover(m - hi, m - lo)) {
      // Too wide for the windows at once: walk out from the peak in blocks
      // until the terms fade, which seldom goes as far.
      if (!f_.cover(peak, peak) || !g_.cover(m - peak, m - peak))
        return row_sum_by_ratios(x, y_min, y_max, sum);
      const double anchor = term(peak, m);
      const double floor = negligible_below(sum, anchor, r_x);
      return r_x * (anchor + walk(x, peak, y_max, +1, floor) + walk(x, peak, y_min, -1, floor));
    }
    double row = dot(f_.at(lo), g_.at(m - lo), hi - lo + 1);
    if (lo == y_min && hi == y_max) return r_x * row;
    // The edges are checked: a row may reach further than its estimate.
    const double floor = negligible_below(sum, row, r_x);
    if (hi < y_max && term(hi, m) >= floor) row += walk(x, hi, y_max, +1, floor);
    if (lo > y_min && term(lo, m) >= floor) row += walk(x, lo, y_min, -1, floor);
    return r_x * row;
  }

  // Sums the terms after the one at `from` towards `to` (inclusive) in
  // blocks, until a block ends below `floor`.
  double walk(int64_t x, int64_t from, int64_t to, int step, double floor) {
    const int64_t m = r_.n1 - x;
    double total = 0.0;
    for (int64_t y = from + step; (to - y) * step >= 0; y += step * kBlock) {
      const int64_t n = min64(kBlock, (to - y) * step + 1);
      const int64_t lo = step > 0 ? y : y - n + 1, hi = lo + n - 1;
      if (!f_.cover(lo, hi) || !g_.cover(m - hi, m - lo))
        return total + continue_by_ratios(x, y - step, term(y - step, m), to, step, floor);
      total += dot(f_.at(lo), g_.at(m - lo), n);
      if (term(step > 0 ? hi : lo, m) < floor) break;
    }
    return total;
  }

  // Sums the terms after the one at y, by the ratio recursion, towards `to`
  // (inclusive) until they fall below `floor`.
  double continue_by_ratios(int64_t x, int64_t y, double t, int64_t to, int step,
                            double floor) const {
    double sum = 0.0;
    while (y != to && t >= floor) {
      t *= step > 0 ? r_.ratio_up(x, y) : r_.ratio_down(x, y);
      y += step;
      sum += t;
      TESMORA_COUNT(ratio_cells, 1);
    }
    return sum;
  }

  // A row beyond the windows: anchored at its peak by its own exponential and
  // walked by ratios both ways.
  double row_sum_by_ratios(int64_t x, int64_t y_min, int64_t y_max, double sum) const {
    TESMORA_COUNT(ratio_rows, 1);
    const int64_t peak = row_peak(x);
    const double p = r_.cell(x, peak);
    const double floor = negligible_below(sum, p, 1.0);
    return p + continue_by_ratios(x, peak, p, y_max, +1, floor) +
           continue_by_ratios(x, peak, p, y_min, -1, floor);
  }

  const Region &r_;
  const double peak_scale_;
  const int64_t x0_, y0_, z0_;
  const double tilt_;
  TiltedAxis<false> f_;
  TiltedAxis<true> g_;
  const int64_t reach_;
  const double inverse_x_reach_;
};

// Up to this many individuals the values that place the bounds fit in 64
// bits: 2N*X, 2*N1*nA and their sum and difference stay within 4N^2 <= 2^62.
// Beyond, they are formed in 128.
constexpr int64_t kBoundsIn64BitsLimit = int64_t{1} << 30;

// q_lo and q_hi: single(2*N1*nA -/+ h) / single(2N), h = |2N*X - 2*N1*nA|,
// with the integers formed exactly in Wide.
template <typename Wide>
void central_quotients(int64_t n1, int64_t n, int64_t nA, int64_t x_obs, float &q_lo,
                       float &q_hi) {
  const Wide two_n1_nA = static_cast<Wide>(2 * n1) * nA;
  const Wide two_n_x = static_cast<Wide>(2 * n) * x_obs;
  const Wide h = two_n_x > two_n1_nA ? two_n_x - two_n1_nA : two_n1_nA - two_n_x;
  const float two_n_f = static_cast<float>(2 * n);
  q_lo = static_cast<float>(two_n1_nA - h) / two_n_f;
  q_hi = static_cast<float>(two_n1_nA + h) / two_n_f;
}

// Below this many individuals the cell-by-cell walk is the cheaper one.
constexpr int64_t kCellByCellLimit = 200;

}  // namespace

extern "C" double approximatePearsonAllelicExactTestOnGenotypicData(
    int32_t group1AA, int32_t group1AB, int32_t group1BB, int32_t group2AA,
    int32_t group2AB, int32_t group2BB) {
  // Negative counts have no meaning and would index below the table.
  if (group1AA < 0 || group1AB < 0 || group1BB < 0 || group2AA < 0 || group2AB < 0 ||
      group2BB < 0)
    return -1.0;

  // Sums of six 32-bit counts fit in 64 bits; the products that place the
  // bounds need up to 68 bits.
  Region r;
  r.n1 = int64_t{group1AA} + group1AB + group1BB;
  r.n2 = int64_t{group2AA} + group2AB + group2BB;
  r.n = r.n1 + r.n2;
  if (r.n == 0) return 1.0;  // no individuals: nothing can differ
  r.nAA = int64_t{group1AA} + group2AA;
  r.nAB = int64_t{group1AB} + group2AB;
  r.nBB = int64_t{group1BB} + group2BB;
  const int64_t nA = 2 * r.nAA + r.nAB;
  const int64_t x_obs = 2 * int64_t{group1AA} + group1AB;

  // With E = N1*nA/N, the central range runs from floor(E - |X - E|) + 1 to
  // ceil(E + |X - E|) - 1.  The quotients are taken in single precision, as
  // the established form of this test does; operands are exact integers up
  // to the conversion to float.
  float q_lo, q_hi;
  if (r.n <= kBoundsIn64BitsLimit)
    central_quotients<int64_t>(r.n1, r.n, nA, x_obs, q_lo, q_hi);
  else
    central_quotients<__int128>(r.n1, r.n, nA, x_obs, q_lo, q_hi);
  r.lo = static_cast<int64_t>(floor(static_cast<double>(q_lo)));
  r.hi = static_cast<int64_t>(ceil(static_cast<double>(q_hi)));
  if (r.lo + 1 > r.hi - 1) return 1.0;  // nothing is less extreme

  r.lf = tesmora::log_factorial_table(r.n, kTestName);
  if (r.lf == nullptr) return -1.0;
  const double *lf = r.lf;
  r.c = lf[r.nAA] + lf[r.nAB] + lf[r.nBB] + lf[r.n1] + lf[r.n2] - lf[r.n];

  // Rows x whose cell range is not empty form one interval: each bound on y
  // is linear in x, so the rows where every lower bound meets every upper
  // bound are cut out by these eight half-lines.
  r.x_first = max64(max64(0, r.nAA - r.n2), max64(ceil_half(r.lo + 1 - r.nAB), r.lo + 1 - r.n1));
  r.x_last = min64(min64(r.nAA, r.n1), min64(floor_half(r.hi - 1), r.hi - 1 - r.n1 + r.nBB));

  double sum = 0.0;
  if (r.x_first <= r.x_last) {
    if (r.n < kCellByCellLimit) {
      sum = central_mass_cell_by_cell(r);
    } else {
      FastWalk walk(r);
      sum = walk.central_mass();
    }
  }

  const double p_value = 1.0 - sum;
  if (p_value < 1.0) return p_value > 0.0 ? p_value : 0.0;
  return 1.0;  // also when the sum is not a number
}
