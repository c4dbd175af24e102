#include "oracles.h"

#include <quadmath.h>

#include <cmath>

namespace tesmora_test {

static_assert(sizeof(unsigned long) == 8, "64-bit unsigned long assumed");

namespace {

mpz_class binomial(int64_t n, int64_t k) {
  mpz_class r;
  mpz_bin_uiui(r.get_mpz_t(), static_cast<unsigned long>(n), static_cast<unsigned long>(k));
  return r;
}

// Nearest double to a positive rational: 60 significant bits by integer
// division, then one rounding to 53.
double nearest_double(const mpq_class &q) {
  if (q == 0) return 0.0;
  const long shift = 60 - static_cast<long>(mpz_sizeinbase(q.get_num_mpz_t(), 2)) +
                     static_cast<long>(mpz_sizeinbase(q.get_den_mpz_t(), 2));
  mpz_class scaled = q.get_num();
  mpz_class den = q.get_den();
  if (shift > 0)
    scaled <<= static_cast<mp_bitcnt_t>(shift);
  else
    den <<= static_cast<mp_bitcnt_t>(-shift);
  mpz_class quotient, remainder;
  mpz_tdiv_qr(quotient.get_mpz_t(), remainder.get_mpz_t(), scaled.get_mpz_t(), den.get_mpz_t());
  // A sticky bit keeps the remainder's weight in the final rounding.
  quotient = quotient * 2 + (remainder != 0 ? 1 : 0);
  // quotient has 61 or 62 bits, so a 64-bit unsigned long and a long
  // double's significand hold it exactly: the one rounding is to double.
  const long double exact_bits = static_cast<long double>(quotient.get_ui());
  return static_cast<double>(std::ldexp(exact_bits, static_cast<int>(-shift - 1)));
}

}  // namespace

mpq_class exact_tail_rational(const Sextet &s) {
  const Margins m = margins_of(s);
  if (m.empty()) return 1;
  // P(x, y) = C(nAA, x) C(nAB, y) C(nBB, z) / C(N, N1).
  mpz_class tail = 0;
  for (int64_t x = 0; x <= m.nAA; ++x) {
    for (int64_t y = 0; y <= m.nAB; ++y) {
      const int64_t z = m.n1 - x - y;
      if (z < 0 || z > m.nBB) continue;
      const int64_t allele_count = 2 * x + y;
      if (allele_count > m.lo && allele_count < m.hi) continue;
      tail += binomial(m.nAA, x) * binomial(m.nAB, y) * binomial(m.nBB, z);
    }
  }
  mpq_class p(tail, binomial(m.n, m.n1));
  p.canonicalize();
  return p;
}

double exact_rational_p(const Sextet &s) { return nearest_double(exact_tail_rational(s)); }

mpq_class exact_value(double v) { return mpq_class(v); }

mpq_class exact_value(__float128 v) {
  if (v == 0) return 0;
  int exponent = 0;
  const __float128 fraction = frexpq(fabsq(v), &exponent);  // in [0.5, 1)
  // 113 significant bits: the top 64 and the remaining 49, each exact.
  const __float128 top = floorq(ldexpq(fraction, 64));
  const __float128 bottom = ldexpq(fraction, 64) - top;  // < 1, 49 bits
  mpz_class significand(static_cast<unsigned long>(top));
  significand <<= 49;
  significand += static_cast<unsigned long>(ldexpq(bottom, 49));
  mpq_class q(significand);
  const int power = exponent - 64 - 49;
  if (power >= 0)
    q *= mpq_class(mpz_class(1) << static_cast<mp_bitcnt_t>(power));
  else
    q /= mpq_class(mpz_class(1) << static_cast<mp_bitcnt_t>(-power));
  return v < 0 ? mpq_class(-q) : q;
}

double relative_error(const mpq_class &got, const mpq_class &exact) {
  if (exact == 0) return got == 0 ? 0.0 : HUGE_VAL;
  return nearest_double(mpq_class(abs(got - exact) / abs(exact)));
}

}  // namespace tesmora_test
