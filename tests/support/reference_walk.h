// The straightforward walk of the exact test, written to be read against its
// definition: every cell of the central region (exact bounds, from
// margins_of), rows found as four sub-ranges of x, one exponential per row
// and the ratio recursion within it, the p-value as one minus the central
// sum.  It is the baseline for speed, not a reference for accuracy.  A row
// whose first cell is below the smallest normal double starts at its mode
// instead and is walked both ways.  It reads the library's own table, so it
// shares the table's rounding but none of the library's walk.
#ifndef TESMORA_TESTS_REFERENCE_WALK_H
#define TESMORA_TESTS_REFERENCE_WALK_H

#include "central_range.h"

namespace tesmora_test {

struct WalkResult {
  double p;
  long long cells;  // cells whose probability was added
  long long rows;
};

// For non-negative counts with 1 <= N <= 49,999.
WalkResult reference_walk(const Sextet &s, const double *log_factorials);

}  // namespace tesmora_test

#endif
