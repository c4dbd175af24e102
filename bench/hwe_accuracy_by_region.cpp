// The Hardy-Weinberg test's worst relative error by region of the exact p,
// p and mid-p, against the quadruple-precision sum (tests/support/
// hwe_oracles.cpp), over markers at twelve sizes from 57 to 2^31 - 1: allele
// frequencies from 0 to 0.5 (a third under 0.05), heterozygote counts from
// the mean out to 8 standard deviations (a quarter out to 240) and, every
// seventh, 1.5 to 1.9 standard deviations out, where p = 1 - the central mass
// gives way to the tails.  Below 1e-300 the error is that of -log10 p,
// relative to max(1, -log10 p).
//
//   hwe_accuracy_by_region [SEED [MARKERS]]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "support/hwe_oracles.h"
#include "support/oracles.h"
#include "tesmora.h"

using tesmora_test::Genotypes3;

int main(int argc, char **argv) {
  const unsigned seed = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 1;
  const int count = argc > 2 ? std::atoi(argv[2]) : 3000;
  std::mt19937_64 random(seed);
  const char *names[4] = {"0.1 <= p <= 1", "1e-8 <= p < 0.1", "1e-300 <= p < 1e-8", "p < 1e-300 (-log10 p)"};
  double worst[4] = {0, 0, 0, 0};
  Genotypes3 at[4] = {};
  int markers[4] = {0, 0, 0, 0};
  const int64_t sizes[] = {57, 200, 1000, 4095, 4096, 8000, 20000, 49999, 500000, 5000000, 100000000, 2147483647};
  for (int i = 0; i < count; ++i) {
    const int64_t n = sizes[i % 12];
    const double q = std::uniform_real_distribution<double>(0.0, i % 3 == 0 ? 0.05 : 0.5)(random);
    const int64_t nA = std::llround(q * 2 * static_cast<double>(n)), nB = 2 * n - nA;
    const double share = static_cast<double>(nA) / static_cast<double>(2 * n);
    const double sd = 2 * std::sqrt(static_cast<double>(n)) * share * (1 - share) + 1;
    const double mean = static_cast<double>(nA) * static_cast<double>(nB) / static_cast<double>(2 * n - 1);
    double z = i % 7 == 0 ? std::uniform_real_distribution<double>(1.5, 1.9)(random)
                          : std::uniform_real_distribution<double>(0, 8)(random) * (i % 4 == 0 ? 30 : 1);
    if (i % 2) z = -z;
    int64_t h = std::clamp<int64_t>(std::llround(mean + z * sd), 0, nA);
    if ((h ^ nA) & 1) h += h > 0 ? -1 : 1;
    if (h > nA) h -= 2;
    const Genotypes3 g{(nA - h) / 2, h, (nB - h) / 2};
    const int32_t c[3] = {static_cast<int32_t>(g.aa), static_cast<int32_t>(g.ab), static_cast<int32_t>(g.bb)};
    for (unsigned flags : {0u, TESMORA_MIDP}) {
      const tesmora_test::QuadP exact = tesmora_test::quad_hwe_p(g, flags != 0);
      tesmora_result r;
      if (tesmora_hwe_test(c, flags, &r) != TESMORA_OK) return 1;
      const double log_exact = -exact.log10_p();
      const int region = log_exact <= 1 ? 0 : log_exact <= 8 ? 1 : log_exact <= 300 ? 2 : 3;
      const double error = region < 3 ? tesmora_test::relative_error(r.p, exact)
                                      : std::fabs(r.neg_log10_p - log_exact) / std::max(1.0, log_exact);
      ++markers[region];
      if (error > worst[region]) {
        worst[region] = error;
        at[region] = g;
      }
    }
  }
  std::printf("%-24s %8s %12s  %s\n", "exact p", "results", "worst error", "at (AA/AB/BB)");
  for (int k = 0; k < 4; ++k)
    std::printf("%-24s %8d %12.3g  %lld/%lld/%lld\n", names[k], markers[k], worst[k], static_cast<long long>(at[k].aa),
                static_cast<long long>(at[k].ab), static_cast<long long>(at[k].bb));
  return 0;
}
