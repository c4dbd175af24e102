// A reference p-value in quadruple precision: the mass of the tables at least
// as extreme as the observed one, summed directly over both tails (never as
// one minus the central mass), with the bounds decided exactly.  Relative
// accuracy far below 1e-20 from p = 1 down to p far below the smallest
// double.  Shares nothing with the library but the definition of the test.
#ifndef TESMORA_TESTS_QUAD_ORACLE_H
#define TESMORA_TESTS_QUAD_ORACLE_H

#include "central_range.h"

namespace tesmora_test {

struct QuadP {
  __float128 value;  // p; 0 only below quad's range (about 1e-4950)
  __float128 log_p;  // natural logarithm of p, finite however small p is

  double as_double() const { return static_cast<double>(value); }
  double log10_p() const;
  // True when p < bound, decided on the logarithm so that it holds beyond
  // quad's range too.
  bool below(double bound) const;
};

// For non-negative counts; tabulated up to N = 1,000,000 (larger samples are computed too,
// more slowly).  Nothing less extreme gives exactly 1.
QuadP quad_p(const Sextet &s);

// The mass of the tables with X' <= bounds.lo or X' >= bounds.hi: what the
// p-value would be with other bounds, such as single_precision_bounds(s).
QuadP quad_p(const Sextet &s, const Bounds &bounds);

// The mid-p: the mass of the tables strictly more extreme than the observed
// one plus half that of those exactly as extreme (|2N X' - 2 N1 nA| = h,
// decided in integers), as (p + P(strictly more extreme)) / 2.
QuadP quad_mid_p(const Sextet &s);

// |got - exact| / max(1, exact) for -log10 p.
double log10_error(double got_neg_log10, const QuadP &exact);

// |got - exact| / exact in quad precision; for exact p below quad's range
// it is 0 when got is 0 and infinite otherwise.
double relative_error(double got, const QuadP &exact);

}  // namespace tesmora_test

#endif
