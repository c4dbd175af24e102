// The tables exactly as extreme as the observed one, for the mid-p, and the
// arithmetic of values far below the smallest double.
#ifndef TESMORA_LINE_MASS_H
#define TESMORA_LINE_MASS_H

#include "margins.h"
#include "tail_sums.h"

namespace tesmora {

// Whether r = P(x + 1, c - 2x - 2) / P(x, c - 2x), for x and x + 1 on the
// line, has |ln r| <= a / b, decided without a logarithm or a division on
// |r - 1| / min(r, 1), which bounds |ln r| from above.
bool line_ratio_within(const Margins &m, int64_t c, int64_t x, double a, double b);

// The largest table of the line 2x + y = c and the spread of the tables
// about it (from the curvature of their logarithm there); found is false
// where the line holds no table.  About 30 exact ratios.
struct LinePeak {
  int64_t x;
  double spread;
  bool found;
};
LinePeak line_peak(const Margins &m, int64_t c);

// The mass of the tables with group-1 allele count 2x + y = c, as mantissa *
// 2^exponent; 0 where the line holds no table.  The work grows as the square
// root of the sample size.
ScaledValue line_mass(const Margins &m, int64_t c);

// line_mass with the end of its walk tested once every four tables: the
// same bound on what is left out, a few more tables taken, and fewer
// branches.  The stratified test's windows take it.
ScaledValue line_mass_by_blocks(const Margins &m, int64_t c);

// a * ca + b * cb, for non-negative a and b and small factors.
ScaledValue scaled_sum(const ScaledValue &a, double ca, const ScaledValue &b, double cb);

// The value as a double: 0 or subnormal far below the normal doubles.
double scaled_to_double(const ScaledValue &v);

}  // namespace tesmora

#endif
