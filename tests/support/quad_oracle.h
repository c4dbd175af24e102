// A reference p-value in quadruple precision, for samples up to the table's
// limit: each row of the central region anchored at its peak with lgammaq,
// its cells by the exact ratio recursion in __float128.  Shares nothing with
// the library but the definition of the central region.
#ifndef TESMORA_TESTS_QUAD_ORACLE_H
#define TESMORA_TESTS_QUAD_ORACLE_H

#include "central_range.h"

namespace tesmora_test {

// For non-negative counts with N >= 1.
double quad_p(const Sextet &s);

}  // namespace tesmora_test

#endif
