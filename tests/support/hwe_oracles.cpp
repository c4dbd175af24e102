#include "support/hwe_oracles.h"

#include <quadmath.h>

#include <algorithm>
#include <cmath>

namespace tesmora_test {

namespace {

using quad = __float128;

// Alleles oriented so that allele A is the rarer; h runs over nA mod 2 .. nA.
struct Oriented {
  int64_t n, nA, nB;
  int64_t a(int64_t h) const { return (nA - h) / 2; }
  int64_t b(int64_t h) const { return (nB - h) / 2; }
};

Oriented orient(const Genotypes3 &g) {
  const int64_t low = std::min(g.aa, g.bb), high = std::max(g.aa, g.bb);
  return {g.aa + g.ab + g.bb, 2 * low + g.ab, 2 * high + g.ab};
}

mpz_class factorial(int64_t k) {
  mpz_class r;
  mpz_fac_ui(r.get_mpz_t(), static_cast<unsigned long>(k));
  return r;
}

quad log_factorial(int64_t k) { return lgammaq(static_cast<quad>(k) + 1); }

}  // namespace

mpq_class exact_hwe_rational(const Genotypes3 &g, bool midp) {
  const Oriented o = orient(g);
  // P(h) = n! nA! nB! 2^h / ((2n)! a! h! b!); the common factor cancels in
  // the comparisons and is applied once.
  auto weight = [&](int64_t h) {
    mpz_class power = 1;
    power <<= static_cast<mp_bitcnt_t>(h);
    mpq_class w(power, factorial(o.a(h)) * factorial(h) * factorial(o.b(h)));
    w.canonicalize();  // comparisons need the canonical form
    return w;
  };
  const mpq_class observed = weight(g.ab);
  mpq_class total = 0, tail = 0;
  for (int64_t h = o.nA % 2; h <= o.nA; h += 2) {
    const mpq_class w = weight(h);
    total += w;
    if (w < observed) tail += w;
    if (w == observed) tail += midp ? mpq_class(w / 2) : w;
  }
  mpq_class p = tail / total;
  p.canonicalize();
  return p;
}

QuadP quad_hwe_p(const Genotypes3 &g, bool midp) {
  const Oriented o = orient(g);
  const int64_t h_min = o.nA % 2;
  if (o.nA == 0) return midp ? QuadP{static_cast<quad>(0.5), -logq(static_cast<quad>(2))} : QuadP{1, 0};
  const quad log_constant = log_factorial(o.n) + log_factorial(o.nA) + log_factorial(o.nB) -
                            log_factorial(2 * o.n);
  auto log_p = [&](int64_t h) {
    return log_constant + static_cast<quad>(h) * logq(static_cast<quad>(2)) - log_factorial(o.a(h)) - log_factorial(h) -
           log_factorial(o.b(h));
  };
  const quad observed = log_p(g.ab);
  const quad tolerance = static_cast<quad>(1e-25) * std::max<quad>(1, fabsq(observed));
  auto less = [&](int64_t h) { return log_p(h) < observed - tolerance; };
  auto equal = [&](int64_t h) { return fabsq(log_p(h) - observed) <= tolerance; };

  // The mode m, the lower of two equal ones: P rises up to m and falls from m + 2 on.
  auto rises = [&](int64_t h) {  // P(h + 2) > P(h)
    return static_cast<__int128>(4) * o.a(h) * o.b(h) > static_cast<__int128>(h + 1) * (h + 2);
  };
  int64_t lo = h_min, hi = o.nA;  // the first h from which P stops rising
  while (lo < hi) {
    const int64_t mid = lo + ((hi - lo) / 4) * 2;
    if (rises(mid)) lo = mid + 2; else hi = mid;
  }
  const int64_t m = lo;
  if (!midp && log_p(m) <= observed + tolerance) return {1, 0};  // nothing more probable than h_obs

  // Lower side h_min .. m (rising): the last h with P(h) <= P(h_obs);
  // upper side m + 2 .. nA (falling): the first.
  auto not_more = [&](int64_t h) { return less(h) || equal(h); };
  int64_t lower = h_min - 2;
  {
    int64_t a = h_min, b = m;  // find the largest h in [a, b] with not_more
    if (not_more(a)) {
      while (a < b) {
        const int64_t mid = a + ((b - a + 2) / 4) * 2;
        if (not_more(mid)) a = mid; else b = mid - 2;
      }
      lower = a;
    }
  }
  int64_t upper = o.nA + 2;
  if (m + 2 <= o.nA) {
    int64_t a = m + 2, b = o.nA;  // the smallest h in [a, b] with not_more
    if (not_more(b)) {
      while (a < b) {
        const int64_t mid = a + ((b - a) / 4) * 2;
        if (not_more(mid)) b = mid; else a = mid + 2;
      }
      upper = a;
    }
  }

  // Each tail from its first term outward, scaled by exp(-scale).
  const bool has_lower = lower >= h_min, has_upper = upper <= o.nA;
  const quad scale = std::max(has_lower ? log_p(lower) : -static_cast<quad>(HUGE_VAL), has_upper ? log_p(upper) : -static_cast<quad>(HUGE_VAL));
  quad sum = 0;
  for (int side = 0; side < 2; ++side) {
    int64_t h = side == 0 ? lower : upper;
    if (side == 0 ? !has_lower : !has_upper) continue;
    quad term = expq(log_p(h) - scale), tail_sum = 0;
    for (bool first = true;; first = false) {
      tail_sum += (first && midp && equal(h)) ? term / 2 : term;
      const int64_t next = side == 0 ? h - 2 : h + 2;
      if (next < h_min || next > o.nA || term < static_cast<quad>(1e-40) * tail_sum) break;
      term *= side == 0 ? static_cast<quad>(h) * (h - 1) / (4 * static_cast<quad>(o.a(h) + 1) * (o.b(h) + 1))
                        : 4 * static_cast<quad>(o.a(h)) * o.b(h) / (static_cast<quad>(h + 1) * (h + 2));
      h = next;
    }
    sum += tail_sum;
  }
  const quad log_result = std::min<quad>(scale + logq(sum), 0);
  return {expq(log_result), log_result};
}

}  // namespace tesmora_test
