#include "quad_oracle.h"

#include <quadmath.h>

#include <algorithm>

namespace tesmora_test {

namespace {

using quad = __float128;

// Terms this small cannot move a double-precision p-value: rows and cells
// below it are left out.  Rows along x and cells along a row are log-concave,
// so once below it and falling they stay below.
const quad kNegligible = static_cast<quad>(1e-60);

quad log_factorial(int64_t k) { return lgammaq(static_cast<quad>(k) + 1); }

}  // namespace

double quad_p(const Sextet &s) {
  const Margins m = margins_of(s);
  if (m.empty()) return 1.0;
  const int64_t N1 = m.n1, nAA = m.nAA, nAB = m.nAB, nBB = m.nBB;
  const quad C = log_factorial(nAA) + log_factorial(nAB) + log_factorial(nBB) +
                 log_factorial(N1) + log_factorial(m.n2) - log_factorial(m.n);

  // Sum of the central cells of row x, or -1 when the row has none.
  auto row_sum = [&](int64_t x, quad &peak) -> quad {
    const int64_t mr = N1 - x;
    const int64_t y_min = std::max({int64_t{0}, mr - nBB, m.lo + 1 - 2 * x});
    const int64_t y_max = std::min({nAB, mr, m.hi - 1 - 2 * x});
    if (x < 0 || x > nAA || y_min > y_max) return -1;
    const int64_t y0 = std::clamp((mr + 1) * (nAB + 1) / (nAB + nBB + 2), y_min, y_max);
    peak = expq(C - log_factorial(x) - log_factorial(nAA - x) - log_factorial(y0) -
                log_factorial(nAB - y0) - log_factorial(mr - y0) -
                log_factorial(nBB - mr + y0));
    quad sum = peak, P = peak;
    for (int64_t y = y0; y < y_max && P > kNegligible; ++y) {
      const int64_t z = mr - y;
      P = P * static_cast<quad>((nAB - y) * z) / static_cast<quad>((y + 1) * (nBB - z + 1));
      sum += P;
    }
    P = peak;
    for (int64_t y = y0; y > y_min && P > kNegligible; --y) {
      const int64_t z = mr - y;
      P = P * static_cast<quad>(y * (nBB - z)) / static_cast<quad>((nAB - y + 1) * (z + 1));
      sum += P;
    }
    return sum;
  };

  // Rows outwards from the most probable group-1 AA count.  A row with no
  // central cell ends a direction only once rows have been seen, since the
  // rows with central cells form one interval.
  const int64_t x_mode = (N1 + 1) * (nAA + 1) / (m.n + 2);
  quad total = 0;
  for (int direction : {+1, -1}) {
    quad previous_peak = 0;
    bool seen = false;
    const int64_t limit = direction > 0 ? std::min(nAA, N1) : 0;
    for (int64_t x = direction > 0 ? x_mode : x_mode - 1;
         direction > 0 ? x <= limit : x >= limit; x += direction) {
      quad peak = 0;
      const quad sum = row_sum(x, peak);
      if (sum < 0) {
        if (seen) break;
        continue;
      }
      seen = true;
      total += sum;
      if (peak < kNegligible && peak < previous_peak) break;
      previous_peak = peak;
    }
  }
  const quad p = 1 - total;
  return p < 0 ? 0.0 : static_cast<double>(p);
}

}  // namespace tesmora_test
