// The p-value of a small sample, summed table by table.
#ifndef TESMORA_SMALL_SAMPLE_SUM_H
#define TESMORA_SMALL_SAMPLE_SUM_H

#include "binomial_coefficients.h"
#include "binomial_table.h"
#include "margins.h"
#include "tail_sums.h"

namespace tesmora {

// Samples below this many individuals are summed table by table, from
// binomial coefficients each within about half an ulp.
constexpr int64_t kSmallSampleLimit = kBinomialRows;

// For 1 <= N < kSmallSampleLimit with some table strictly less extreme than
// the observed one.  Markers with many tables walk their tails row by row,
// which is then the quicker.
double small_sample_p(const Margins &m);

// Samples below this many individuals are summed exactly, in integers held
// in doubles: the result is the correctly rounded p-value, whichever way the
// marker is written.
constexpr int64_t kExactSampleLimit = kPascalRows;

// For 1 <= N < kExactSampleLimit with some table strictly less extreme than
// the observed one.
double exact_small_p(const Margins &m);

}  // namespace tesmora

#endif
