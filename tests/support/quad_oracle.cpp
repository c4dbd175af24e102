#include "quad_oracle.h"

#include <quadmath.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tesmora_test {

namespace {

using quad = __float128;

// A term below this share of the running tail sum cannot move the result at
// quad precision.  Cells along a row are log-concave, and a tail's row masses
// along x rise to one peak and fall (the cell probabilities are log-concave
// in (x, y) and a tail is a half-plane), so a term this small and falling is
// followed only by smaller ones.
const quad kNegligible = static_cast<quad>(1e-40);

// ln(k!) in quad, tabulated up to the largest sets the tests hold to it:
// entries below 50,000 from lgammaq, the rest (built on first need) as
// running sums of logq from there, whose rounding moves no probability by as much as 1e-20 of
// itself.  Beyond the table, lgammaq per call.
constexpr int64_t kSmallTabulated = 50000;
constexpr int64_t kLargeTabulated = 1000001;

const quad *small_log_factorials() {
  static const std::vector<quad> table = [] {
    std::vector<quad> t(kSmallTabulated);
    for (int64_t i = 0; i < kSmallTabulated; ++i) t[i] = lgammaq(static_cast<quad>(i) + 1);
    return t;
  }();
  return table.data();
}

const quad *large_log_factorials() {
  static const std::vector<quad> table = [] {
    std::vector<quad> t(kLargeTabulated);
    const quad *small = small_log_factorials();
    std::copy(small, small + kSmallTabulated, t.begin());
    for (int64_t i = kSmallTabulated; i < kLargeTabulated; ++i)
      t[i] = t[i - 1] + logq(static_cast<quad>(i));
    return t;
  }();
  return table.data();
}

quad log_factorial(int64_t k) {
  if (k < kSmallTabulated) return small_log_factorials()[k];
  if (k < kLargeTabulated) return large_log_factorials()[k];
  return lgammaq(static_cast<quad>(k) + 1);
}

template <typename Int>
Int floor_half(Int v) { return detail::floor_div<Int>(v, 2); }
template <typename Int>
Int ceil_half(Int v) { return detail::ceil_div<Int>(v, 2); }

// One tail of the test: the cells with X' <= lo (lower) or X' >= hi (upper).
class Tail {
 public:
  Tail(const Margins &m, bool lower) : m_(m), lower_(lower) {
    log_c_ = log_factorial(m.nAA) + log_factorial(m.nAB) + log_factorial(m.nBB) +
             log_factorial(m.n1) + log_factorial(m.n2) - log_factorial(m.n);
    const int64_t x_first = std::max<int64_t>(0, m.nAA - m.n2);
    const int64_t x_last = std::min(m.nAA, m.n1);
    if (lower_) {
      x_lo_ = x_first;
      x_hi_ = std::min({x_last, floor_half(m.lo), m.lo - m.n1 + m.nBB});
    } else {
      x_lo_ = std::max({x_first, ceil_half(m.hi - m.nAB), m.hi - m.n1});
      x_hi_ = x_last;
    }
  }

  bool empty() const { return x_lo_ > x_hi_; }

  // The tail's mass as sum * exp(scale): sum is of order one, so neither
  // underflows however small the mass is.
  void mass(quad &sum, quad &scale) const {
    const int64_t start = most_probable_row();
    scale = log_top_cell(start);
    quad total = 0;
    for (int direction : {+1, -1}) {
      quad previous = static_cast<quad>(HUGE_VAL);
      for (int64_t x = direction > 0 ? start : start - 1; x >= x_lo_ && x <= x_hi_;
           x += direction) {
        const quad t = row_tail(x, scale, total);
        total += t;
        if (t < kNegligible * total && t <= previous) break;
        previous = t;
      }
    }
    sum = total;
  }

 private:
  int64_t y_min(int64_t x) const { return std::max<int64_t>(0, m_.n1 - m_.nBB - x); }
  int64_t y_max(int64_t x) const { return std::min(m_.nAB, m_.n1 - x); }
  // The tail part of row x is [first, last].
  int64_t first(int64_t x) const { return lower_ ? y_min(x) : std::max(y_min(x), m_.hi - 2 * x); }
  int64_t last(int64_t x) const { return lower_ ? std::min(y_max(x), m_.lo - 2 * x) : y_max(x); }
  // A most probable cell of row x, over the whole row.
  int64_t row_mode(int64_t x) const {
    const int64_t rest = m_.n1 - x;  // AB + BB of group 1
    const int64_t mode = (rest + 1) * (m_.nAB + 1) / (m_.nAB + m_.nBB + 2);
    return std::clamp(mode, y_min(x), y_max(x));
  }

  quad log_cell(int64_t x, int64_t y) const {
    const int64_t z = m_.n1 - x - y;
    return log_c_ - log_factorial(x) - log_factorial(m_.nAA - x) - log_factorial(y) -
           log_factorial(m_.nAB - y) - log_factorial(z) - log_factorial(m_.nBB - z);
  }
  // The whole row: a hypergeometric in x.
  quad log_row(int64_t x) const {
    const int64_t others = m_.nAB + m_.nBB, rest = m_.n1 - x;
    return log_factorial(m_.nAA) - log_factorial(x) - log_factorial(m_.nAA - x) +
           log_factorial(others) - log_factorial(rest) - log_factorial(others - rest) -
           (log_factorial(m_.n) - log_factorial(m_.n1) - log_factorial(m_.n2));
  }
  quad log_top_cell(int64_t x) const {
    return log_cell(x, std::clamp(row_mode(x), first(x), last(x)));
  }

  // The row whose most probable tail cell is largest, by ternary search on
  // a unimodal sequence.  Only the speed depends on finding it exactly.
  int64_t most_probable_row() const {
    int64_t a = x_lo_, b = x_hi_;
    while (b - a > 2) {
      const int64_t m1 = a + (b - a) / 3, m2 = b - (b - a) / 3;
      if (log_top_cell(m1) < log_top_cell(m2))
        a = m1 + 1;
      else
        b = m2;
    }
    int64_t best = a;
    for (int64_t x = a + 1; x <= b; ++x)
      if (log_top_cell(x) > log_top_cell(best)) best = x;
    return best;
  }

  // From (y, z) to (y + 1, z - 1) and back.  Below 2^53 the products pass
  // through double exactly, a cheaper conversion to quad.
  static quad exact(int64_t v) {
    return v < (int64_t{1} << 53) ? static_cast<quad>(static_cast<double>(v))
                                  : static_cast<quad>(v);
  }
  quad up(int64_t y, int64_t z) const {
    return exact((m_.nAB - y) * z) / exact((y + 1) * (m_.nBB - z + 1));
  }
  quad down(int64_t y, int64_t z) const {
    return exact(y * (m_.nBB - z)) / exact((m_.nAB - y + 1) * (z + 1));
  }

  // Sum of the cells of row x from y towards `end` (step +1 or -1), all
  // falling, until negligible beside `reference`; scaled by exp(-scale).
  quad falling_run(int64_t x, int64_t y, int64_t end, int step, quad scale,
                   quad reference) const {
    const int64_t rest = m_.n1 - x;
    quad p = expq(log_cell(x, y) - scale), sum = p;
    // The first cell is the run's largest, so this cut is at most a factor of
    // the run's length below one taken against the growing sum.
    const quad cut = kNegligible * (reference + p);
    while (y != end) {
      p *= step > 0 ? up(y, rest - y) : down(y, rest - y);
      y += step;
      sum += p;
      if (p < cut) break;
    }
    return sum;
  }

  // The tail part of row x, scaled by exp(-scale).  When the tail part holds
  // the row's mode it is the row total less the cells beyond it, which are
  // then the fewer; otherwise its cells fall away from the bound.
  quad row_tail(int64_t x, quad scale, quad total_so_far) const {
    const int64_t f = first(x), l = last(x);
    if (f > l) return 0;
    if (f == y_min(x) && l == y_max(x)) return expq(log_row(x) - scale);
    const int64_t mode = row_mode(x);
    if (lower_) {
      if (mode > l) return falling_run(x, l, f, -1, scale, total_so_far);
      const quad row = expq(log_row(x) - scale);
      return row - falling_run(x, l + 1, y_max(x), +1, scale, total_so_far + row);
    }
    if (mode < f) return falling_run(x, f, l, +1, scale, total_so_far);
    const quad row = expq(log_row(x) - scale);
    return row - falling_run(x, f - 1, y_min(x), -1, scale, total_so_far + row);
  }

  const Margins &m_;
  bool lower_;
  quad log_c_;
  int64_t x_lo_, x_hi_;
};

}  // namespace

double QuadP::log10_p() const { return static_cast<double>(log_p / logq(static_cast<quad>(10))); }

bool QuadP::below(double bound) const { return log_p < logq(static_cast<quad>(bound)); }

QuadP quad_p(const Sextet &s) { return quad_p(s, margins_of(s).bounds()); }

QuadP quad_mid_p(const Sextet &s) {
  const Margins m = margins_of(s);
  if (m.n == 0) return {0.5, logq(static_cast<quad>(0.5))};
  const QuadP p = quad_p(s);
  const __int128 centre = static_cast<__int128>(2 * m.n1) * m.nA, two_n = 2 * m.n;
  const __int128 d = two_n * m.x - centre, h = d < 0 ? -d : d;
  const bool lo_ties = two_n * m.lo == centre - h, hi_ties = two_n * m.hi == centre + h;
  const QuadP more = quad_p(s, {m.lo - lo_ties, m.hi + hi_ties});
  const quad share = expq(more.log_p - p.log_p);  // at most 1
  return {(p.value + more.value) / 2, p.log_p + logq((1 + share) / 2)};
}

double log10_error(double got_neg_log10, const QuadP &exact) {
  const double expected = -exact.log10_p();
  return std::fabs(got_neg_log10 - expected) / std::fmax(1.0, expected);
}

QuadP quad_p(const Sextet &s, const Bounds &bounds) {
  Margins m = counts_of(s);
  m.lo = bounds.lo;
  m.hi = bounds.hi;
  if (m.n == 0 || m.empty()) return {1, 0};
  quad sums[2] = {0, 0}, scales[2] = {0, 0};
  bool present[2] = {false, false};
  for (int side = 0; side < 2; ++side) {
    const Tail tail(m, side == 0);
    if (tail.empty()) continue;
    tail.mass(sums[side], scales[side]);
    present[side] = sums[side] > 0;
  }
  // With the exact bounds the observed table lies in a tail; other bounds
  // may leave both empty.
  if (!present[0] && !present[1]) return {0, -static_cast<quad>(HUGE_VAL)};
  const quad top = present[0] && present[1] ? std::max(scales[0], scales[1])
                   : present[0]             ? scales[0]
                                            : scales[1];
  quad combined = 0;
  for (int side = 0; side < 2; ++side)
    if (present[side]) combined += sums[side] * expq(scales[side] - top);
  // Rounding can put a p that is exactly 1 an ulp above it.
  const quad log_p = std::min<quad>(top + logq(combined), 0);
  return {expq(log_p), log_p};
}

double relative_error(double got, const QuadP &exact) {
  if (exact.value == 0) return got == 0 ? 0.0 : HUGE_VAL;
  return static_cast<double>(fabsq(static_cast<quad>(got) - exact.value) / exact.value);
}

}  // namespace tesmora_test
