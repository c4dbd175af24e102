// Small samples with few tables: every table of a band, each row started from the previous
// row's first table by exact ratios and walked by the ratio recursion.  One
// probability per band comes from logarithms; every table has probability at
// least 1 / C(N, N1) > 1e-59 here, so nothing underflows.
#include "small_sample_sum.h"

#include "row_tail_sum.h"
#include "saddle_point.h"
#include "walk_counters.h"

namespace tesmora {
namespace {

// One minus the central mass is kept when it is at least this large: its
// rounding error relative to the p-value is then at most 16 times the
// central mass's, a few ulps, since small samples are summed table by table.
// Smaller p-values are summed over the extreme tables themselves.
constexpr double kComplementFloor = 1.0 / 16;

// The mass of the tables with a <= 2x + y <= b.
double band_mass(const Margins &m, int64_t a, int64_t b) {
  const RowRange rows = rows_of_band(m, a, b);
  if (rows.empty()) return 0.0;
  int64_t x = rows.first, y = band_y_min(m, a, x);
  double start = probability_near_mode(m, x, y);
  double sum = 0.0;
  for (;;) {
    const int64_t y_max = band_y_max(m, b, x);
    TESMORA_COUNT(rows, 1);
    TESMORA_COUNT(tables, y_max - y + 1);
    double p = start;
    sum += p;
    for (int64_t k = y; k < y_max; ++k) {
      p *= m.ratio_up(x, k);
      sum += p;
    }
    if (x == rows.last) break;
    const int64_t y_next = band_y_min(m, a, x + 1);
    start *= next_row_ratio(m, x, y, y_next);
    ++x;
    y = y_next;
  }
  return sum;
}

// Whether p is plainly below kComplementFloor, by the normal approximation
// of X': its distance from the mean beyond 1.6 spreads (p about 0.11, twice
// the floor, to leave room for the approximation's error).  The tails are
// then summed at once rather than after a central mass that cannot serve.
bool plainly_small_p(const Margins &m) {
  // half_width^2 > 2.56 N1 N2 / (N - 1) (E[c^2] - E[c]^2), with c one
  // individual's allele-A count, multiplied out by N^2 (N - 1): every term
  // is an integer below 2^53 for small samples, so no division is needed.
  const double n = static_cast<double>(m.n);
  const double nA = static_cast<double>(2 * m.nAA + m.nAB);
  const double sum_squares = static_cast<double>(4 * m.nAA + m.nAB);
  const double spread = static_cast<double>(m.n1) * static_cast<double>(m.n2) * (n * sum_squares - nA * nA);
  const double width = static_cast<double>(m.hi - m.lo);  // twice the half-width
  return width * width * (n * n * (n - 1)) > 4 * 2.56 * spread;
}

// Beyond about this many tables the row tails, whose work grows with the
// number of rows alone, are quicker than a sum table by table.
constexpr double kTableBudget = 400;
constexpr double kTablesPerRow = 4;

}  // namespace

double small_sample_p(const Margins &m) {
  const bool small_p = plainly_small_p(m);
  // Tables per row are concave in x, so rows times the middle row's count
  // bounds the tables from above; the tails may hold nearly all of them.
  // The central band holds at most its width of each row.  Each row visited
  // costs about as much as a few tables.
  const int64_t x_mid = (m.x_min() + m.x_max()) / 2;
  const double rows = static_cast<double>(m.x_max() - m.x_min() + 1);
  const double row_tables = static_cast<double>(m.y_high(x_mid) - m.y_low(x_mid) + 1);
  const double band = static_cast<double>(m.hi - m.lo - 1);
  const double work = small_p ? rows * (row_tables + 2 * kTablesPerRow)
                              : rows * ((band < row_tables ? band : row_tables) + kTablesPerRow);
  if (work > kTableBudget) return row_tail_p(m);

  if (!small_p) {
    const double p = 1.0 - band_mass(m, m.lo + 1, m.hi - 1);
    if (p >= kComplementFloor) return p;
  }
  return band_mass(m, 0, m.lo) + band_mass(m, m.hi, 2 * m.n1);
}

}  // namespace tesmora
