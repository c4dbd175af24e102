// S(v) = sum_x C(nAA, x) C(nAB, v - 2x) C(nBB, N1 - v + x) satisfies a
// recurrence of order 3 in v with coefficients of degree 4 in v (found by
// creative telescoping: scripts/count_recurrence.py derives and checks
// them).  Its other two solutions are a conjugate pair; S outgrows them
// going up in counts where its ratio S(v+1)/S(v) cubed exceeds |p0 / p3|
// (the product of the three ratios), and going down elsewhere.  A run in
// the direction in which S outgrows them lets rounding errors, and those
// of its starting values, die out.
#include "count_recurrence.h"

#include <math.h>

#include "line_mass.h"

#if TESMORA_COUNT_RECURRENCE
namespace tesmora {
namespace {

int64_t abs64(int64_t v) { return v < 0 ? -v : v; }

__extension__ typedef __int128 int128;
__extension__ typedef unsigned __int128 uint128;

// Signed integers of 192 bits in two's complement, for the coefficients'
// exact values: every term stays below 2^175 for counts below 2^31.
struct Wide {
  uint64_t w[3];
};
Wide wide(int64_t v) {
  const uint64_t fill = v < 0 ? ~uint64_t{0} : 0;
  return {{static_cast<uint64_t>(v), fill, fill}};
}
Wide plus(const Wide &a, const Wide &b) {
  Wide r;
  uint128 carry = 0;
  for (int i = 0; i < 3; ++i) {
    const uint128 t = static_cast<uint128>(a.w[i]) + b.w[i] + carry;
    r.w[i] = static_cast<uint64_t>(t);
    carry = t >> 64;
  }
  return r;
}
Wide negated(const Wide &a) {
  Wide r = {{~a.w[0], ~a.w[1], ~a.w[2]}};
  return plus(r, wide(1));
}
// Products modulo 2^192 are those of the signed values while they fit.
Wide times(const Wide &a, int64_t k) {
  const uint64_t magnitude = k < 0 ? 0 - static_cast<uint64_t>(k) : static_cast<uint64_t>(k);
  Wide r;
  uint128 carry = 0;
  for (int i = 0; i < 3; ++i) {
    const uint128 t = static_cast<uint128>(a.w[i]) * magnitude + carry;
    r.w[i] = static_cast<uint64_t>(t);
    carry = t >> 64;
  }
  return k < 0 ? negated(r) : r;
}
// The top limbs in long double: the lowest one lies below its last place
// but for a carry, which the sum's rounding takes in.
long double to_long_double(const Wide &a) {
  const bool negative = (a.w[2] >> 63) != 0;
  const Wide v = negative ? negated(a) : a;
  const long double r = static_cast<long double>(v.w[2]) * 0x1p128L + static_cast<long double>(v.w[1]) * 0x1p64L +
                        static_cast<long double>(v.w[0]);
  return negative ? -r : r;
}

// For |v| < 2^126: v = (top + carry) 2^64 + low, the low half read as
// signed and its sign bit carried up, both halves signed (which convert in
// one instruction, unlike unsigned ones) and exact; their sum rounds once.
long double to_long_double(int128 v) {
  const uint64_t low = static_cast<uint64_t>(v);
  const int64_t top = static_cast<int64_t>(static_cast<uint64_t>(v >> 64) + (low >> 63));
  return static_cast<long double>(top) * 0x1p64L + static_cast<long double>(static_cast<int64_t>(low));
}

// p1 and p2 as polynomials in x, c[j - 1][k] the coefficient of x^k in
// p_j, exactly (generated from the derivation's expressions).
struct MiddleCoefficients {
  Wide c[2][5];
};
MiddleCoefficients middle_coefficients(const Margins &m) {
  MiddleCoefficients mc;
  Wide (&c)[2][5] = mc.c;
  c[0][0] = plus(times(plus(times(plus(times(plus(times(plus(times(wide(8), m.nAA), wide(-4)), m.n1), plus(times(plus(times(wide(-16), m.nBB), plus(times(wide(-12), m.nAB), wide(-36))), m.nAA), plus(times(wide(8), m.nBB), plus(times(plus(times(wide(-2), m.nAB), wide(-2)), m.nAB), wide(18))))), m.n1), plus(times(plus(times(wide(8), m.nAA), plus(times(plus(times(wide(8), m.nBB), plus(times(wide(12), m.nAB), wide(40))), m.nBB), plus(times(plus(times(wide(4), m.nAB), wide(36)), m.nAB), wide(36)))), m.nAA), plus(times(plus(times(wide(-4), m.nBB), plus(times(plus(times(wide(2), m.nAB), wide(2)), m.nAB), wide(-20))), m.nBB), plus(times(plus(times(plus(times(wide(1), m.nAB), wide(8)), m.nAB), wide(-3)), m.nAB), wide(-20))))), m.n1), plus(times(plus(times(plus(times(wide(-8), m.nBB), plus(times(wide(-10), m.nAB), wide(-28))), m.nAA), plus(times(plus(times(wide(-4), m.nBB), plus(times(wide(-14), m.nAB), wide(-12))), m.nBB), plus(times(plus(times(wide(-12), m.nAB), wide(-34)), m.nAB), wide(2)))), m.nAA), plus(times(plus(times(wide(2), m.nBB), plus(times(plus(times(wide(-3), m.nAB), wide(1)), m.nAB), wide(8))), m.nBB), plus(times(plus(times(plus(times(wide(-3), m.nAB), wide(-7)), m.nAB), wide(8)), m.nAB), wide(6))))), m.n1), plus(times(plus(times(plus(times(wide(4), m.nBB), plus(times(wide(8), m.nAB), wide(12))), m.nAA), plus(times(plus(times(wide(4), m.nAB), wide(-2)), m.nBB), plus(times(plus(times(wide(8), m.nAB), wide(8)), m.nAB), wide(-6)))), m.nAA), plus(times(times(plus(times(wide(1), m.nAB), wide(-1)), m.nAB), m.nBB), times(plus(times(plus(times(wide(2), m.nAB), wide(1)), m.nAB), wide(-3)), m.nAB))));
  c[0][1] = plus(times(plus(times(plus(times(plus(times(wide(-4), m.n1), plus(times(wide(-20), m.nAA), plus(times(wide(8), m.nBB), plus(times(wide(4), m.nAB), wide(28))))), m.n1), plus(times(plus(times(wide(4), m.nAA), plus(times(wide(28), m.nBB), plus(times(wide(24), m.nAB), wide(50)))), m.nAA), plus(times(plus(times(wide(-4), m.nBB), plus(times(wide(-4), m.nAB), wide(-34))), m.nBB), plus(times(plus(times(wide(3), m.nAB), wide(-14)), m.nAB), wide(-48))))), m.n1), plus(times(plus(times(plus(times(wide(-4), m.nBB), plus(times(wide(-4), m.nAB), wide(-26))), m.nAA), plus(times(plus(times(wide(-8), m.nBB), plus(times(wide(-16), m.nAB), wide(-32))), m.nBB), plus(times(plus(times(wide(-8), m.nAB), wide(-43)), m.nAB), wide(-1)))), m.nAA), plus(times(plus(times(wide(6), m.nBB), plus(times(plus(times(wide(-3), m.nAB), wide(5)), m.nAB), wide(27))), m.nBB), plus(times(plus(times(plus(times(wide(-2), m.nAB), wide(-6)), m.nAB), wide(24)), m.nAB), wide(20))))), m.n1), plus(times(plus(times(plus(times(wide(6), m.nBB), plus(times(wide(11), m.nAB), wide(22))), m.nAA), plus(times(plus(times(wide(2), m.nBB), plus(times(wide(9), m.nAB), wide(1))), m.nBB), plus(times(plus(times(wide(12), m.nAB), wide(14)), m.nAB), wide(-17)))), m.nAA), plus(times(plus(times(wide(-1), m.nBB), plus(times(plus(times(wide(2), m.nAB), wide(-3)), m.nAB), wide(-3))), m.nBB), times(plus(times(times(wide(3), m.nAB), m.nAB), wide(-10)), m.nAB))));
  c[0][2] = plus(times(plus(times(plus(times(wide(10), m.n1), plus(times(wide(14), m.nAA), plus(times(wide(-14), m.nBB), plus(times(wide(-9), m.nAB), wide(-36))))), m.n1), plus(times(plus(times(wide(-6), m.nAA), plus(times(wide(-12), m.nBB), plus(times(wide(-13), m.nAB), wide(-4)))), m.nAA), plus(times(plus(times(wide(4), m.nBB), plus(times(wide(6), m.nAB), wide(26))), m.nBB), plus(times(wide(22), m.nAB), wide(24))))), m.n1), plus(times(plus(times(plus(times(wide(2), m.nBB), plus(times(wide(3), m.nAB), wide(12))), m.nAA), plus(times(plus(times(wide(2), m.nBB), plus(times(wide(5), m.nAB), wide(4))), m.nBB), plus(times(plus(times(wide(4), m.nAB), wide(7)), m.nAB), wide(-17)))), m.nAA), plus(times(plus(times(wide(-2), m.nBB), plus(times(plus(times(wide(1), m.nAB), wide(-4)), m.nAB), wide(-7))), m.nBB), times(plus(times(plus(times(wide(1), m.nAB), wide(-2)), m.nAB), wide(-12)), m.nAB))));
  c[0][3] = plus(times(plus(times(wide(-8), m.n1), plus(times(wide(-1), m.nAA), plus(times(wide(7), m.nBB), plus(times(wide(6), m.nAB), wide(12))))), m.n1), plus(times(plus(times(wide(2), m.nAA), plus(times(wide(1), m.nBB), plus(times(wide(1), m.nAB), wide(-7)))), m.nAA), plus(times(plus(times(wide(-1), m.nBB), plus(times(wide(-2), m.nAB), wide(-5))), m.nBB), times(plus(times(wide(-1), m.nAB), wide(-6)), m.nAB))));
  c[0][4] = plus(times(wide(2), m.n1), plus(times(wide(-1), m.nAA), plus(times(wide(-1), m.nBB), times(wide(-1), m.nAB))));
  c[1][0] = plus(times(plus(times(plus(times(plus(times(plus(times(wide(4), m.nAB), wide(-8)), m.n1), plus(times(wide(-8), m.nAA), plus(times(plus(times(wide(-8), m.nAB), wide(16)), m.nBB), plus(times(plus(times(wide(-4), m.nAB), wide(-14)), m.nAB), wide(24))))), m.n1), plus(times(plus(times(wide(16), m.nBB), plus(times(wide(8), m.nAB), wide(12))), m.nAA), plus(times(plus(times(plus(times(wide(4), m.nAB), wide(-8)), m.nBB), plus(times(plus(times(wide(4), m.nAB), wide(26)), m.nAB), wide(-28))), m.nBB), plus(times(plus(times(plus(times(wide(1), m.nAB), wide(15)), m.nAB), wide(18)), m.nAB), wide(-16))))), m.n1), plus(times(plus(times(wide(-12), m.nAA), plus(times(plus(times(wide(-8), m.nBB), plus(times(wide(-8), m.nAB), wide(-16))), m.nBB), plus(times(plus(times(wide(-2), m.nAB), wide(-26)), m.nAB), wide(-4)))), m.nAA), plus(times(plus(times(plus(times(wide(-12), m.nAB), wide(4)), m.nBB), plus(times(plus(times(wide(-12), m.nAB), wide(-24)), m.nAB), wide(4))), m.nBB), times(plus(times(plus(times(wide(-3), m.nAB), wide(-19)), m.nAB), wide(-12)), m.nAB)))), m.n1), plus(times(plus(times(plus(times(wide(12), m.nBB), wide(12)), m.nAA), plus(times(plus(times(wide(4), m.nBB), plus(times(wide(22), m.nAB), wide(4))), m.nBB), times(plus(times(wide(4), m.nAB), wide(26)), m.nAB))), m.nAA), plus(times(plus(times(times(wide(2), m.nAB), m.nBB), times(plus(times(wide(8), m.nAB), wide(2)), m.nAB)), m.nBB), times(times(plus(times(wide(2), m.nAB), wide(10)), m.nAB), m.nAB))));
  c[1][1] = plus(times(plus(times(plus(times(plus(times(wide(-4), m.n1), plus(times(wide(-4), m.nAA), plus(times(wide(8), m.nBB), plus(times(wide(-8), m.nAB), wide(32))))), m.n1), plus(times(plus(times(wide(8), m.nBB), plus(times(wide(4), m.nAB), wide(14))), m.nAA), plus(times(plus(times(wide(-4), m.nBB), plus(times(wide(16), m.nAB), wide(-46))), m.nBB), plus(times(plus(times(wide(9), m.nAB), wide(16)), m.nAB), wide(-48))))), m.n1), plus(times(plus(times(wide(-10), m.nAA), plus(times(plus(times(wide(-4), m.nBB), plus(times(wide(-4), m.nAB), wide(-20))), m.nBB), plus(times(plus(times(wide(-1), m.nAB), wide(-25)), m.nAB), wide(4)))), m.nAA), plus(times(plus(times(plus(times(wide(-8), m.nAB), wide(14)), m.nBB), plus(times(plus(times(wide(-8), m.nAB), wide(-27)), m.nAB), wide(36))), m.nBB), plus(times(plus(times(plus(times(wide(-2), m.nAB), wide(-22)), m.nAB), wide(-6)), m.nAB), wide(16))))), m.n1), plus(times(plus(times(plus(times(wide(10), m.nBB), wide(16)), m.nAA), plus(times(plus(times(wide(6), m.nBB), plus(times(wide(21), m.nAB), wide(-4))), m.nBB), plus(times(plus(times(wide(4), m.nAB), wide(33)), m.nAB), wide(-12)))), m.nAA), plus(times(plus(times(plus(times(wide(7), m.nAB), wide(-4)), m.nBB), plus(times(plus(times(wide(12), m.nAB), wide(1)), m.nAB), wide(-4))), m.nBB), times(plus(times(plus(times(wide(3), m.nAB), wide(15)), m.nAB), wide(-8)), m.nAB))));
  c[1][2] = plus(times(plus(times(plus(times(wide(10), m.n1), plus(times(wide(4), m.nAA), plus(times(wide(-16), m.nBB), plus(times(wide(3), m.nAB), wide(-36))))), m.n1), plus(times(plus(times(wide(-2), m.nAA), plus(times(wide(-6), m.nBB), plus(times(wide(-6), m.nAB), wide(5)))), m.nAA), plus(times(plus(times(wide(6), m.nBB), plus(times(wide(-7), m.nAB), wide(35))), m.nBB), plus(times(plus(times(wide(-6), m.nAB), wide(4)), m.nAB), wide(24))))), m.n1), plus(times(plus(times(plus(times(wide(2), m.nBB), wide(7)), m.nAA), plus(times(plus(times(wide(2), m.nBB), plus(times(wide(5), m.nAB), wide(-5))), m.nBB), plus(times(plus(times(wide(1), m.nAB), wide(14)), m.nAB), wide(-16)))), m.nAA), plus(times(plus(times(plus(times(wide(3), m.nAB), wide(-6)), m.nBB), plus(times(plus(times(wide(4), m.nAB), wide(-2)), m.nAB), wide(-8))), m.nBB), times(plus(times(plus(times(wide(1), m.nAB), wide(7)), m.nAB), wide(-12)), m.nAB))));
  c[1][3] = plus(times(plus(times(wide(-8), m.n1), plus(times(wide(1), m.nAA), plus(times(wide(9), m.nBB), plus(times(wide(2), m.nAB), wide(12))))), m.n1), plus(times(plus(times(wide(1), m.nAA), plus(times(wide(-1), m.nBB), plus(times(wide(2), m.nAB), wide(-7)))), m.nAA), plus(times(plus(times(wide(-2), m.nBB), plus(times(wide(-1), m.nAB), wide(-5))), m.nBB), times(plus(times(wide(1), m.nAB), wide(-6)), m.nAB))));
  c[1][4] = plus(times(wide(2), m.n1), plus(times(wide(-1), m.nAA), plus(times(wide(-1), m.nBB), times(wide(-1), m.nAB))));
  return mc;
}

Wide middle_at(const MiddleCoefficients &mc, int j, int64_t x) {
  Wide r = mc.c[j][4];
  for (int k = 3; k >= 0; --k) r = plus(times(r, x), mc.c[j][k]);
  return r;
}

// The outer coefficients, products of linear factors:
//   p0(x) = (x - 2 N1) (x - nA) (x - N1 - nAA) (v x - u),
//   p3(x) = (x + 3) (x + 3 + nBB - N1) (x + 3 + nB - 2 N1) (v (x - 1) - u),
// with v = N - 2 N1 and u = 2 nBB N1 + nAB N1 - 2 N1^2 + 4 N1 - 3 nAA - nBB - 2 nAB.
struct Outer {
  int64_t v;
  int128 u;
};
Outer outer_of(const Margins &m) {
  const int128 n1 = m.n1;
  return {m.n - 2 * m.n1, 2 * m.nBB * n1 + m.nAB * n1 - 2 * n1 * n1 + 4 * n1 - 3 * m.nAA - m.nBB - 2 * m.nAB};
}
void outer_at(const Margins &m, const Outer &o, int64_t x, long double &p0, long double &p3) {
  const int64_t nA = 2 * m.nAA + m.nAB, nB = 2 * m.nBB + m.nAB;
  const int128 last0 = static_cast<int128>(o.v) * x - o.u, last3 = last0 - o.v;
  p0 = static_cast<long double>(x - 2 * m.n1) * static_cast<long double>(x - nA) *
       static_cast<long double>(x - m.n1 - m.nAA) * to_long_double(last0);
  p3 = static_cast<long double>(x + 3) * static_cast<long double>(x + 3 + m.nBB - m.n1) *
       static_cast<long double>(x + 3 + nB - 2 * m.n1) * to_long_double(last3);
}

// Whether p_j stays below 2^118 in magnitude wherever |x| <= reach: its
// differences over a run, sums of at most 16 of its values, then fit in
// 128 bits (the usual case: p_j grows as N^5, below 2^118 for N up to
// about 10^7).
bool fits_128(const MiddleCoefficients &mc, int j, int64_t reach) {
  const long double r = static_cast<long double>(reach);
  long double bound = 0.0L, power = 1.0L;
  for (int k = 0; k < 5; ++k, power *= r) bound += fabsl(to_long_double(mc.c[j][k])) * power;
  // The conversions' rounding is far inside the factor left below 2^127.
  return bound < 0x1p118L;
}

int128 to_int128(const Wide &a) { return static_cast<int128>((static_cast<uint128>(a.w[1]) << 64) | a.w[0]); }

Wide wide(int128 v) {
  const uint64_t fill = v < 0 ? ~uint64_t{0} : 0;
  return {{static_cast<uint64_t>(v), static_cast<uint64_t>(static_cast<uint128>(v) >> 64), fill}};
}

// A polynomial of degree 4 at x, x + d, x + 2d, ... by its differences:
// in 128 bits where its values over the run allow, else in 192.
struct Stepper {
  Wide d[5];
  int128 n[5];
  bool narrow;
  void start(const MiddleCoefficients &mc, int j, int64_t x, int step, int64_t steps) {
    const int64_t end = x + (steps + 4) * static_cast<int64_t>(step);
    const bool fits = fits_128(mc, j, abs64(x) > abs64(end) ? abs64(x) : abs64(end));
    if (fits) {
      // Every partial value of Horner's rule is bounded as the sum of the
      // terms' sizes is, below 2^118: the values in 128 bits, exactly.
      int128 c[5];
      for (int k = 0; k < 5; ++k) c[k] = to_int128(mc.c[j][k]);
      for (int i = 0; i < 5; ++i) {
        const int128 at = x + i * step;
        int128 r = c[4];
        for (int k = 3; k >= 0; --k) r = r * at + c[k];
        d[i] = wide(r);
      }
    } else {
      for (int i = 0; i < 5; ++i) d[i] = middle_at(mc, j, x + i * step);
    }
    differences(fits);
  }
  // From the values at x, x + d, ... x + 4d in d[], and whether the values
  // over the run stay below 2^118.
  void differences(bool values_fit) {
    for (int order = 1; order < 5; ++order)
      for (int i = 4; i >= order; --i) d[i] = plus(d[i], negated(d[i - 1]));
    narrow = values_fit;
    if (narrow)
      for (int i = 0; i < 5; ++i) n[i] = to_int128(d[i]);
  }
  long double value() const { return narrow ? to_long_double(n[0]) : to_long_double(d[0]); }
  TESMORA_ALWAYS_INLINE long double narrow_value() const { return to_long_double(n[0]); }
  TESMORA_ALWAYS_INLINE void narrow_advance() {
    for (int i = 0; i < 4; ++i) n[i] += n[i + 1];
  }
  void advance() {
    if (narrow) {
      for (int i = 0; i < 4; ++i) n[i] += n[i + 1];
    } else {
      for (int i = 0; i < 4; ++i) d[i] = plus(d[i], d[i + 1]);
    }
  }
};


// p0 and p3 at x, x + d, x + 2d, ... by their differences, like p1 and p2:
// each the product of its linear factors, exactly, at the first five
// points.
struct OuterStepper {
  Stepper p[2];
  void start(const Margins &m, const Outer &o, int64_t x, int d, int64_t steps) {
    const int64_t nA = 2 * m.nAA + m.nAB, nB = 2 * m.nBB + m.nAB;
    const int64_t roots[2][3] = {{2 * m.n1, nA, m.n1 + m.nAA}, {-3, m.n1 - m.nBB - 3, 2 * m.n1 - nB - 3}};
    const int64_t end = x + (steps + 4) * static_cast<int64_t>(d);
    const long double reach = static_cast<long double>(abs64(x) > abs64(end) ? abs64(x) : abs64(end));
    for (int j = 0; j < 2; ++j) {
      const int128 shift = j == 0 ? 0 : o.v;
      long double bound = fabsl(static_cast<long double>(o.v)) * reach + fabsl(to_long_double(o.u + shift));
      for (int f = 0; f < 3; ++f) bound *= reach + fabsl(static_cast<long double>(roots[j][f]));
      const bool fits = bound < 0x1p118L;
      for (int i = 0; i < 5; ++i) {
        const int64_t at = x + i * d;
        if (fits) {
          // Each partial product within the bound: exact in 128 bits.
          int128 value = static_cast<int128>(o.v) * at - o.u - shift;
          for (int f = 0; f < 3; ++f) value *= at - roots[j][f];
          p[j].d[i] = wide(value);
          continue;
        }
        Wide value = wide(static_cast<int128>(o.v) * at - o.u - shift);
        for (int f = 0; f < 3; ++f) value = times(value, at - roots[j][f]);
        p[j].d[i] = value;
      }
      p[j].differences(fits);
    }
  }
  void values(long double &p0, long double &p3) const {
    p0 = p[0].value();
    p3 = p[1].value();
  }
  void advance() {
    p[0].advance();
    p[1].advance();
  }
};


// A line sum's value in units of `unit` times 2^shift, in long double's
// range.
long double in_units(const ScaledValue &s, const ScaledValue &unit, int shift) {
  if (s.mantissa == 0.0) return 0.0L;
  int ea, eb;
  const double fa = frexp(s.mantissa, &ea), fb = frexp(unit.mantissa, &eb);
  const int64_t e = s.exponent + ea - unit.exponent - eb + shift;
  if (e < -16000) return 0.0L;
  return ldexpl(static_cast<long double>(fa) / static_cast<long double>(fb), static_cast<int>(e));
}
long double line_in_units(const Margins &m, int64_t v, const ScaledValue &unit, int shift) {
  return in_units(line_mass_by_blocks(m, v), unit, shift);
}

// A step is taken by the recurrence where its terms cancel by no more than
// this factor (each then adds below 2^-58 to the entries' relative error).
constexpr long double kMostCancellation = 64.0L;

// Going away from the mode stops where S's ratio falls within this factor
// of the others' (cubed), so that they grow by no more than that a step.
constexpr long double kMargin = 1.0L;

// The far end's value must keep a double's precision: a normal double,
// with room below it.
constexpr double kLeastSeed = 0x1p-1000;

}  // namespace

void count_recurrence(const Margins &m, int64_t x, long double p[4]) {
  const MiddleCoefficients mc = middle_coefficients(m);
  outer_at(m, outer_of(m), x, p[0], p[3]);
  p[1] = to_long_double(middle_at(mc, 0, x));
  p[2] = to_long_double(middle_at(mc, 1, x));
}

namespace {

// One run of the recurrence over entries k = from, from + along, ... to of
// a side (entry k is the count mode + dir k), each found from the three
// entries before it in the run, which must be filled.  Where `away` is
// set, the run ends early at the first entry from which going on would let
// the other solutions outgrow S; it returns the last entry it filled.
struct Run {
  const Margins &m;
  const MiddleCoefficients &mc;
  const Outer &outer;
  const ScaledValue &unit;
  int64_t mode;
  int dir, shift;
  double *out;  // entry k at out[k * dir]
  int64_t line_sums;

  double &at(int64_t k) { return out[k * dir]; }

  int64_t go(int64_t from, int64_t to, int64_t along, bool away) {
    // Moving up in counts the known values lie below: p3(v-3) S(v) =
    // -(p2 S(v-1) + p1 S(v-2) + p0 S(v-3)); moving down they lie above:
    // p0(v) S(v) = -(p1 S(v+1) + p2 S(v+2) + p3 S(v+3)).
    const int up = dir * static_cast<int>(along);
    const int64_t first_v = mode + dir * from;
    Stepper p1, p2;
    const int64_t first_x = up > 0 ? first_v - 3 : first_v;
    const int64_t steps = (to - from) * along + 1;
    p1.start(mc, 0, first_x, up, steps);
    p2.start(mc, 1, first_x, up, steps);
    OuterStepper outer_steps;
    outer_steps.start(m, outer, first_x, up, steps);
    long double near = at(from - along), middle = at(from - 2 * along), far = at(from - 3 * along);
    const bool narrow = p1.narrow && p2.narrow && outer_steps.p[0].narrow && outer_steps.p[1].narrow;
    if (!away && narrow) return inwards(from, to, along, p1, p2, outer_steps, near, middle, far);
    int64_t k = from;
    for (;; k += along) {
      const int64_t v = mode + dir * k;
      long double p0, p3, q1, q2;
      if (narrow) {
        p0 = outer_steps.p[0].narrow_value();
        p3 = outer_steps.p[1].narrow_value();
        q1 = p1.narrow_value();
        q2 = p2.narrow_value();
        outer_steps.p[0].narrow_advance();
        outer_steps.p[1].narrow_advance();
        p1.narrow_advance();
        p2.narrow_advance();
      } else {
        outer_steps.values(p0, p3);
        q1 = p1.value();
        q2 = p2.value();
        outer_steps.advance();
        p1.advance();
        p2.advance();
      }
      // S's ratio up one count and the others' size, |p0 / p3| being the
      // product of the three ratios: going on away from the mode is stable
      // while S's ratio is the largest in the direction of travel.
      if (away) {
        // Compared as products, free of divisions: both entries are
        // positive masses, far inside long double's range when cubed.
        if (!(near > 0.0L && middle > 0.0L)) return k - along;
        const long double near3 = near * near * near, middle3 = middle * middle * middle;
        if (up > 0 ? near3 * fabsl(p3) < fabsl(p0) * kMargin * middle3
                   : middle3 * fabsl(p3) * kMargin > fabsl(p0) * near3)
          return k - along;
      }
      const long double divisor = up > 0 ? p3 : p0;
      const long double term1 = (up > 0 ? q2 : q1) * near, term2 = (up > 0 ? q1 : q2) * middle,
                        term3 = (up > 0 ? p0 : p3) * far;
      const long double sum = term1 + term2 + term3;
      const long double size = fabsl(term1) + fabsl(term2) + fabsl(term3);
      long double value;
      if (divisor != 0.0L && fabsl(sum) * kMostCancellation >= size) {
        value = -sum / divisor;
      } else {
        value = line_in_units(m, v, unit, shift);
        ++line_sums;
      }
      at(k) = static_cast<double>(value);
      far = middle;
      middle = near;
      near = value;
      if (k == to) return k;
    }
  }

  // The run towards the mode with every coefficient in 128 bits, in chunks
  // of two passes.  The first forms each step's coefficients divided by
  // its divisor, all independent of the run, and keeps each as the sum of
  // two doubles (the long double rounded, and what that rounding left: its
  // 64 bits exactly); the second runs the chain, whose values then stay in
  // registers: three products and two sums a step, no division.  A divisor
  // of 0 (the support's end) makes the step's coefficients NaN, so that it
  // takes a line sum, as the test below would have.
  int64_t inwards(int64_t from, int64_t to, int64_t along, Stepper &p1, Stepper &p2, OuterStepper &outer_steps,
                  long double near, long double middle, long double far) {
    const int up = dir * static_cast<int>(along);
    constexpr int kChunk = 32;
    double high[3][kChunk], low[3][kChunk];
    int64_t k = from;
    for (;;) {
      const int64_t left = (to - k) * along + 1;
      const int n = left < kChunk ? static_cast<int>(left) : kChunk;
      for (int i = 0; i < n; ++i) {
        const long double p0 = outer_steps.p[0].narrow_value(), p3 = outer_steps.p[1].narrow_value();
        const long double q1 = p1.narrow_value(), q2 = p2.narrow_value();
        outer_steps.p[0].narrow_advance();
        outer_steps.p[1].narrow_advance();
        p1.narrow_advance();
        p2.narrow_advance();
        const long double divisor = up > 0 ? p3 : p0;
        if (divisor == 0.0L) {
          for (int j = 0; j < 3; ++j) high[j][i] = low[j][i] = NAN;
          continue;
        }
        const long double inverse = -1.0L / divisor;
        const long double a[3] = {(up > 0 ? q2 : q1) * inverse, (up > 0 ? q1 : q2) * inverse,
                                  (up > 0 ? p0 : p3) * inverse};
        for (int j = 0; j < 3; ++j) {
          high[j][i] = static_cast<double>(a[j]);
          low[j][i] = static_cast<double>(a[j] - static_cast<long double>(high[j][i]));
        }
      }
      for (int i = 0; i < n; ++i, k += along) {
        const long double term1 = (static_cast<long double>(high[0][i]) + low[0][i]) * near;
        const long double term2 = (static_cast<long double>(high[1][i]) + low[1][i]) * middle;
        const long double term3 = (static_cast<long double>(high[2][i]) + low[2][i]) * far;
        // The older values' terms first: the chain from one value to the
        // next is then a product and a sum.
        const long double sum = term1 + (term2 + term3);
        const long double size = fabsl(term1) + fabsl(term2) + fabsl(term3);
        long double value = sum;
        if (!(fabsl(sum) * kMostCancellation >= size)) {
          value = line_in_units(m, mode + dir * k, unit, shift);
          ++line_sums;
        }
        at(k) = static_cast<double>(value);
        far = middle;
        middle = near;
        near = value;
        if (k == to) return k;
      }
    }
  }

  void by_line(int64_t k) {
    at(k) = static_cast<double>(line_in_units(m, mode + dir * k, unit, shift));
    ++line_sums;
  }

  // Entries meet + 1 ... reach, and entry meet if the run reaches it, from
  // the far end inwards, started from three line sums there.
  bool from_far_end(int64_t meet, int64_t reach) {
    // A far end too small to keep a double's precision moves in, by
    // bisection (the masses fall away from the mode), to the farthest entry
    // that is not: beyond it the entries, below 2^-1,000 of the unit, are 0.
    int64_t far_end = reach;
    by_line(far_end);
    if (fabs(at(far_end)) < kLeastSeed) {
      int64_t good = meet, bad = far_end;
      while (bad - good > 1) {
        const int64_t mid = good + (bad - good) / 2;
        by_line(mid);
        (fabs(at(mid)) >= kLeastSeed ? good : bad) = mid;
      }
      for (int64_t k = good + 1; k <= reach; ++k) at(k) = 0.0;
      far_end = good;
      if (far_end > meet) by_line(far_end);
    }
    for (int64_t k = far_end - 1; k >= far_end - 2 && k > meet; --k) by_line(k);
    if (far_end - 3 < meet) return false;
    go(far_end - 3, meet, -1, false);
    return true;
  }
};

}  // namespace

namespace {

int64_t tabulate_side(const Margins &m, const MiddleCoefficients &mc, const Outer &outer, int64_t mode,
                      const ScaledValue &unit, const ScaledValue *next, int dir, int64_t reach, int shift,
                      double *out) {
  Run run{m, mc, outer, unit, mode, dir, shift, out, 0};
  // From the mode outwards while that is stable, then from the far end
  // back to where the first run stopped (the entry where they meet is the
  // second run's).
  out[0] = ldexp(1.0, shift);
  if (reach < 1) return 0;
  if (next != nullptr)
    run.at(1) = static_cast<double>(in_units(*next, unit, shift));
  else
    run.by_line(1);
  if (reach < 3) {
    if (reach == 2) run.by_line(2);
    return run.line_sums;
  }
  // Where the run outwards could not go on at its first step even with
  // entry 2 as large as log-concavity allows, S(mode + 2 dir) <= S(mode +
  // dir)^2 / S(mode), that entry is left to the run from the far end, which
  // takes it anyway: one line sum fewer.  (The test is run's own, with a
  // relative margin far beyond the rounding of its coefficients.)
  const long double first = run.at(1), second_most = first * first / static_cast<long double>(out[0]);
  long double p0, p3;
  outer_at(m, outer, dir > 0 ? mode : mode - 3, p0, p3);
  const long double near3 = second_most * second_most * second_most, middle3 = first * first * first;
  const bool stops_at_once = first > 0.0L && (dir > 0 ? near3 * fabsl(p3) * (1.0L + 1e-9L) < fabsl(p0) * kMargin * middle3
                                                      : middle3 * fabsl(p3) * kMargin > fabsl(p0) * near3 * (1.0L + 1e-9L));
  if (stops_at_once) {
    if (!run.from_far_end(2, reach)) run.by_line(2);
    return run.line_sums;
  }
  run.by_line(2);
  const int64_t reached = run.go(3, reach, 1, true);
  if (reached < reach) run.from_far_end(reached > 2 ? reached : 2, reach);
  return run.line_sums;
}

}  // namespace

int64_t tabulate_counts(const Margins &m, int64_t mode, const ScaledValue &unit, const ScaledValue *next, int dir,
                        int64_t reach, int shift, double *out) {
  return tabulate_side(m, middle_coefficients(m), outer_of(m), mode, unit, next, dir, reach, shift, out);
}

int64_t tabulate_sides(const Margins &m, int64_t mode, const ScaledValue &unit, const ScaledValue *below,
                       const ScaledValue *above, int64_t reach_below, int64_t reach_above, int shift, double *out) {
  // The coefficients' expansion in the margins, once for both sides.
  const MiddleCoefficients mc = middle_coefficients(m);
  const Outer outer = outer_of(m);
  return tabulate_side(m, mc, outer, mode, unit, above, 1, reach_above, shift, out) +
         tabulate_side(m, mc, outer, mode, unit, below, -1, reach_below, shift, out);
}

int64_t extend_counts(const Margins &m, int64_t mode, const ScaledValue &unit, int dir, int64_t from, int64_t reach,
                      int shift, double *out) {
  const MiddleCoefficients mc = middle_coefficients(m);
  const Outer outer = outer_of(m);
  Run run{m, mc, outer, unit, mode, dir, shift, out, 0};
  // As tabulate_counts goes on: outwards from the entries known while that
  // is stable (it stops at once where the first run had stopped), then
  // from the new far end inwards, which may refresh the last entry known.
  const int64_t reached = run.go(from, reach, 1, true);
  if (reached < reach) run.from_far_end(reached, reach);
  return run.line_sums;
}

}  // namespace tesmora
#endif
