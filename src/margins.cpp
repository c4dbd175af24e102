// Exact ratios between tables with the same margins.
#include "margins.h"

namespace tesmora {
namespace {

// Group-1 and group-2 genotype counts of one table, with the exchanges that
// lead towards another.
struct Walker {
  int64_t c[3], d[3];  // group 1 and group 2: AA, AB, BB
  int64_t delta[3];    // group-1 changes still to make

  Walker(const Margins &m, int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
    const int64_t z1 = m.n1 - x1 - y1, z2 = m.n1 - x2 - y2;
    c[0] = x1, c[1] = y1, c[2] = z1;
    d[0] = m.nAA - x1, d[1] = m.nAB - y1, d[2] = m.nBB - z1;
    delta[0] = x2 - x1, delta[1] = y2 - y1, delta[2] = z2 - z1;
  }

  // One group-1 individual from the genotype most in excess to the one most
  // in deficit; false once the target is reached.
  bool step(double &ratio) {
    int from = 0, to = 0;
    for (int k = 1; k < 3; ++k) {
      if (delta[k] < delta[from]) from = k;
      if (delta[k] > delta[to]) to = k;
    }
    if (delta[from] >= 0) return false;
    ratio = static_cast<double>(c[from] * d[to]) / static_cast<double>((c[to] + 1) * (d[from] + 1));
    --c[from], ++c[to], --d[to], ++d[from];
    ++delta[from], --delta[to];
    return true;
  }
};

}  // namespace

double step_ratio(const Margins &m, int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
  Walker w(m, x1, y1, x2, y2);
  double product = 1.0, ratio;
  while (w.step(ratio)) product *= ratio;
  return product;
}

}  // namespace tesmora
