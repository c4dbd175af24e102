// The cost of the stratified test's far tails (p beyond the windows held
// in units of each stratum's mode, about 1e-420): markers of such p in four
// sets, timed beside tesmora_allele_test at the pooled size, marker by
// marker in one run (each call the least of three); and, near the switch
// (p from 1e-300 to 1e-420, which both serve), the windows' call against the
// tilted sums on the same markers.  Prints per set the median and slowest
// time, the range of -log10 p and the markers refused.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "margins.h"
#include "strata_far_tail.h"
#include "strata_markers.h"
#include "tesmora.h"

namespace {

// `strata` strata of `size` people (the first haploid when x_with_males),
// group 1's allele frequency q + effect, group 2's q.
StrataMarker make_marker(std::mt19937_64 &rng, int strata, int size, bool x_with_males, double q, double effect) {
  StrataMarker m{{}, {0, 0, 0, 0, 0, 0}};
  for (int s = 0; s < strata; ++s) {
    const int n1 = size / 2, n2 = size - n1;
    const double q1 = std::clamp(q + effect, 0.001, 0.999);
    m.strata.push_back(draw_stratum(rng, n1, n2, q1, q, x_with_males && s == 0));
  }
  const int total = strata * size;
  draw_genotypes(rng, total / 2, std::clamp(q + effect, 0.001, 0.999), m.pooled);
  draw_genotypes(rng, total - total / 2, q, m.pooled + 3);
  return m;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

tesmora_strata_workspace *workspace() {
  static std::unique_ptr<tesmora_strata_workspace> held(new tesmora_strata_workspace);
  return held.get();
}

// The tilted sums alone, on the library's canonical order of the strata.
int tilted(std::vector<tesmora_stratum> strata, double &neg_log10) {
  std::sort(strata.begin(), strata.end(), [](const tesmora_stratum &a, const tesmora_stratum &b) {
    if (a.ploidy != b.ploidy) return a.ploidy < b.ploidy;
    return std::lexicographical_compare(a.counts, a.counts + 6, b.counts, b.counts + 6);
  });
  tesmora::Margins margins[TESMORA_STRATA_MAX];
  unsigned char haploid[TESMORA_STRATA_MAX];
  long double twice_centre = 0;
  int64_t y = 0;
  int count = 0;
  for (const tesmora_stratum &s : strata) {
    const int32_t *c = s.counts;
    tesmora::Margins &m = margins[count];
    m = tesmora::margins_of_counts(c);
    haploid[count] = s.ploidy == 1;
    const int64_t na = s.ploidy == 2 ? 2 * m.nAA + m.nAB : m.nAA;
    twice_centre +=
        2.0L * static_cast<long double>(m.n1) * static_cast<long double>(na) / static_cast<long double>(m.n);
    y += s.ploidy == 2 ? 2 * int64_t{c[0]} + c[1] : c[0];
    ++count;
  }
  // Far from a tie the centre in long double places the tails as exactly.
  const int64_t floor_2c = static_cast<int64_t>(floorl(twice_centre));
  const tesmora::FarTailQuery q = {margins, haploid,  count, std::max(y, floor_2c + 1 - y), std::min(y, floor_2c - y),
                                   y,       floor_2c, false};
  tesmora::ScaledValue p = {0.0, 0};
  const int status =
      tesmora::far_tail_p(q, 0, workspace()->cells, sizeof workspace()->cells / sizeof(double), HUGE_VAL, p);
  int e;
  const double f = std::frexp(p.mantissa, &e);
  neg_log10 = -(std::log(f) + static_cast<double>(p.exponent + e) * std::log(2.0)) / std::log(10.0);
  return status;
}

// Markers of -log10 p in [from, to), drawn with effects in [low, high).
std::vector<StrataMarker> far_markers(uint64_t seed, int wanted, int strata, int size, bool x, double low, double high,
                                double from, double to) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<StrataMarker> out;
  for (int tries = 0; tries < 200 * wanted && static_cast<int>(out.size()) < wanted; ++tries) {
    StrataMarker m = make_marker(rng, strata, size, x, 0.1 + 0.3 * u(rng), low + (high - low) * u(rng));
    double l = 0;
    if (tilted(m.strata, l) != TESMORA_OK || l < from || l >= to) continue;
    out.push_back(m);
  }
  return out;
}

void run_far(const char *name, const std::vector<StrataMarker> &markers) {
  std::vector<double> strat, plain;
  double slowest = 0, least_l = HUGE_VAL, most_l = 0;
  int refused = 0;
  for (const StrataMarker &m : markers) {
    const TimedPair t = time_pair(m, workspace());
    const double ts = t.stratified, tp = t.pooled;
    if (t.status != TESMORA_OK) {
      ++refused;
      continue;
    }
    strat.push_back(ts);
    plain.push_back(tp);
    slowest = std::max(slowest, ts);
    least_l = std::min(least_l, t.result.neg_log10_p);
    most_l = std::max(most_l, t.result.neg_log10_p);
  }
  std::printf(
      "%-44s %4zu markers, -log10 p %.0f..%.0f: median %9.1f us (%6.0fx the allele test at pooled N), "
      "slowest %9.1f us, refused %d\n",
      name, strat.size(), least_l, most_l, median(strat) * 1e6, median(strat) / median(plain), slowest * 1e6, refused);
}

void run_switch(const char *name, const std::vector<StrataMarker> &markers) {
  std::vector<double> windows, tilt;
  for (const StrataMarker &m : markers) {
    tesmora_result r{0, 0};
    int status = 0;
    const double tw = seconds_of([&] {
      status = tesmora_strata_test(m.strata.data(), static_cast<int32_t>(m.strata.size()), 0, workspace(), &r);
    });
    double l = 0;
    int tilted_status = 0;
    const double tt = seconds_of([&] { tilted_status = tilted(m.strata, l); });
    if (status != TESMORA_OK || tilted_status != TESMORA_OK) continue;
    windows.push_back(tw);
    tilt.push_back(tt);
  }
  std::printf("%-44s %4zu markers: windows median %9.1f us, tilted sums median %9.1f us (%.2fx)\n", name,
              windows.size(), median(windows) * 1e6, median(tilt) * 1e6, median(tilt) / median(windows));
}

}  // namespace

int main(int argc, char **argv) {
  const int wanted = argc > 1 ? std::atoi(argv[1]) : 20;
  std::printf("markers per set %d; times: least of three calls, interleaved\n", wanted);
  run_far("X with males 2 x 250,000, p < 1e-430", far_markers(1, wanted, 2, 250000, true, 0.035, 0.1, 430, 1e9));
  run_far("8 strata x 60,000, p < 1e-430", far_markers(2, wanted, 8, 60000, false, 0.03, 0.12, 430, 1e9));
  run_far("3 strata x 20,000, p < 1e-430", far_markers(3, wanted, 3, 20000, false, 0.1, 0.45, 430, 1e9));
  // A stratum of 2^31 - 2 people at its support's end, small ones beside.
  std::vector<StrataMarker> edge;
  for (int k = 0; k < wanted; ++k) {
    const int32_t half = 1073741823;
    StrataMarker m{{{{half - k, 0, k, 3 * k, 0, half - 3 * k}, 1}, {{20 + k, 10, 0, 0, 10, 20 + k}, 2}}, {0, 0, 0, 0, 0, 0}};
    m.pooled[0] = half - k;
    m.pooled[2] = k;
    m.pooled[3] = 3 * k;
    m.pooled[5] = half - 3 * k;
    edge.push_back(m);
  }
  run_far("a stratum of 2^31 - 2 at its end, with one small", edge);
  run_switch("X with males 2 x 250,000, p 1e-300..1e-420",
             far_markers(4, wanted, 2, 250000, true, 0.026, 0.036, 300, 420));
  run_switch("8 strata x 60,000, p 1e-300..1e-420", far_markers(5, wanted, 8, 60000, false, 0.03, 0.12, 300, 420));
  return 0;
}
