// Binomial coefficients C(n, k) for n < kPascalRows: all below 2^53 and so
// exact in doubles, as is every product or sum of them that stays below 2^53.
#ifndef TESMORA_BINOMIAL_COEFFICIENTS_H
#define TESMORA_BINOMIAL_COEFFICIENTS_H

#include <stdint.h>

namespace tesmora {

constexpr int kPascalRows = 57;

struct Pascal {
  double c[kPascalRows * (kPascalRows + 1) / 2];
  static constexpr int at(int64_t n, int64_t k) { return static_cast<int>(n * (n + 1) / 2 + k); }
  // Row n, to be indexed by k.
  constexpr const double *row(int64_t n) const { return c + at(n, 0); }
};

constexpr Pascal make_pascal() {
  Pascal p{};
  for (int n = 0; n < kPascalRows; ++n) {
    p.c[Pascal::at(n, 0)] = p.c[Pascal::at(n, n)] = 1.0;
    for (int k = 1; k < n; ++k)
      p.c[Pascal::at(n, k)] = p.c[Pascal::at(n - 1, k - 1)] + p.c[Pascal::at(n - 1, k)];
  }
  return p;
}

inline constexpr Pascal kPascal = make_pascal();
static_assert(kPascal.c[Pascal::at(56, 28)] == 7648690600760440.0, "C(56, 28) must be exact");
static_assert(7648690600760440.0 < 9007199254740992.0, "C(56, 28) must lie below 2^53");

}  // namespace tesmora

#endif
