// The probability of one table to within a few ulps at any sample size, by
// the saddle-point form of binomial probabilities.
#ifndef TESMORA_SADDLE_POINT_H
#define TESMORA_SADDLE_POINT_H

#include "margins.h"
#include "tail_sums.h"

namespace tesmora {

// P(x, y) as mantissa * 2^exponent, so that tables far below the smallest
// double keep their value; accurate to a few ulps where the table lies near
// the most probable one (the saddle-point form loses accuracy far out in the
// tails, so it serves to fix the unit of sums taken from such a table).
// Samples of under 8,192 individuals take it from a table of ln(k!) to about
// 100 bits: accurate at any table.
ScaledValue scaled_probability(const Margins &m, int64_t x, int64_t y);

// The probability of row x, all its tables together (a hypergeometric in x),
// to the same accuracy.
ScaledValue scaled_row_probability(const Margins &m, int64_t x);

}  // namespace tesmora

#endif
