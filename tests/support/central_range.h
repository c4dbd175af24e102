// The central range of the test, computed independently of the library from
// the definition.  A table with group-1 allele count X' is strictly less
// extreme than the observed one iff |2N*X' - 2*N1*nA| < h, where
// h = |2N*X - 2*N1*nA|.  In exact integers that is lo < X' < hi with
//   lo = floor((2*N1*nA - h) / 2N),   hi = ceil((2*N1*nA + h) / 2N).
// Bounds from single-precision quotients are computed apart, only to find
// markers on which such quotients put a bound in the wrong place.
#ifndef TESMORA_TESTS_CENTRAL_RANGE_H
#define TESMORA_TESTS_CENTRAL_RANGE_H

#include <cmath>
#include <cstdint>
#include <string>

namespace tesmora_test {

struct Sextet {
  int32_t g1AA, g1AB, g1BB, g2AA, g2AB, g2BB;
};

// "(g1AA, g1AB, g1BB, g2AA, g2AB, g2BB)", for failure messages.
inline std::string show(const Sextet &s) {
  return "(" + std::to_string(s.g1AA) + ", " + std::to_string(s.g1AB) + ", " +
         std::to_string(s.g1BB) + ", " + std::to_string(s.g2AA) + ", " + std::to_string(s.g2AB) +
         ", " + std::to_string(s.g2BB) + ")";
}

struct Bounds {
  int64_t lo, hi;  // allele counts with lo < X' < hi are strictly less extreme
  bool operator==(const Bounds &o) const { return lo == o.lo && hi == o.hi; }
  bool operator!=(const Bounds &o) const { return !(*this == o); }
};

struct Margins {
  int64_t n1, n2, n, nAA, nAB, nBB, nA, x;
  int64_t lo, hi;  // cells with lo < 2x + y < hi are strictly less extreme
  bool empty() const { return lo + 1 > hi - 1; }
  Bounds bounds() const { return {lo, hi}; }
};

namespace detail {

template <typename Int>
Int floor_div(Int a, Int b) {  // b > 0
  const Int q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

template <typename Int>
Int ceil_div(Int a, Int b) {  // b > 0
  const Int q = a / b;
  return (a % b != 0 && a > 0) ? q + 1 : q;
}

// 2N*X and 2*N1*nA are below 4N^2: 64 bits hold them while N < 1.5e9, which
// covers every sample the table admits; six 32-bit counts need 128 bits.
template <typename Int>
Bounds exact_bounds(int64_t n, int64_t n1, int64_t nA, int64_t x) {
  const Int two_n = 2 * static_cast<Int>(n);
  const Int a = 2 * static_cast<Int>(n1) * nA;
  const Int d = two_n * x - a;
  const Int h = d < 0 ? -d : d;
  return {static_cast<int64_t>(floor_div<Int>(a - h, two_n)),
          static_cast<int64_t>(ceil_div<Int>(a + h, two_n))};
}

}  // namespace detail

// Group sizes, genotype totals and allele counts, without the bounds.
inline Margins counts_of(const Sextet &s) {
  Margins m{};
  m.n1 = int64_t{s.g1AA} + s.g1AB + s.g1BB;
  m.n2 = int64_t{s.g2AA} + s.g2AB + s.g2BB;
  m.n = m.n1 + m.n2;
  m.nAA = int64_t{s.g1AA} + s.g2AA;
  m.nAB = int64_t{s.g1AB} + s.g2AB;
  m.nBB = int64_t{s.g1BB} + s.g2BB;
  m.nA = 2 * m.nAA + m.nAB;
  m.x = 2 * int64_t{s.g1AA} + s.g1AB;
  return m;
}

// The exact bounds, for any non-negative 32-bit counts.  N = 0 gives
// lo = hi = 0: nothing is less extreme.
inline Margins margins_of(const Sextet &s) {
  Margins m = counts_of(s);
  if (m.n == 0) return m;
  const Bounds b = m.n < 1000000000
                       ? detail::exact_bounds<int64_t>(m.n, m.n1, m.nA, m.x)
                       : detail::exact_bounds<__int128>(m.n, m.n1, m.nA, m.x);
  m.lo = b.lo;
  m.hi = b.hi;
  return m;
}

// The bounds from single-precision quotients, q = single(2*N1*nA -/+ h) /
// single(2N), floor and ceil taken of the quotient widened to double.  Once
// the numerators pass 2^24 the rounding can move a bound across an integer.
// For N <= 49,999.
inline Bounds single_precision_bounds(const Sextet &s) {
  const Margins m = counts_of(s);
  if (m.n == 0) return {0, 0};
  const int64_t a = 2 * m.n1 * m.nA;
  const int64_t d = 2 * m.n * m.x - a;
  const int64_t h = d < 0 ? -d : d;
  const float q_lo = static_cast<float>(a - h) / static_cast<float>(2 * m.n);
  const float q_hi = static_cast<float>(a + h) / static_cast<float>(2 * m.n);
  return {static_cast<int64_t>(std::floor(static_cast<double>(q_lo))),
          static_cast<int64_t>(std::ceil(static_cast<double>(q_hi)))};
}

inline bool single_precision_misplaces_a_bound(const Sextet &s) {
  return single_precision_bounds(s) != margins_of(s).bounds();
}

}  // namespace tesmora_test

#endif
