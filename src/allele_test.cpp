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
#include <float.h>
#include <math.h>
#include <stdint.h>

#include "log_factorial.h"
#include "tesmora.h"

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
  // The row's most probable cell within its central range: a row is a
  // hypergeometric in y, so unimodal, and the clamped mode is its peak.
  int64_t row_peak(int64_t x) const {
    const int64_t m = n1 - x;
    return clamp64((m + 1) * (nAB + 1) / (nAB + nBB + 2), y_min(x), y_max(x));
  }
};

// ---------------------------------------------------------------------------
// Small samples: every central cell, one exponential per row and the ratio
// recursion along it.  A row whose first cell is below the smallest normal
// double may still hold most of its mass further in, so it is started at its
// peak instead and walked both ways.

double central_mass_cell_by_cell(const Region &r) {
  double sum = 0.0;
  for (int64_t x = r.x_first; x <= r.x_last; ++x) {
    const int64_t y_min = r.y_min(x), y_max = r.y_max(x);
    double p = r.cell(x, y_min);
    if (p >= DBL_MIN) {
      sum += p;
      for (int64_t y = y_min; y < y_max; ++y) {
        p *= r.ratio_up(x, y);
        sum += p;
      }
      continue;
    }
    const int64_t peak = r.row_peak(x);
    const double p_peak = r.cell(x, peak);
    sum += p_peak;
    p = p_peak;
    for (int64_t y = peak; y < y_max; ++y) {
      p *= r.ratio_up(x, y);
      sum += p;
    }
    p = p_peak;
    for (int64_t y = peak; y > y_min; --y) {
      p *= r.ratio_down(x, y);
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
// both peak at the most probable table; then neither overflows nor
// underflows over the cells that matter, and a row's sum is a dot product of
// two stretches of precomputed values: a multiply and an add per cell, with
// no division and no dependency between cells.

// Terms below this share of the running sum cannot change it: each is under
// 2^-7 of half an ulp, and rows and cells fall off at least geometrically
// beyond the peak, so the tails left out add up to far less.
constexpr double kNegligible = 0x1p-60;

// Values of F or G kept per axis.  The cells that matter span at most about
// +-8 standard deviations of the group-1 AB or BB count, which is below
// +-500 at the table's limit; 16 KiB of stack in all.  A row that reaches
// beyond the window continues by the ratio recursion.
constexpr int kWindow = 1024;

// V(k) = t^k / (k! (total-k)!) up to a constant, for k in a window of counts
// grown outwards from the centre on demand.
class TiltedAxis {
 public:
  TiltedAxis(int64_t total, int64_t centre, double tilt)
      : total_(total), tilt_(tilt), first_(centre), last_(centre) {
    origin_ = clamp64(centre - kWindow / 2, 0, max64(0, total + 1 - kWindow));
    value_[centre - origin_] = 1.0;
  }

  // Makes counts lo .. hi available; false if they do not fit the window.
  bool cover(int64_t lo, int64_t hi) {
    if (lo < origin_ || hi >= origin_ + kWindow) return false;
    for (; last_ < hi; ++last_) {
      const int64_t k = last_;
      value_[k + 1 - origin_] = value_[k - origin_] * tilt_ *
                                (static_cast<double>(total_ - k) / static_cast<double>(k + 1));
    }
    for (; first_ > lo; --first_) {
      const int64_t k = first_;
      value_[k - 1 - origin_] = value_[k - origin_] / tilt_ *
                                (static_cast<double>(k) / static_cast<double>(total_ - k + 1));
    }
    return true;
  }
  const double *at(int64_t k) const { return &value_[k - origin_]; }

 private:
  double value_[kWindow];
  int64_t total_;
  double tilt_;
  int64_t origin_, first_, last_;
};

class FastWalk {
 public:
  explicit FastWalk(const Region &r)
      : r_(r), x0_(start_row(r)), y0_(r.row_peak(x0_)),
        tilt_(tilt_at(r, y0_, r.n1 - x0_ - y0_)),
        f_(r.nAB, y0_, tilt_), g_(r.nBB, r.n1 - x0_ - y0_, tilt_) {}

  double central_mass() {
    // R(x0) = P(x0, y0) since F(y0) = G(z0) = 1; other rows follow from
    // R(x + 1) / R(x) = t (nAA - x) / (x + 1).
    const double r0 = r_.cell(x0_, y0_);
    sum_ = 0.0;
    double r_x = r0;
    double previous = 0.0;
    for (int64_t x = x0_; x <= r_.x_last; ++x) {
      const double row = row_sum(x, r_x);
      sum_ += row;
      if (row < kNegligible * sum_ && row <= previous) break;
      previous = row;
      r_x *= tilt_ * (static_cast<double>(r_.nAA - x) / static_cast<double>(x + 1));
    }
    r_x = r0;
    previous = 0.0;
    for (int64_t x = x0_ - 1; x >= r_.x_first; --x) {
      r_x *= static_cast<double>(x + 1) / static_cast<double>(r_.nAA - x) / tilt_;
      const double row = row_sum(x, r_x);
      sum_ += row;
      if (row < kNegligible * sum_ && row <= previous) break;
      previous = row;
    }
    return sum_;
  }

 private:
  static int64_t start_row(const Region &r) {
    return clamp64((r.n1 + 1) * (r.nAA + 1) / (r.n + 2), r.x_first, r.x_last);
  }
  static double tilt_at(const Region &r, int64_t y, int64_t z) {
    // Makes F(y + 1) / F(y) and G(z - 1) / G(z) equal at the starting cell;
    // the half-counts keep it finite at the edges of the range.
    const double f_step = (r.nAB - y + 0.5) / (y + 0.5);
    const double g_step = (z + 0.5) / (r.nBB - z + 0.5);
    return sqrt(g_step / f_step);
  }

  // The central mass of row x, whose cells are r_x F(y) G(m - y).
  double row_sum(int64_t x, double r_x) {
    const int64_t m = r_.n1 - x;
    const int64_t y_min = r_.y_min(x), y_max = r_.y_max(x);
    const int64_t peak = r_.row_peak(x);
    if (!f_.cover(peak, peak) || !g_.cover(m - peak, m - peak)) return row_sum_by_ratios(x, peak);
    const double anchor = *f_.at(peak) * *g_.at(m - peak);
    // In units of r_x: terms below this cannot change the sum.
    const double floor = kNegligible * (sum_ > r_x * anchor ? sum_ : r_x * anchor) / r_x;
    const double up = peak < y_max ? walk(x, peak, anchor, y_max, +1, floor) : 0.0;
    const double down = peak > y_min ? walk(x, peak, anchor, y_min, -1, floor) : 0.0;
    return r_x * (anchor + up + down);
  }

  // Sums F(y) G(m - y) for y from known_y + step towards `to` (inclusive)
  // in blocks, stopping after a block whose last term is below `floor`.
  // known_term is the term at known_y.
  double walk(int64_t x, int64_t known_y, double known_term, int64_t to, int step,
              double floor) {
    const int64_t m = r_.n1 - x;
    constexpr int64_t kBlock = 8;
    double acc[4] = {0.0, 0.0, 0.0, 0.0};
    for (int64_t y = known_y + step;; y += step * kBlock) {
      const int64_t left = (to - y) * step + 1;
      const int64_t n = left < kBlock ? left : kBlock;
      const int64_t y_end = y + step * (n - 1);
      const int64_t lo = step > 0 ? y : y_end, hi = step > 0 ? y_end : y;
      if (!f_.cover(lo, hi) || !g_.cover(m - hi, m - lo)) {
        // Beyond the windows: go on cell by cell from the last known term.
        return (acc[0] + acc[1]) + (acc[2] + acc[3]) +
               continue_by_ratios(x, y - step, known_term, to, step, floor);
      }
      const double *f = f_.at(y);
      const double *g = g_.at(m - y);
      int64_t i = 0;
      for (; i + 4 <= n; i += 4) {
        acc[0] += f[step * i] * g[-step * i];
        acc[1] += f[step * (i + 1)] * g[-step * (i + 1)];
        acc[2] += f[step * (i + 2)] * g[-step * (i + 2)];
        acc[3] += f[step * (i + 3)] * g[-step * (i + 3)];
      }
      for (; i < n; ++i) acc[i & 3] += f[step * i] * g[-step * i];
      known_term = f[step * (n - 1)] * g[-step * (n - 1)];
      if (y_end == to || known_term < floor) break;
    }
    return (acc[0] + acc[1]) + (acc[2] + acc[3]);
  }

  // Sums the terms after the one at y, by the ratio recursion, towards `to`
  // (inclusive) until they fall below `floor`.
  double continue_by_ratios(int64_t x, int64_t y, double term, int64_t to, int step,
                            double floor) const {
    double sum = 0.0;
    while (y != to && term >= floor) {
      term *= step > 0 ? r_.ratio_up(x, y) : r_.ratio_down(x, y);
      y += step;
      sum += term;
    }
    return sum;
  }

  // A row whose peak lies beyond the windows: anchored by its own
  // exponential and walked by ratios both ways.
  double row_sum_by_ratios(int64_t x, int64_t peak) {
    const double p = r_.cell(x, peak);
    const double floor = kNegligible * (sum_ > p ? sum_ : p);
    return p + continue_by_ratios(x, peak, p, r_.y_max(x), +1, floor) +
           continue_by_ratios(x, peak, p, r_.y_min(x), -1, floor);
  }

  const Region &r_;
  const int64_t x0_, y0_;
  const double tilt_;
  TiltedAxis f_, g_;
  double sum_ = 0.0;
};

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
  // bounds need up to 68 bits, hence the 128-bit forms below.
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
  const __int128 two_n1_nA = static_cast<__int128>(2 * r.n1) * nA;
  const __int128 two_n_x = static_cast<__int128>(2 * r.n) * x_obs;
  const __int128 h = two_n_x > two_n1_nA ? two_n_x - two_n1_nA : two_n1_nA - two_n_x;
  const float two_n_f = static_cast<float>(2 * r.n);
  const float q_lo = static_cast<float>(two_n1_nA - h) / two_n_f;
  const float q_hi = static_cast<float>(two_n1_nA + h) / two_n_f;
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
