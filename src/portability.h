// What the core asks of the compiler beyond standard C++17, each with a
// standard fallback: forced inlining, an unrolling hint, four doubles
// handled as one value, and 128-bit integers.
//
// GCC and clang take the vector extensions and __int128; MSVC and other
// compilers take the plain C++ forms.  TESMORA_PORTABLE_ONLY makes any
// compiler take the plain forms, so that the build other compilers get is
// built and tested here too.  Both forms do the same IEEE operations, lane
// by lane and in the same order, so every build gives the same bits.
#ifndef TESMORA_PORTABILITY_H
#define TESMORA_PORTABILITY_H

#include <stdint.h>

#if defined(__GNUC__) || defined(__clang__)
#define TESMORA_ALWAYS_INLINE inline __attribute__((always_inline))
// A loop hint only: unrolling changes no result.
#define TESMORA_UNROLL_4 _Pragma("GCC unroll 4")
#elif defined(_MSC_VER)
#define TESMORA_ALWAYS_INLINE __forceinline
#define TESMORA_UNROLL_4
#else
#define TESMORA_ALWAYS_INLINE inline
#define TESMORA_UNROLL_4
#endif

#if (defined(__GNUC__) || defined(__clang__)) && !defined(TESMORA_PORTABLE_ONLY)
#define TESMORA_VECTOR_EXTENSIONS 1
#else
#define TESMORA_VECTOR_EXTENSIONS 0
#endif

#if defined(__SIZEOF_INT128__) && !defined(TESMORA_PORTABLE_ONLY)
#define TESMORA_BUILTIN_INT128 1
#else
#define TESMORA_BUILTIN_INT128 0
#endif

namespace tesmora {

// --- Four doubles -------------------------------------------------------
// Lane-wise arithmetic, with a scalar operand taken as four copies of
// itself: the vector extension's semantics.
#if TESMORA_VECTOR_EXTENSIONS
typedef double Four __attribute__((vector_size(32)));

// Lane by lane, `value` where `a` > `bound`, else 0.  A macro: a function
// returning a vector wider than the baseline's registers draws GCC's ABI
// warning, inlined or not.
#define TESMORA_WHERE_ABOVE(a, bound, value) ((a) > (bound) ? (value) : ::tesmora::Four{0.0, 0.0, 0.0, 0.0})
#else
struct Four {
  double lane[4];
  double operator[](int i) const { return lane[i]; }
  double &operator[](int i) { return lane[i]; }
};

#define TESMORA_FOUR_OPERATOR(op)                                                     \
  TESMORA_ALWAYS_INLINE Four operator op(const Four &a, const Four &b) {            \
    return {{a.lane[0] op b.lane[0], a.lane[1] op b.lane[1], a.lane[2] op b.lane[2], \
             a.lane[3] op b.lane[3]}};                                              \
  }                                                                                 \
  TESMORA_ALWAYS_INLINE Four operator op(const Four &a, double b) {                 \
    return {{a.lane[0] op b, a.lane[1] op b, a.lane[2] op b, a.lane[3] op b}};       \
  }                                                                                 \
  TESMORA_ALWAYS_INLINE Four operator op(double a, const Four &b) {                 \
    return {{a op b.lane[0], a op b.lane[1], a op b.lane[2], a op b.lane[3]}};       \
  }
TESMORA_FOUR_OPERATOR(+)
TESMORA_FOUR_OPERATOR(-)
TESMORA_FOUR_OPERATOR(*)
TESMORA_FOUR_OPERATOR(/)
#undef TESMORA_FOUR_OPERATOR

TESMORA_ALWAYS_INLINE Four where_above(const Four &a, double bound, const Four &value) {
  return {{a.lane[0] > bound ? value.lane[0] : 0.0, a.lane[1] > bound ? value.lane[1] : 0.0,
           a.lane[2] > bound ? value.lane[2] : 0.0, a.lane[3] > bound ? value.lane[3] : 0.0}};
}
#define TESMORA_WHERE_ABOVE(a, bound, value) ::tesmora::where_above(a, bound, value)
#endif

// --- 128-bit integers ---------------------------------------------------
// Exact sums, differences, products, quotients and remainders of integers
// below 2^127 in magnitude (C's truncating division), for the bounds of
// samples near 2^31 individuals: two 64-bit words in two's complement,
// wrapping as __int128 does.  Defined with every compiler, so that its
// tests can hold it to __int128 where both exist.
class TwoWordInt128 {
 public:
  TwoWordInt128() = default;
  TwoWordInt128(int64_t v) : high_(v < 0 ? ~uint64_t{0} : 0), low_(static_cast<uint64_t>(v)) {}
  explicit operator int64_t() const { return static_cast<int64_t>(low_); }
  static TwoWordInt128 from_words(uint64_t high, uint64_t low) { return TwoWordInt128(high, low); }
  uint64_t high_word() const { return high_; }
  uint64_t low_word() const { return low_; }

  friend TwoWordInt128 operator+(const TwoWordInt128 &a, const TwoWordInt128 &b) {
    const uint64_t low = a.low_ + b.low_;
    return TwoWordInt128(a.high_ + b.high_ + (low < a.low_), low);
  }
  friend TwoWordInt128 operator-(const TwoWordInt128 &a) {
    return TwoWordInt128(~a.high_ + (a.low_ == 0), ~a.low_ + 1);
  }
  friend TwoWordInt128 operator-(const TwoWordInt128 &a, const TwoWordInt128 &b) { return a + -b; }
  // Modulo 2^128, as two's complement wraps: the low words' full product and
  // the cross terms' low halves.
  friend TwoWordInt128 operator*(const TwoWordInt128 &a, const TwoWordInt128 &b) {
    uint64_t high, low;
    product_64(a.low_, b.low_, high, low);
    return TwoWordInt128(high + a.high_ * b.low_ + a.low_ * b.high_, low);
  }
  friend TwoWordInt128 operator/(const TwoWordInt128 &a, const TwoWordInt128 &b) {
    TwoWordInt128 quotient, remainder;
    divide(a, b, quotient, remainder);
    return quotient;
  }
  friend TwoWordInt128 operator%(const TwoWordInt128 &a, const TwoWordInt128 &b) {
    TwoWordInt128 quotient, remainder;
    divide(a, b, quotient, remainder);
    return remainder;
  }
  friend bool operator==(const TwoWordInt128 &a, const TwoWordInt128 &b) {
    return a.high_ == b.high_ && a.low_ == b.low_;
  }
  friend bool operator!=(const TwoWordInt128 &a, const TwoWordInt128 &b) { return !(a == b); }
  friend bool operator<(const TwoWordInt128 &a, const TwoWordInt128 &b) {
    const int64_t ha = static_cast<int64_t>(a.high_), hb = static_cast<int64_t>(b.high_);
    return ha < hb || (ha == hb && a.low_ < b.low_);
  }
  friend bool operator>(const TwoWordInt128 &a, const TwoWordInt128 &b) { return b < a; }
  friend bool operator<=(const TwoWordInt128 &a, const TwoWordInt128 &b) { return !(b < a); }
  friend bool operator>=(const TwoWordInt128 &a, const TwoWordInt128 &b) { return !(a < b); }

 private:
  TwoWordInt128(uint64_t high, uint64_t low) : high_(high), low_(low) {}
  bool negative() const { return static_cast<int64_t>(high_) < 0; }

  // The full product of two 64-bit words, from their 32-bit halves.
  static void product_64(uint64_t a, uint64_t b, uint64_t &high, uint64_t &low) {
    const uint64_t a0 = a & 0xffffffffu, a1 = a >> 32, b0 = b & 0xffffffffu, b1 = b >> 32;
    const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const uint64_t middle = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
    low = (middle << 32) | (p00 & 0xffffffffu);
    high = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
  }
  // Truncating division, the remainder taking the dividend's sign, by long
  // division of the magnitudes one bit at a time: it serves only samples
  // beyond 2^30 individuals, once or twice a test, beside a walk of tens of
  // thousands of rows.  b must not be 0.
  static void divide(const TwoWordInt128 &a, const TwoWordInt128 &b, TwoWordInt128 &quotient,
                     TwoWordInt128 &remainder) {
    const TwoWordInt128 n = a.negative() ? -a : a, d = b.negative() ? -b : b;
    uint64_t q_high = 0, q_low = 0, r_high = 0, r_low = 0;
    for (int bit = 127; bit >= 0; --bit) {
      // r = 2r + the dividend's next bit.
      r_high = (r_high << 1) | (r_low >> 63);
      r_low = (r_low << 1) | ((bit >= 64 ? n.high_ >> (bit - 64) : n.low_ >> bit) & 1);
      if (r_high > d.high_ || (r_high == d.high_ && r_low >= d.low_)) {
        const uint64_t borrow = r_low < d.low_;
        r_low -= d.low_;
        r_high -= d.high_ + borrow;
        if (bit >= 64)
          q_high |= uint64_t{1} << (bit - 64);
        else
          q_low |= uint64_t{1} << bit;
      }
    }
    quotient = TwoWordInt128(q_high, q_low);
    remainder = TwoWordInt128(r_high, r_low);
    if (a.negative() != b.negative()) quotient = -quotient;
    if (a.negative()) remainder = -remainder;
  }

  uint64_t high_ = 0, low_ = 0;
};

#if TESMORA_BUILTIN_INT128
__extension__ typedef __int128 int128;  // __extension__: quiet under -pedantic
#else
typedef TwoWordInt128 int128;
#endif

}  // namespace tesmora

#endif
