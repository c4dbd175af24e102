// The process-wide table of binomial coefficients C(n, k) for n below
// kBinomialRows, each to within about half an ulp, built once on first use.
#ifndef TESMORA_BINOMIAL_TABLE_H
#define TESMORA_BINOMIAL_TABLE_H

#include <stdint.h>

namespace tesmora {

constexpr int64_t kBinomialRows = 200;

inline constexpr int64_t binomial_index(int64_t n, int64_t k) { return n * (n + 1) / 2 + k; }

// Row n of the table (binomial_table() + binomial_index(n, 0)) holds C(n, k)
// for k = 0..n.
const double *binomial_table();

}  // namespace tesmora

#endif
