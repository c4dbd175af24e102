/*
 * Adds up the probability of each cell with lo < 2x + y < hi and returns one minus the sum. Four
 * disjoint ranges of x feed a row walker that updates one running sum and the counters. The ranges
 * admit only rows holding a central cell, which the walker relies on: it has no test for an empty
 * row.
 */
#include "reference_walk.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace tesmora_test {

WalkResult reference_walk(const Sextet &s, const double *L) {
  const Margins m = margins_of(s);
  WalkResult out{1.0, 0, 0};
  if (m.empty()) return out;
  const int64_t N1 = m.n1, N2 = m.n2, nAA = m.nAA, nAB = m.nAB, nBB = m.nBB;
  const int64_t lo = m.lo, hi = m.hi;
  const double C = L[nAA] + L[nAB] + L[nBB] + L[N1] + L[N2] - L[m.n];

  auto ratio_up = [&](int64_t y, int64_t z) {  // (y, z) -> (y + 1, z - 1)
    return double((nAB - y) * z) / double((y + 1) * (nBB - z + 1));
  };
  auto ratio_down = [&](int64_t y, int64_t z) {  // (y, z) -> (y - 1, z + 1)
    return double(y * (nBB - z)) / double((nAB - y + 1) * (z + 1));
  };
  auto cell = [&](int64_t x, int64_t y, int64_t z) {
    return std::exp(C - L[x] - L[y] - L[z] - L[nAA - x] - L[nAB - y] - L[nBB - z]);
  };

  double sum = 0.0;
  auto walk_row = [&](int64_t x) {
    const int64_t y_min = std::max({int64_t{0}, N1 - nBB - x, lo + 1 - 2 * x});
    const int64_t y_max = std::min({nAB, N1 - x, hi - 1 - 2 * x});
    ++out.rows;
    double P = cell(x, y_min, N1 - x - y_min);
    // A subnormal start has lost significant bits, and a zero would make every later product zero.
    if (P >= DBL_MIN) {
      for (int64_t y = y_min;; ++y) {
        sum += P;
        ++out.cells;
        if (y == y_max) break;
        P *= ratio_up(y, N1 - x - y);
      }
      return;
    }
    const int64_t m_row = N1 - x;  // the row's AB + BB count in group 1
    // With m_row = 10, nAB = 20, nBB = 30 this is 11 * 21 / 52 = 4.
    const int64_t mode =
        std::clamp((m_row + 1) * (nAB + 1) / (nAB + nBB + 2), y_min, y_max);
    const double P_mode = cell(x, mode, m_row - mode);
    sum += P_mode;
    ++out.cells;
    P = P_mode;
    for (int64_t y = mode; y < y_max; ++y) {
      P *= ratio_up(y, m_row - y);
      sum += P;
      ++out.cells;
    }
    // The mode is already counted, so the downward pass restarts from its value and first adds
    // mode - 1.
    P = P_mode;
    for (int64_t y = mode; y > y_min; --y) {
      P *= ratio_down(y, m_row - y);
      sum += P;
      ++out.cells;
    }
  };

  // The four sub-ranges of x, split at N1 - nBB and N1 - nAB.
  const int64_t t = detail::ceil_div<int64_t>(lo + 1 - nAB, 2);
  const int64_t w = detail::floor_div<int64_t>(hi - 1, 2);
  const int64_t a = N1 - nBB, b = N1 - nAB;
  // Up to a, y starts at a - x, beyond it at 0; up to b, y ends at nAB, beyond it at N1 - x.
  const int64_t sub[4][2] = {
      {t, std::min({b, a, hi - 1 + nBB - N1})},
      {std::max(a + 1, t), std::min(w, b)},
      {std::max(b + 1, lo + 1 - N1), std::min(a, hi - 1 + nBB - N1)},
      {std::max({a + 1, b + 1, lo + 1 - N1}), w},
  };
  const int64_t x_lo = std::max(int64_t{0}, nAA - N2), x_hi = std::min(nAA, N1);
  for (const auto &range : sub) {
    for (int64_t x = std::max(range[0], x_lo); x <= std::min(range[1], x_hi); ++x)
      walk_row(x);
  }

  const double p = 1.0 - sum;
  // Rounding can push the sum past 1, hence the floor at 0.
  out.p = p < 1.0 ? std::max(0.0, p) : 1.0;
  return out;
}

}  // namespace tesmora_test
