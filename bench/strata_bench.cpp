// Times the stratified test against tesmora_allele_test at the pooled sample
// size, interleaved marker by marker in one run: chromosome X with males
// (a haploid stratum of 250,000 males beside a diploid one of 250,000
// females) against 500,000 diploid people, and eight ancestry strata of
// 60,000 against 480,000.  Each call's time is the least of three; prints
// the median per marker of each test, their ratio, and the slowest markers
// found, over typical markers and a search of hard ones (strong effects,
// common alleles, unbalanced groups).  With "scaling" after the marker
// count, the growth of the time in N and in the number of strata.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "strata_markers.h"
#include "tesmora.h"

namespace {

// A marker of `strata` strata of `size` people each (the first haploid when
// `x_with_males`), allele frequencies drawn per stratum about q, group 1
// shifted by `effect`.
StrataMarker make_marker(std::mt19937_64 &rng, int strata, int size, bool x_with_males, double q, double effect,
                          double case_share) {
  StrataMarker m{{}, {0, 0, 0, 0, 0, 0}};
  std::normal_distribution<double> drift(0.0, 0.03);
  for (int s = 0; s < strata; ++s) {
    const double qs = std::clamp(q + (strata > 2 ? drift(rng) : 0.0), 0.005, 0.995);
    const int n1 = static_cast<int>(std::lround(size * case_share)), n2 = size - n1;
    const double q1 = std::clamp(qs + effect, 0.001, 0.999);
    m.strata.push_back(draw_stratum(rng, n1, n2, q1, qs, x_with_males && s == 0));
  }
  // The unstratified test at the pooled size: the same frequencies, all diploid.
  const int total = strata * size;
  const int n1 = static_cast<int>(std::lround(total * case_share));
  draw_genotypes(rng, n1, std::clamp(q + effect, 0.001, 0.999), m.pooled);
  draw_genotypes(rng, total - n1, q, m.pooled + 3);
  return m;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

void run_set(const char *name, int strata, int size, bool x_with_males, int markers, bool hard, uint64_t seed) {
  std::mt19937_64 rng(seed);
  const std::unique_ptr<tesmora_strata_workspace> workspace(new tesmora_strata_workspace);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> strat, plain;
  double slowest = 0.0, slowest_p = 1.0;
  int refused = 0;
  for (int i = 0; i < markers; ++i) {
    const double q = hard ? 0.05 + 0.45 * u(rng) : 0.01 + 0.49 * u(rng);
    // Typical: 10 % with a small effect.  Hard: effects up to p near 1e-280.
    const double effect = hard ? 0.004 * std::floor(u(rng) * 8) : (u(rng) < 0.1 ? 0.01 * u(rng) : 0.0);
    const double share = hard ? 0.1 + 0.8 * u(rng) : 0.5;
    const StrataMarker m = make_marker(rng, strata, size, x_with_males, q, effect, share);
    const TimedPair t = time_pair(m, workspace.get());
    const double ts = t.stratified, tp = t.pooled;
    if (t.status != TESMORA_OK) {
      ++refused;
      continue;
    }
    strat.push_back(ts);
    plain.push_back(tp);
    if (ts > slowest) {
      slowest = ts;
      slowest_p = t.result.neg_log10_p;
    }
  }
  const double ms = median(strat), mp = median(plain);
  std::printf("%-34s %6zu  strata median %9.1f us  allele test median %7.2f us  ratio %7.1f  "
              "slowest %9.1f us (%.1f x its median, -log10 p %.1f)  refused %d\n",
              name, strat.size(), ms * 1e6, mp * 1e6, ms / mp, slowest * 1e6, slowest / ms, slowest_p, refused);
}

}  // namespace

int main(int argc, char **argv) {
  const int markers = argc > 1 ? std::atoi(argv[1]) : 200;
  std::printf("markers per set %d; times: least of three calls, interleaved\n", markers);
  if (argc > 2 && std::string(argv[2]) == "scaling") {
    // The growth of the work in N and in S.
    run_set("X with males 2 x 62,500", 2, 62500, true, markers, false, 5);
    run_set("X with males 2 x 250,000", 2, 250000, true, markers, false, 1);
    run_set("X with males 2 x 1,000,000", 2, 1000000, true, markers, false, 6);
    run_set("2 strata x 60,000", 2, 60000, false, markers, false, 7);
    run_set("4 strata x 60,000", 4, 60000, false, markers, false, 8);
    run_set("8 strata x 60,000", 8, 60000, false, markers, false, 3);
    run_set("16 strata x 60,000", 16, 60000, false, markers, false, 9);
    return 0;
  }
  run_set("X with males 2 x 250,000", 2, 250000, true, markers, false, 1);
  run_set("X with males 2 x 250,000, hard", 2, 250000, true, markers, true, 2);
  run_set("8 strata x 60,000", 8, 60000, false, markers, false, 3);
  run_set("8 strata x 60,000, hard", 8, 60000, false, markers, true, 4);
  return 0;
}
