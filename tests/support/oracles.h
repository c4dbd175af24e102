// The exact p-value as a rational number, for small samples.
#ifndef TESMORA_TESTS_ORACLES_H
#define TESMORA_TESTS_ORACLES_H

#include <gmpxx.h>

#include "central_range.h"

namespace tesmora_test {

// Every table enumerated; the mass of those at least as extreme as the
// observed one (X' <= lo or X' >= hi, exact bounds), as an exact rational.
// For small samples (N up to a few hundred).  Nothing less extreme gives 1.
mpq_class exact_tail_rational(const Sextet &s);

// The same, rounded to the nearest double.
double exact_rational_p(const Sextet &s);

// The exact value of a double or of a quad, for exact error measurements.
mpq_class exact_value(double v);
mpq_class exact_value(__float128 v);

// |got - exact| / exact, computed exactly and then rounded; 0 when both are 0.
double relative_error(const mpq_class &got, const mpq_class &exact);

}  // namespace tesmora_test

#endif
