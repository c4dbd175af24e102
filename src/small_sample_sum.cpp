// Small samples: every table of a band, each row started from the previous
// row's first table by exact ratios and walked by the ratio recursion.  One
// probability per band comes from logarithms; every table has probability at
// least 1 / C(N, N1) > 1e-59 here, so nothing underflows.
#include "small_sample_sum.h"

#include <math.h>

#include "p_value_form.h"
#include "small_log_factorials.h"

namespace tesmora {
namespace {

static_assert(kSmallSampleLimit <= kSmallLogFactorials, "the small table must cover every count");

// Sums terms while tracking the rounding of each addition exactly.
struct CompensatedSum {
  double sum = 0.0, error = 0.0;
  void add(double a) {
    const double s = sum + a;
    const double b = s - sum;
    error += (sum - (s - b)) + (a - b);
    sum = s;
  }
};

// P(x, y) to within about an ulp: the exponent is carried to about 106 bits,
// so only the exponential's own rounding is left.
double table_probability(const Margins &m, int64_t x, int64_t y) {
  const int64_t z = m.n1 - x - y;
  const int64_t plus[] = {m.nAA, m.nAB, m.nBB, m.n1, m.n2};
  const int64_t minus[] = {m.n, x, y, z, m.nAA - x, m.nAB - y, m.nBB - z};
  CompensatedSum e;
  double low = 0.0;
  for (int64_t k : plus) {
    e.add(kSmallLogFactorial[k].hi);
    low += kSmallLogFactorial[k].lo;
  }
  for (int64_t k : minus) {
    e.add(-kSmallLogFactorial[k].hi);
    low -= kSmallLogFactorial[k].lo;
  }
  // exp(s + c) = exp(s) (1 + c) to far below an ulp, since |c| < 1e-13.
  return exp(e.sum) * (1.0 + (e.error + low));
}

// The mass of the tables with a <= 2x + y <= b.
double band_mass(const Margins &m, int64_t a, int64_t b) {
  const RowRange rows = rows_of_band(m, a, b);
  if (rows.empty()) return 0.0;
  int64_t x = rows.first, y = band_y_min(m, a, x);
  double start = table_probability(m, x, y);
  double sum = 0.0;
  for (;;) {
    const int64_t y_max = band_y_max(m, b, x);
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

}  // namespace

double small_sample_p(const Margins &m) {
  const double p = 1.0 - band_mass(m, m.lo + 1, m.hi - 1);
  if (p >= kSmallComplementFloor) return p;
  return band_mass(m, 0, m.lo) + band_mass(m, m.hi, 2 * m.n1);
}

}  // namespace tesmora
