// Reference values of the exact Hardy-Weinberg test, computed from its
// definition and sharing nothing with the library: an exact rational by
// enumeration for small samples, and a quadruple-precision sum for any size.
#ifndef TESMORA_TESTS_HWE_ORACLES_H
#define TESMORA_TESTS_HWE_ORACLES_H

#include <gmpxx.h>

#include <cstdint>

#include "support/hwe_samples.h"
#include "support/quad_oracle.h"

namespace tesmora_test {

// The mass of every heterozygote count h with P(h) <= P(h_obs) (midp: those
// with P(h) < P(h_obs) and half of those with P(h) = P(h_obs)), every term an
// exact rational.  For samples up to a few hundred.
mpq_class exact_hwe_rational(const Genotypes3 &g, bool midp);

// The same in quadruple precision, the tails summed from their first terms
// outward, those found by bisection on ln P(h) from lgammaq.  Probabilities
// whose logarithms agree to 1e-25 of their size count as equal (the exact
// oracle covers the samples where such ties occur).  Relative accuracy far
// below 1e-20, p far below the smallest double included.
QuadP quad_hwe_p(const Genotypes3 &g, bool midp);

}  // namespace tesmora_test

#endif
