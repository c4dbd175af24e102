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

// The mid-p of the same samples, from the same sums: the p-value less half
// the mass of the tables on the lines X' = lo (where lower_ties) and X' = hi
// (where upper_ties), each taken from the row sums that reach it.
double small_sample_mid_p(const Margins &m, bool lower_ties, bool upper_ties);
double exact_small_mid_p(const Margins &m, bool lower_ties, bool upper_ties);

// The mass of the tables with X' = c, for samples of at most
// kSmallSampleLimit - 1 (and of kExactSampleLimit - 1) individuals.
double small_sample_line(const Margins &m, int64_t c);
double exact_small_line(const Margins &m, int64_t c);

}  // namespace tesmora

#endif
