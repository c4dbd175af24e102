// One group's genotype counts, and the random samples near Hardy-Weinberg
// equilibrium that the Hardy-Weinberg test's accuracy checks and its speed
// search draw alike.
#ifndef TESMORA_TESTS_HWE_SAMPLES_H
#define TESMORA_TESTS_HWE_SAMPLES_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

namespace tesmora_test {

// One group's genotype counts.
struct Genotypes3 {
  int64_t aa, ab, bb;
};

// n individuals with the heterozygote count drawn about its mean, within 4
// standard deviations and (every fifth draw, by `draw`) within 200, a
// quarter of them with a minor-allele frequency under 0.02.
inline Genotypes3 drawn_near_equilibrium(std::mt19937_64 &random, int64_t n, int draw) {
  const double q = std::uniform_real_distribution<double>(0.0, draw % 4 == 0 ? 0.02 : 0.5)(random);
  const int64_t nA = std::llround(q * 2 * static_cast<double>(n)), nB = 2 * n - nA;
  const double mean = static_cast<double>(nA) * static_cast<double>(nB) / static_cast<double>(2 * n - 1);
  const double z = std::uniform_real_distribution<double>(-4, 4)(random) * (draw % 5 == 0 ? 50 : 1);
  int64_t h = std::clamp<int64_t>(std::llround(mean + z * std::sqrt(mean / 2 + 1)), 0, nA);
  if ((h ^ nA) & 1) h += h > 0 ? -1 : 1;
  if (h > nA) h -= 2;
  return {(nA - h) / 2, h, (nB - h) / 2};
}

}  // namespace tesmora_test

#endif
