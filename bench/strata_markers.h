// Drawn strata for the stratified test's benchmarks: genotype counts under
// Hardy-Weinberg proportions at a group's allele frequency, a haploid
// stratum's allele counts by a binomial.
#ifndef TESMORA_BENCH_STRATA_MARKERS_H
#define TESMORA_BENCH_STRATA_MARKERS_H

#include <algorithm>
#include <chrono>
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

// A call's time in seconds, the least of three.
template <typename Call>
double seconds_of(const Call &call) {
  double best = 1e30;
  for (int r = 0; r < 3; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    call();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

// The stratified call on a marker and the plain test at its pooled size,
// timed one after the other; status and result are the stratified call's.
struct TimedPair {
  int status;
  tesmora_result result;
  double stratified, pooled;
};
inline TimedPair time_pair(const StrataMarker &m, tesmora_strata_workspace *workspace) {
  TimedPair t{0, {0, 0}, 0.0, 0.0};
  t.stratified = seconds_of([&] {
    t.status = tesmora_strata_test(m.strata.data(), static_cast<int32_t>(m.strata.size()), 0, workspace, &t.result);
  });
  volatile double sink = 0;
  t.pooled = seconds_of([&] {
    sink = tesmora_allele_test(m.pooled[0], m.pooled[1], m.pooled[2], m.pooled[3], m.pooled[4], m.pooled[5]);
  });
  (void)sink;
  return t;
}

#endif
