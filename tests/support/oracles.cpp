#include "oracles.h"

#include <gmpxx.h>

#include <cmath>
#include <vector>

namespace tesmora_test {

namespace {

mpz_class binomial(int64_t n, int64_t k) {
  mpz_class r;
  mpz_bin_uiui(r.get_mpz_t(), static_cast<unsigned long>(n),
               static_cast<unsigned long>(k));
  return r;
}

// Calls visit(x, y, z) for every table strictly less extreme than the
// observed one, enumerating all tables with the observed margins.
template <typename Visit>
void for_each_central_cell(const Margins &m, Visit visit) {
  for (int64_t x = 0; x <= m.nAA; ++x) {
    for (int64_t y = 0; y <= m.nAB; ++y) {
      const int64_t z = m.n1 - x - y;
      if (z < 0 || z > m.nBB) continue;
      const int64_t allele_count = 2 * x + y;
      if (allele_count <= m.lo || allele_count >= m.hi) continue;
      visit(x, y, z);
    }
  }
}

}  // namespace

double exact_rational_p(const Sextet &s) {
  const Margins m = margins_of(s);
  if (m.n == 0 || m.empty()) return 1.0;
  // P(x, y) = C(nAA, x) C(nAB, y) C(nBB, z) / C(N, N1).
  mpz_class central = 0;
  for_each_central_cell(m, [&](int64_t x, int64_t y, int64_t z) {
    central += binomial(m.nAA, x) * binomial(m.nAB, y) * binomial(m.nBB, z);
  });
  mpq_class p(binomial(m.n, m.n1) - central, binomial(m.n, m.n1));
  p.canonicalize();
  return p.get_d();
}

LongDoubleResult long_double_p(const Sextet &s, const double *lf) {
  const Margins m = margins_of(s);
  LongDoubleResult r{1.0, 0.0, 0};
  if (m.n == 0 || m.empty()) return r;
  std::vector<long double> exact_lf(static_cast<size_t>(m.n) + 1);
  std::vector<long double> table_err(static_cast<size_t>(m.n) + 1);
  for (int64_t k = 0; k <= m.n; ++k) {
    exact_lf[k] = lgammal(static_cast<long double>(k) + 1.0L);
    table_err[k] = static_cast<long double>(lf[k]) - exact_lf[k];
  }
  auto margin_sum = [&](const std::vector<long double> &v) {
    return v[m.nAA] + v[m.nAB] + v[m.nBB] + v[m.n1] + v[m.n2] - v[m.n];
  };
  const long double c = margin_sum(exact_lf);
  const long double c_err = margin_sum(table_err);
  const long double exponent_rounding =
      12.0L * static_cast<long double>(
                  std::nextafter(lf[m.n], HUGE_VAL) - lf[m.n]);
  long double central = 0.0L, err = 0.0L;
  for_each_central_cell(m, [&](int64_t x, int64_t y, int64_t z) {
    const long double p =
        expl(c - exact_lf[x] - exact_lf[y] - exact_lf[z] - exact_lf[m.nAA - x] -
             exact_lf[m.nAB - y] - exact_lf[m.nBB - z]);
    const long double d = c_err - table_err[x] - table_err[y] - table_err[z] -
                          table_err[m.nAA - x] - table_err[m.nAB - y] - table_err[m.nBB - z];
    central += p;
    err += p * (fabsl(d) + exponent_rounding);
    ++r.cells;
  });
  r.p = static_cast<double>(1.0L - central);
  if (r.p < 0.0) r.p = 0.0;
  r.tolerance = static_cast<double>(err) + 1e-13;
  return r;
}

}  // namespace tesmora_test
