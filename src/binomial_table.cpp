// Pascal's triangle in double-double arithmetic: each entry is a sum of two
// entries above it, so after n rows its relative error is below n 2^-104,
// and its leading double is the coefficient to within half an ulp and a
// trifle.
#include "binomial_table.h"

#include "build_once.h"

namespace tesmora {
namespace {

// Zero-initialised static storage: no heap, lives while the library is loaded.
double table[binomial_index(kBinomialRows, 0)];

BuildOnce table_built;

struct DoubleDouble {
  double hi, lo;
};

// Relies on each operation being rounded once (no fused multiply-adds).
DoubleDouble add(DoubleDouble a, DoubleDouble b) {
  const double s = a.hi + b.hi, v = s - a.hi;
  const double e = ((a.hi - (s - v)) + (b.hi - v)) + (a.lo + b.lo);
  const double hi = s + e;
  return {hi, e - (hi - s)};
}

// The row above and the row being built, written by the one building thread.
DoubleDouble above[kBinomialRows], row[kBinomialRows];

void build_table() {
  for (int64_t n = 0; n < kBinomialRows; ++n) {
    row[0] = row[n] = {1.0, 0.0};
    for (int64_t k = 1; k < n; ++k) row[k] = add(above[k - 1], above[k]);
    for (int64_t k = 0; k <= n; ++k) {
      table[binomial_index(n, k)] = row[k].hi;
      above[k] = row[k];
    }
  }
}

}  // namespace

const double *binomial_table() {
  build_once(table_built, build_table);
  return table;
}

}  // namespace tesmora
