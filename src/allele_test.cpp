// Exact allelic test on genotype counts, conditioned on the genotype margins.
//
// Null tables are cells (x, y): x AA and y AB individuals in group 1, the rest
// of group 1 being BB.  Tables strictly less extreme than the observed one
// have a group-1 allele-A count X' = 2x + y inside the central range
// lo+1 .. hi-1; the p-value is one minus their probability.
#include <float.h>
#include <math.h>
#include <stdint.h>

#include "log_factorial.h"
#include "tesmora.h"

namespace {

constexpr const char *kTestName =
    "approximatePearsonAllelicExactTestOnGenotypicData";

int64_t max64(int64_t a, int64_t b) { return a > b ? a : b; }
int64_t min64(int64_t a, int64_t b) { return a < b ? a : b; }

// Exact integer floor and ceiling of a / 2.
int64_t floor_half(int64_t a) { return a >= 0 ? a / 2 : -((1 - a) / 2); }
int64_t ceil_half(int64_t a) { return -floor_half(-a); }

}  // namespace

extern "C" double approximatePearsonAllelicExactTestOnGenotypicData(
    int32_t group1AA, int32_t group1AB, int32_t group1BB, int32_t group2AA,
    int32_t group2AB, int32_t group2BB) {
  // Negative counts have no meaning and would index below the table.
  if (group1AA < 0 || group1AB < 0 || group1BB < 0 || group2AA < 0 ||
      group2AB < 0 || group2BB < 0)
    return -1.0;

  // Sums of six 32-bit counts fit in 64 bits; the products that place the
  // bounds need up to 68 bits, hence the 128-bit forms below.
  const int64_t n1 = int64_t{group1AA} + group1AB + group1BB;
  const int64_t n2 = int64_t{group2AA} + group2AB + group2BB;
  const int64_t n = n1 + n2;
  if (n == 0) return 1.0;  // no individuals: nothing can differ
  const int64_t nAA = int64_t{group1AA} + group2AA;
  const int64_t nAB = int64_t{group1AB} + group2AB;
  const int64_t nBB = int64_t{group1BB} + group2BB;
  const int64_t nA = 2 * nAA + nAB;
  const int64_t x_obs = 2 * int64_t{group1AA} + group1AB;

  // With E = N1*nA/N, the central range runs from floor(E - |X - E|) + 1 to
  // ceil(E + |X - E|) - 1.  The quotients are taken in single precision, as
  // the established form of this test does; operands are exact integers up
  // to the conversion to float.
  const __int128 two_n1_nA = static_cast<__int128>(2 * n1) * nA;
  const __int128 two_n_x = static_cast<__int128>(2 * n) * x_obs;
  const __int128 h = two_n_x > two_n1_nA ? two_n_x - two_n1_nA
                                         : two_n1_nA - two_n_x;
  const float two_n_f = static_cast<float>(2 * n);
  const float q_lo = static_cast<float>(two_n1_nA - h) / two_n_f;
  const float q_hi = static_cast<float>(two_n1_nA + h) / two_n_f;
  const int64_t lo = static_cast<int64_t>(floor(static_cast<double>(q_lo)));
  const int64_t hi = static_cast<int64_t>(ceil(static_cast<double>(q_hi)));
  if (lo + 1 > hi - 1) return 1.0;  // nothing is less extreme

  const double *lf = tesmora::log_factorial_table(n, kTestName);
  if (lf == nullptr) return -1.0;

  const double c = lf[nAA] + lf[nAB] + lf[nBB] + lf[n1] + lf[n2] - lf[n];

  // Rows x whose cell range is not empty form one interval: each bound on y
  // is linear in x, so the rows where every lower bound meets every upper
  // bound are cut out by these eight half-lines.
  const int64_t x_first = max64(max64(0, nAA - n2),
                                max64(ceil_half(lo + 1 - nAB), lo + 1 - n1));
  const int64_t x_last = min64(min64(nAA, n1),
                               min64(floor_half(hi - 1), hi - 1 - n1 + nBB));

  double sum = 0.0;
  for (int64_t x = x_first; x <= x_last; ++x) {
    const int64_t m = n1 - x;  // group-1 individuals that are AB or BB
    const int64_t y_min = max64(max64(0, m - nBB), lo + 1 - 2 * x);
    const int64_t y_max = min64(min64(nAB, m), hi - 1 - 2 * x);
    auto cell = [&](int64_t y) {
      const int64_t z = m - y;
      return exp(c - lf[x] - lf[y] - lf[z] - lf[nAA - x] - lf[nAB - y] -
                 lf[nBB - z]);
    };

    int64_t y = y_min;
    double p = cell(y);
    if (p >= DBL_MIN) {
      sum += p;
      for (int64_t z = m - y; y < y_max; ++y, --z) {
        p *= static_cast<double>((nAB - y) * z) /
             static_cast<double>((y + 1) * (nBB - z + 1));
        sum += p;
      }
      continue;
    }

    // The first cell underflowed, but the row's mass may lie further in:
    // start at the row's mode (a hypergeometric in y, so unimodal) and walk
    // out both ways.
    int64_t mode = (m + 1) * (nAB + 1) / (nAB + nBB + 2);
    mode = min64(max64(mode, y_min), y_max);
    const double p_mode = cell(mode);
    sum += p_mode;
    p = p_mode;
    for (y = mode; y < y_max; ++y) {
      const int64_t z = m - y;
      p *= static_cast<double>((nAB - y) * z) /
           static_cast<double>((y + 1) * (nBB - z + 1));
      sum += p;
    }
    p = p_mode;
    for (y = mode; y > y_min; --y) {
      const int64_t z = m - y;
      p *= static_cast<double>(y * (nBB - z)) /
           static_cast<double>((nAB - y + 1) * (z + 1));
      sum += p;
    }
  }

  const double p_value = 1.0 - sum;
  if (p_value < 1.0) return p_value > 0.0 ? p_value : 0.0;
  return 1.0;  // also when the sum is not a number
}
