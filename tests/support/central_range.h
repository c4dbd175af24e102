// The central range of the test, computed independently of the library from
// the definition: lo = floor(q_lo), hi = ceil(q_hi) with single-precision
// quotients q = single(2*N1*nA -/+ h) / single(2*N).
#ifndef TESMORA_TESTS_CENTRAL_RANGE_H
#define TESMORA_TESTS_CENTRAL_RANGE_H

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace tesmora_test {

struct Sextet {
  int32_t g1AA, g1AB, g1BB, g2AA, g2AB, g2BB;
};

struct Margins {
  int64_t n1, n2, n, nAA, nAB, nBB, nA, x;
  int64_t lo, hi;  // cells with lo < 2x + y < hi are strictly less extreme
  bool empty() const { return lo + 1 > hi - 1; }
};

// Valid for non-negative counts with N <= 49,999 (where the
// products fit in 64 bits by a wide margin).
inline Margins margins_of(const Sextet &s) {
  Margins m{};
  m.n1 = int64_t{s.g1AA} + s.g1AB + s.g1BB;
  m.n2 = int64_t{s.g2AA} + s.g2AB + s.g2BB;
  m.n = m.n1 + m.n2;
  m.nAA = int64_t{s.g1AA} + s.g2AA;
  m.nAB = int64_t{s.g1AB} + s.g2AB;
  m.nBB = int64_t{s.g1BB} + s.g2BB;
  m.nA = 2 * m.nAA + m.nAB;
  m.x = 2 * int64_t{s.g1AA} + s.g1AB;
  if (m.n == 0) return m;  // lo = hi = 0: nothing is less extreme
  const int64_t a = 2 * m.n1 * m.nA;
  const int64_t h = std::llabs(2 * m.n * m.x - a);
  const float q_lo = static_cast<float>(a - h) / static_cast<float>(2 * m.n);
  const float q_hi = static_cast<float>(a + h) / static_cast<float>(2 * m.n);
  m.lo = static_cast<int64_t>(std::floor(static_cast<double>(q_lo)));
  m.hi = static_cast<int64_t>(std::ceil(static_cast<double>(q_hi)));
  return m;
}

}  // namespace tesmora_test

#endif
