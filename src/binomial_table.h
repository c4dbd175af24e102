// The process-wide table of binomial coefficients C(n, k) for n below
// kBinomialRows, each to within about half an ulp, built once on first use.
#ifndef TESMORA_BINOMIAL_TABLE_H
#define TESMORA_BINOMIAL_TABLE_H

#include <stdint.h>

namespace tesmora {

// C(1023, 511) is about 2.2e306: every coefficient, and every sum of
// products that a p-value's numerator holds (at most C(N, N1)), is a finite
// double.  524,800 entries, 4 MiB.
constexpr int64_t kBinomialRows = 1024;

inline constexpr int64_t binomial_index(int64_t n, int64_t k) { return n * (n + 1) / 2 + k; }

// Row n of the table (binomial_table() + binomial_index(n, 0)) holds C(n, k)
// for k = 0..n.
const double *binomial_table();

}  // namespace tesmora

#endif
