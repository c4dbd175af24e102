// The two-word 128-bit integer that compilers without __int128 (MSVC) use
// for the bounds of samples beyond 2^30 individuals, against __int128 on
// operands from small counts to the full 128 bits, both signs, and the
// words' edges.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "portability.h"

#if defined(__SIZEOF_INT128__)
namespace {

using tesmora::TwoWordInt128;
// The __extension__ keyword lets GCC and Clang accept this non-ISO type without a pedantic
// warning.
__extension__ typedef __int128 Builtin;
__extension__ typedef unsigned __int128 BuiltinUnsigned;

// Splits through the unsigned type, so the shift brings in zeros: -1 becomes two words of all
// ones.
TwoWordInt128 two_word(Builtin v) {
  const BuiltinUnsigned u = static_cast<BuiltinUnsigned>(v);
  return TwoWordInt128::from_words(static_cast<uint64_t>(u >> 64), static_cast<uint64_t>(u));
}
// Undoes two_word. The high word is widened before the shift, since shifting a 64-bit value by 64
// is undefined.
Builtin builtin(const TwoWordInt128 &v) {
  return static_cast<Builtin>((static_cast<BuiltinUnsigned>(v.high_word()) << 64) | v.low_word());
}
// Wrapping, as two's complement does: __int128's own overflow is undefined.
Builtin wrapped(BuiltinUnsigned v) { return static_cast<Builtin>(v); }

// Fifteen fixed edge values and 400 random ones, so the test's double loop covers 415 * 415 =
// 172,225 ordered pairs.
std::vector<Builtin> operands() {
  const Builtin one = 1, top = static_cast<Builtin>(~BuiltinUnsigned{0} >> 1);
  std::vector<Builtin> v = {0, 1, -1, 2, -2, 3, INT64_MAX, INT64_MIN, static_cast<Builtin>(INT64_MAX) + 1,
                            -(one << 64), (one << 64) - 1, one << 64, top, -top - 1, top - 1};
  // A fixed seed gives the same operands on every run, so a failure can be reproduced.
  std::mt19937_64 rng(128);
  for (int i = 0; i < 400; ++i) {
    const uint64_t a = rng(), b = rng();
    switch (i % 4) {
      case 0:  // counts and their products, as the bounds take them
        // From -2^32 to 2^32 - 1.
        v.push_back(static_cast<int64_t>(a % (uint64_t{1} << 33)) - (int64_t{1} << 32));
        break;
      case 1:
        v.push_back(static_cast<Builtin>(static_cast<int64_t>(a)));
        break;
      case 2:
        // The factors stay below 2^63 and 2^61, so the product is under 2^124 and cannot overflow
        // the signed type.
        v.push_back(static_cast<Builtin>(static_cast<int64_t>(a >> 1)) * static_cast<int64_t>(b >> 3));
        break;
      default:
        v.push_back(wrapped((static_cast<BuiltinUnsigned>(a) << 64) | b));
    }
  }
  return v;
}

TEST(TwoWordInt128, AgreesWithTheBuiltinType) {
  const std::vector<Builtin> values = operands();
  const Builtin lowest = -static_cast<Builtin>(~BuiltinUnsigned{0} >> 1) - 1;
  for (const Builtin a : values) {
    const TwoWordInt128 x = two_word(a);
    // Negated as unsigned, so that the lowest value maps to itself without signed overflow.
    ASSERT_TRUE(builtin(-x) == wrapped(-static_cast<BuiltinUnsigned>(a)));
    if (a >= INT64_MIN && a <= INT64_MAX) {
      ASSERT_TRUE(builtin(TwoWordInt128(static_cast<int64_t>(a))) == a);
      ASSERT_EQ(static_cast<int64_t>(x), static_cast<int64_t>(a));
    }
    for (const Builtin b : values) {
      const TwoWordInt128 y = two_word(b);
      const BuiltinUnsigned ua = static_cast<BuiltinUnsigned>(a), ub = static_cast<BuiltinUnsigned>(b);
      // Names the operands on failure, as the ASSERT_TRUE checks below would report only a false
      // condition.
      SCOPED_TRACE(testing::Message() << "words " << x.high_word() << ":" << x.low_word() << " and "
                                      << y.high_word() << ":" << y.low_word());
      ASSERT_TRUE(builtin(x + y) == wrapped(ua + ub));
      ASSERT_TRUE(builtin(x - y) == wrapped(ua - ub));
      // The low 128 bits of a product are the same for signed and unsigned operands.
      ASSERT_TRUE(builtin(x * y) == wrapped(ua * ub));
      ASSERT_EQ(x < y, a < b);
      ASSERT_EQ(x > y, a > b);
      ASSERT_EQ(x <= y, a <= b);
      ASSERT_EQ(x >= y, a >= b);
      ASSERT_EQ(x == y, a == b);
      ASSERT_EQ(x != y, a != b);
      const bool overflows = a == lowest && b == -1;  // -2^127 / -1: beyond the range
      // The builtin division is undefined in both excluded cases. Elsewhere it truncates towards
      // zero: -1 / 2 is 0, remainder -1.
      if (b != 0 && !overflows) {
        ASSERT_TRUE(builtin(x / y) == a / b);
        ASSERT_TRUE(builtin(x % y) == a % b);
      }
    }
  }
}

}  // namespace
#endif
