// Fixed-seed sets of markers resembling a genome-wide scan, shared by the
// accuracy tests and the benchmarks.
#ifndef TESMORA_TESTS_MARKER_CORPUS_H
#define TESMORA_TESTS_MARKER_CORPUS_H

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "central_range.h"

namespace tesmora_test {

struct CorpusSettings {
  int individuals;        // total over both groups
  double min_maf = 0.01;  // allele-A frequency drawn uniformly in [min, max]
  double max_maf = 0.5;
  double inbreeding = 0.0;     // F: 0 gives Hardy-Weinberg proportions, 1 no heterozygotes
  double effect_share = 0.1;   // markers whose group-1 frequency is shifted
  double effect_size = 0.02;   // the shift, up to this much
  double case_share = 0.5;     // group 1's share of the individuals
};

// Genotype counts of n individuals at allele frequency q and inbreeding F.
inline void draw_genotypes(std::mt19937_64 &rng, int n, double q, double f, int32_t &aa,
                           int32_t &ab, int32_t &bb) {
  q = std::clamp(q, 0.0, 1.0);
  const double p_aa = q * q + f * q * (1 - q);
  const double p_ab = std::clamp(2 * q * (1 - q) * (1 - f), 0.0, 1.0);
  aa = std::binomial_distribution<int32_t>(n, std::clamp(p_aa, 0.0, 1.0))(rng);
  const double rest = 1.0 - p_aa;
  ab = rest > 0 ? std::binomial_distribution<int32_t>(n - aa, std::clamp(p_ab / rest, 0.0, 1.0))(rng)
                : 0;
  bb = n - aa - ab;
}

inline std::vector<Sextet> make_corpus(const CorpusSettings &settings, size_t count, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<Sextet> markers;
  markers.reserve(count);
  const int n1 = static_cast<int>(settings.individuals * settings.case_share);
  const int n2 = settings.individuals - n1;
  while (markers.size() < count) {
    const double q = settings.min_maf + (settings.max_maf - settings.min_maf) * unit(rng);
    const double shift = unit(rng) < settings.effect_share ? settings.effect_size * unit(rng) : 0.0;
    Sextet s{};
    draw_genotypes(rng, n1, q + shift, settings.inbreeding, s.g1AA, s.g1AB, s.g1BB);
    draw_genotypes(rng, n2, q, settings.inbreeding, s.g2AA, s.g2AB, s.g2BB);
    markers.push_back(s);
  }
  return markers;
}

}  // namespace tesmora_test

#endif
