// Reference p-values computed independently of the library's walk.
#ifndef TESMORA_TESTS_ORACLES_H
#define TESMORA_TESTS_ORACLES_H

#include "central_range.h"

namespace tesmora_test {

// Exact: every table enumerated, probabilities as exact rationals (GMP), the
// p-value rounded to double only at the end.  For small samples (N <= ~200).
double exact_rational_p(const Sextet &s);

// Every cell of the central region computed directly from lgammal and summed
// in long double.  Also gives the error that a double-precision walk over the
// library's log-factorial table must be allowed: to first order each cell's
// probability is off by the factor exp(d), where d is the error of its
// exponent, so the p-value is off by at most the sum over cells of P * |d|.
// d has two parts: the table entries' own error against ln(k!) (known here
// exactly), and the rounding of the twelve additions that form the exponent,
// each at most half an ulp of a value below 2 ln(N!).  A further 1e-13 covers
// the ratio recursion and the summation.
struct LongDoubleResult {
  double p;
  double tolerance;
  long long cells;
};
LongDoubleResult long_double_p(const Sextet &s, const double *log_factorials);

}  // namespace tesmora_test

#endif
