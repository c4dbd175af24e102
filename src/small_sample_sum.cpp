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

// The sum over y = first..last of C(nAB, y) C(nBB, rest - y): every term and
// partial sum is an integer no larger than C(nAB + nBB, rest), so the sum is
// exact in any order; two sums let the additions overlap.
double row_numerator(const double *ab, const double *bb, int64_t rest, int64_t first, int64_t last) {
  double even = 0.0, odd = 0.0;
  int64_t y = first;
  for (; y < last; y += 2) {
    even += ab[y] * bb[rest - y];
    odd += ab[y + 1] * bb[rest - y - 1];
  }
  if (y == last) even += ab[y] * bb[rest - y];
  return even + odd;
}

}  // namespace

double exact_small_p(const Margins &m) {
  // A table's numerator C(nAA, x) C(nAB, y) C(nBB, z) and any sum of them is
  // an integer at most C(N, N1) < 2^53.  Each row's tail is its total
  // C(nAB + nBB, N1 - x) less its central tables, or its tail tables
  // themselves, whichever are fewer.
  const double *aa = kPascal.row(m.nAA), *ab = kPascal.row(m.nAB), *bb = kPascal.row(m.nBB);
  const double *pool = kPascal.row(m.nAB + m.nBB);
  double tails = 0.0;
  const int64_t x_last = m.x_max();
  for (int64_t x = m.x_min(); x <= x_last; ++x) {
    const int64_t rest = m.n1 - x, low = m.y_low(x), high = m.y_high(x);
    const int64_t first = max64(low, m.lo + 1 - 2 * x), last = min64(high, m.hi - 1 - 2 * x);
    const int64_t central = last >= first ? last - first + 1 : 0;
    double row;
    if (2 * central <= high - low + 1) {
      TESMORA_COUNT(tables, central);
      row = central > 0 ? pool[rest] - row_numerator(ab, bb, rest, first, last) : pool[rest];
    } else {
      TESMORA_COUNT(tables, high - low + 1 - central);
      row = row_numerator(ab, bb, rest, low, first - 1) + row_numerator(ab, bb, rest, last + 1, high);
    }
    TESMORA_COUNT(rows, 1);
    tails += aa[x] * row;
  }
  return tails / kPascal.row(m.n)[m.n1];
}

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
