// Times the exact Hardy-Weinberg test against the allele test at the same
// sample sizes, in one run: each marker's six counts go to
// tesmora_allele_test, and its pooled counts (AA, AB, BB over both groups,
// the same N individuals) to tesmora_hwe_test.  Prints the median time per
// marker of each and the ratio, then the slowest markers a search finds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <map>
#include <string>
#include <vector>

#include "interleaved_runs.h"
#include "support/hwe_samples.h"
#include "support/marker_corpus.h"
#include "tesmora.h"

namespace {

using tesmora_test::CorpusSettings;
using tesmora_test::Sextet;

struct HweSet {
  std::string name;
  std::vector<Sextet> markers;  // empty for the Hardy-Weinberg test's own sets
  std::vector<int32_t> pooled;  // three counts a marker
  size_t size() const { return pooled.size() / 3; }
};

HweSet make_set(const std::string &name, const CorpusSettings &settings, size_t count, uint64_t seed) {
  HweSet set{name, tesmora_test::make_corpus(settings, count, seed), {}};
  for (const Sextet &m : set.markers) {
    set.pooled.push_back(m.g1AA + m.g2AA);
    set.pooled.push_back(m.g1AB + m.g2AB);
    set.pooled.push_back(m.g1BB + m.g2BB);
  }
  return set;
}

// The slowest kind of marker for the Hardy-Weinberg test, found by the
// search below: p between about 0.01 and 0.1, past the reach of the central
// mass, so that both tails are walked from near the mode.  The allele test gets each marker's people split into two
// groups by alternating individuals.
HweSet slowest_set(const std::string &name, int64_t n, size_t count, uint64_t seed) {
  std::mt19937_64 random(seed);
  HweSet set{name, {}, {}};
  for (size_t i = 0; i < count; ++i) {
    const double q = std::uniform_real_distribution<double>(0.05, 0.5)(random);
    const int64_t nA = std::llround(q * 2 * static_cast<double>(n)), nB = 2 * n - nA;
    const double mean = static_cast<double>(nA) * static_cast<double>(nB) / static_cast<double>(2 * n - 1);
    const double sd = std::sqrt(mean * (1.0 - mean / static_cast<double>(n)) / 2.0 + 1.0);
    const double z = std::uniform_real_distribution<double>(2.4, 3.8)(random) * (i % 2 ? 1 : -1);
    int64_t h = std::llround(mean + z * sd);
    if ((h ^ nA) & 1) ++h;
    const int32_t aa = static_cast<int32_t>((nA - h) / 2), ab = static_cast<int32_t>(h),
                  bb = static_cast<int32_t>((nB - h) / 2);
    set.pooled.insert(set.pooled.end(), {aa, ab, bb});
  }
  return set;
}

const std::vector<HweSet> &sets() {
  static const std::vector<HweSet> s = [] {
    std::vector<HweSet> v;
    v.push_back(make_set("N=1000", CorpusSettings{1000}, 400, 21));
    v.push_back(make_set("N=49999", CorpusSettings{49999}, 100, 22));
    v.push_back(make_set("N=500000", CorpusSettings{500000}, 40, 23));
    CorpusSettings inbred{49999};
    inbred.inbreeding = 0.95;  // far from equilibrium: p far below 1e-300
    v.push_back(make_set("N=49999 few heterozygotes", inbred, 100, 24));
    v.push_back(slowest_set("N=1000 p 0.01-0.1", 1000, 400, 25));
    v.push_back(slowest_set("N=49999 p 0.01-0.1", 49999, 100, 26));
    v.push_back(slowest_set("N=500000 p 0.01-0.1", 500000, 40, 27));
    return v;
  }();
  return s;
}

void report_per_marker(benchmark::State &state, size_t markers) {
  state.counters["per_marker_us"] = benchmark::Counter(
      static_cast<double>(markers) * 1e-6,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void allele(benchmark::State &state, const HweSet *set) {
  for (auto _ : state)
    for (const Sextet &m : set->markers)
      benchmark::DoNotOptimize(tesmora_allele_test(m.g1AA, m.g1AB, m.g1BB, m.g2AA, m.g2AB, m.g2BB));
  report_per_marker(state, set->size());
}

void hwe(benchmark::State &state, const HweSet *set, unsigned flags) {
  tesmora_result r;
  for (auto _ : state)
    for (size_t i = 0; i < set->pooled.size(); i += 3) {
      benchmark::DoNotOptimize(tesmora_hwe_test(&set->pooled[i], flags, &r));
      benchmark::DoNotOptimize(r);
    }
  report_per_marker(state, set->size());
}

// The best of five timings of eight calls, in microseconds a call.
template <typename Call>
double call_time(Call call) {
  double best = 1e300;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 8; ++i) call();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 8);
  }
  return best * 1e6;
}

// Times 3,000 markers of n people, with allele frequencies from 0 to 0.5 (a
// quarter under 0.02) and heterozygote counts within 4 standard deviations
// of the mean (every fifth within 200), and prints the median, the slowest
// and their ratio.
void search_slowest(int64_t n) {
  std::mt19937_64 random(9);
  std::vector<double> times;
  double slowest = 0;
  int32_t slowest_counts[3] = {0, 0, 0};
  tesmora_result r;
  for (int i = 0; i < 3000; ++i) {
    const tesmora_test::Genotypes3 g = tesmora_test::drawn_near_equilibrium(random, n, i);
    const int32_t c[3] = {static_cast<int32_t>(g.aa), static_cast<int32_t>(g.ab), static_cast<int32_t>(g.bb)};
    const double t = call_time([&] {
      tesmora_hwe_test(c, 0, &r);
      benchmark::DoNotOptimize(r);
    });
    times.push_back(t);
    if (t > slowest) {
      slowest = t;
      std::copy(c, c + 3, slowest_counts);
    }
  }
  std::sort(times.begin(), times.end());
  const double median = times[times.size() / 2];
  std::printf("%-12lld %10.3f %10.3f %8.2fx  %d/%d/%d\n", static_cast<long long>(n), median, slowest,
              slowest / median, slowest_counts[0], slowest_counts[1], slowest_counts[2]);
}

}  // namespace

int main(int argc, char **argv) {
  for (const HweSet &set : sets()) {
    if (!set.markers.empty())
      benchmark::RegisterBenchmark(("allele/" + set.name).c_str(), allele, &set)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("hwe/" + set.name).c_str(), hwe, &set, 0u)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("hwe_midp/" + set.name).c_str(), hwe, &set, TESMORA_MIDP)
        ->Unit(benchmark::kMicrosecond);
  }
  std::map<std::string, double> medians = tesmora_bench::run_interleaved(argc, argv);

  std::printf("\n%-28s %12s %12s %12s %10s\n", "marker set", "allele us", "hwe us", "midp us", "hwe/allele");
  for (const HweSet &set : sets()) {
    const double per = static_cast<double>(set.size());
    const double h = medians["hwe/" + set.name] / per;
    const double m = medians["hwe_midp/" + set.name] / per;
    if (set.markers.empty()) {
      std::printf("%-28s %12s %12.3f %12.3f %10s\n", set.name.c_str(), "-", h, m, "-");
      continue;
    }
    const double a = medians["allele/" + set.name] / per;
    std::printf("%-28s %12.3f %12.3f %12.3f %9.2fx\n", set.name.c_str(), a, h, m, h / a);
  }
  std::printf("\n%-12s %10s %10s %9s  %s\n", "N", "median us", "slowest", "ratio", "slowest marker");
  for (int64_t n : {1000, 49999, 500000, 2147483647}) search_slowest(n);
  return 0;
}
