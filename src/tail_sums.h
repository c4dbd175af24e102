// What the sums of tables share: the share of a sum that a walk may leave
// out, and values far below the smallest double.
#ifndef TESMORA_TAIL_SUMS_H
#define TESMORA_TAIL_SUMS_H

#include <stdint.h>

namespace tesmora {

// What a walked sum leaves out, at either end or of its starting row, is
// below this share of it: far under the rounding of the sum.
constexpr double kNegligible = 0x1p-56;

// A positive value as mantissa * 2^exponent, for probabilities far below the
// smallest double; exponents reach about 3.4e9 near N = 2^31, beyond an int.
struct ScaledValue {
  double mantissa;
  int64_t exponent;
};

}  // namespace tesmora

#endif
