// Drawn strata for the stratified test's benchmarks: genotype counts under
// Hardy-Weinberg proportions at a group's allele frequency, a haploid
// stratum's allele counts by a binomial.
#ifndef TESMORA_BENCH_STRATA_MARKERS_H
#define TESMORA_BENCH_STRATA_MARKERS_H

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "tesmora.h"

struct StrataMarker {
  std::vector<tesmora_stratum> strata;
  int32_t pooled[6];
};

inline void draw_genotypes(std::mt19937_64 &rng, int n, double q, int32_t *out) {
  const double paa = q * q, pab = 2 * q * (1 - q);
  out[0] = std::binomial_distribution<int32_t>(n, paa)(rng);
  out[1] = std::binomial_distribution<int32_t>(n - out[0], std::min(1.0, pab / (1 - paa)))(rng);
  out[2] = n - out[0] - out[1];
}

// A stratum of n1 people at allele frequency q1 and n2 at q2.
inline tesmora_stratum draw_stratum(std::mt19937_64 &rng, int n1, int n2, double q1, double q2, bool haploid) {
  tesmora_stratum st{{0, 0, 0, 0, 0, 0}, 2};
  if (haploid) {
    st.ploidy = 1;
    st.counts[0] = std::binomial_distribution<int32_t>(n1, q1)(rng);
    st.counts[2] = n1 - st.counts[0];
    st.counts[3] = std::binomial_distribution<int32_t>(n2, q2)(rng);
    st.counts[5] = n2 - st.counts[3];
  } else {
    draw_genotypes(rng, n1, q1, st.counts);
    draw_genotypes(rng, n2, q2, st.counts + 3);
  }
  return st;
}

#endif
