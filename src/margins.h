// The margins of one marker, the tables that share them, and the exact ratios
// between neighbouring tables.
//
// A null table is (x, y): x AA and y AB individuals in group 1, the
// other z = N1 - x - y of group 1 being BB; group 2 holds the rest.  Under
// the null hypothesis
//
//   P(x, y) = nAA! nAB! nBB! N1! N2! / (N! x! y! z! (nAA-x)! (nAB-y)! (nBB-z)!).
//
// Its group-1 allele-A count is X' = 2x + y.  The tables strictly less
// extreme than the observed one have lo < X' < hi; the p-value is the mass of
// all the others.
#ifndef TESMORA_MARGINS_H
#define TESMORA_MARGINS_H

#include <stdint.h>

namespace tesmora {

inline int64_t max64(int64_t a, int64_t b) { return a > b ? a : b; }
inline int64_t min64(int64_t a, int64_t b) { return a < b ? a : b; }
inline int64_t clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Exact integer floor and ceiling of a / 2.
inline int64_t floor_half(int64_t a) { return a >= 0 ? a / 2 : -((1 - a) / 2); }
inline int64_t ceil_half(int64_t a) { return -floor_half(-a); }

struct Margins {
  int64_t n1, n2, n, nAA, nAB, nBB;
  int64_t lo, hi;  // tables with lo < 2x + y < hi are strictly less extreme

  // The rows that hold tables, and the tables of row x.
  int64_t x_min() const { return max64(0, nAA - n2); }
  int64_t x_max() const { return min64(nAA, n1); }
  int64_t y_low(int64_t x) const { return max64(0, n1 - x - nBB); }
  int64_t y_high(int64_t x) const { return min64(nAB, n1 - x); }

  // The same tables seen from group 2: group 2's allele count is
  // nA - X', so an upper tail becomes a lower one.
  Margins groups_exchanged() const {
    Margins g = *this;
    const int64_t nA = 2 * nAA + nAB;
    g.n1 = n2;
    g.n2 = n1;
    g.lo = nA - hi;
    g.hi = nA - lo;
    return g;
  }

  // P(x, y + 1) / P(x, y): a group-1 BB individual becomes AB, and a
  // group-2 AB individual BB.
  double ratio_up(int64_t x, int64_t y) const {
    const int64_t z = n1 - x - y;
    return static_cast<double>((nAB - y) * z) / static_cast<double>((y + 1) * (nBB - z + 1));
  }
};

// The margins of six counts (group 1 AA, AB, BB, group 2 AA, AB, BB), without
// the bounds lo and hi, which the caller places.  Sums of six 32-bit counts
// fit in 64 bits.
inline Margins margins_of_counts(const int32_t c[6]) {
  Margins m;
  m.n1 = int64_t{c[0]} + c[1] + c[2];
  m.n2 = int64_t{c[3]} + c[4] + c[5];
  m.n = m.n1 + m.n2;
  m.nAA = int64_t{c[0]} + c[3];
  m.nAB = int64_t{c[1]} + c[4];
  m.nBB = int64_t{c[2]} + c[5];
  m.lo = m.hi = 0;
  return m;
}

// Rows x whose tables with a <= 2x + y <= b are not empty form one interval:
// each bound on y is linear in x, so the rows where every lower bound meets
// every upper bound are cut out by these half-lines.
struct RowRange {
  int64_t first, last;
  bool empty() const { return first > last; }
};

inline RowRange rows_of_band(const Margins &m, int64_t a, int64_t b) {
  return {max64(max64(m.x_min(), ceil_half(a - m.nAB)), a - m.n1),
          min64(min64(m.x_max(), floor_half(b)), b - m.n1 + m.nBB)};
}

// The tables of row x with a <= 2x + y <= b.
inline int64_t band_y_min(const Margins &m, int64_t a, int64_t x) { return max64(m.y_low(x), a - 2 * x); }
inline int64_t band_y_max(const Margins &m, int64_t b, int64_t x) { return min64(m.y_high(x), b - 2 * x); }

}  // namespace tesmora

#endif
