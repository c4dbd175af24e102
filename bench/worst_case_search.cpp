// Searches for the slowest inputs at each sample size and prints their time
// against the median of the GWAS-like set of that size: random markers over
// the whole range of allele frequencies, group splits, genotype departures
// and effects, markers moved until p sits at chosen values (1/64 and 1/16,
// where a sum that tries one minus the central mass before the tails is at
// its slowest, 1e-8, 1e-300, and far below), strongly separated markers
// (most of group 1's BB made AA and of group 2's AA made BB, where a normal
// curve misplaces a tail's rows by millions), the
// edges of the margins (a homozygote or the heterozygotes nearly absent, a
// group of one), and six strongly separated markers at nearby sizes.  Sizes beyond
// 1,000,000 search fewer markers per family, down to a tenth.  Each time is the least of a few timings; the slowest few
// inputs found, and the median's set, are then timed again more often,
// so that a call slowed by the machine is not taken for a slow input.
//   worst_case_search [markers per family [sample sizes...]]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/library_calls.h"
#include "support/marker_corpus.h"

namespace {

using tesmora_test::Sextet;

constexpr int kSearchCalls = 5;
constexpr int kConfirmCalls = 25;
constexpr size_t kConfirmed = 8;  // the slowest inputs of the search timed again

double seconds_per_call(const Sextet &s, int calls) {
  double best = HUGE_VAL;
  // Eight calls a timing, so that the clock's steps (tens of nanoseconds)
  // do not round the fastest inputs.
  constexpr int kCallsPerTiming = 8;
  for (int r = 0; r < calls; ++r) {
    const auto start = std::chrono::steady_clock::now();
    for (int c = 0; c < kCallsPerTiming; ++c) {
      volatile double p = tesmora_test::unlimited_p_value(s);
      (void)p;
    }
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best / kCallsPerTiming;
}

// Moves group-1 individuals from BB to AA (or back) until p crosses
// `target`, by bisection on how many move.
Sextet with_p_near(Sextet s, double target) {
  const int32_t room_up = s.g1BB, room_down = s.g1AA;
  auto moved = [&](int32_t k) {  // k < 0 moves AA to BB
    Sextet t = s;
    t.g1AA += k;
    t.g1BB -= k;
    return t;
  };
  int32_t lo = 0, hi = tesmora_test::unlimited_p_value(moved(room_up)) < target ? room_up : -room_down;
  if (tesmora_test::unlimited_p_value(moved(hi)) >= target) return s;
  while (std::abs(hi - lo) > 1) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (tesmora_test::unlimited_p_value(moved(mid)) < target)
      hi = mid;
    else
      lo = mid;
  }
  return moved(hi);
}

struct Slowest {
  double seconds = 0.0;
  Sextet marker{};
  std::string family;
};

}  // namespace

int main(int argc, char **argv) {
  const size_t per_family = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 60;
  std::vector<int> worst_case_sizes = {50,    100,   150,    199,     500,     1000,     1023,      1024,
                                       5000,  49999, 500000, 1000000, 3174770, 10000000, 100000000, 2147483647};
  if (argc > 2) {
    worst_case_sizes.clear();
    for (int i = 2; i < argc; ++i) worst_case_sizes.push_back(std::atoi(argv[i]));
  }
  std::printf("%-9s %10s %10s %7s  %-22s %s\n", "N", "median us", "slowest us", "ratio", "family",
              "slowest marker");
  // Strongly separated markers, whose tails lie far from where a normal
  // curve puts them, each searched at the sizes within a factor 1.5 of its own.
  const Sextet separated_markers[] = {{100238, 392538, 1, 24000, 2822, 480401},
                               {218168, 2508618, 19227, 34230, 78049, 236478},
                               {9, 5124117, 15, 124710, 6, 4368476},
                               {31251416, 132856827, 13023407, 44408206, 20357758, 3355177},
                               {81165345, 633132092, 193805937, 891257606, 162704931, 319},
                               {114954117, 4, 850957422, 88912217, 1086765523, 436}};
  for (const int n : worst_case_sizes) {
    const size_t family_size =
        n <= 1000000 ? per_family : std::max<size_t>(per_family / 10, per_family * 1000000 / static_cast<size_t>(n));
    const std::vector<Sextet> gwas_set = tesmora_test::make_corpus(tesmora_test::CorpusSettings{n}, 200, 11);

    std::mt19937_64 rng(20 + static_cast<uint64_t>(n));
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<Slowest> slowest_found;  // the kConfirmed slowest, slowest first
    auto consider = [&](const Sextet &s, const char *family) {
      const double t = seconds_per_call(s, kSearchCalls);
      if (slowest_found.size() == kConfirmed && t <= slowest_found.back().seconds) return;
      if (slowest_found.size() == kConfirmed) slowest_found.pop_back();
      slowest_found.push_back({t, s, family});
      std::sort(slowest_found.begin(), slowest_found.end(),
                [](const Slowest &a, const Slowest &b) { return a.seconds > b.seconds; });
    };
    auto random_marker = [&](double effect) {
      tesmora_test::CorpusSettings c{n};
      c.min_maf = c.max_maf = std::pow(10.0, -3 * unit(rng)) * 0.5;
      c.inbreeding = -0.8 + 1.8 * unit(rng);
      c.case_share = 0.03 + 0.94 * unit(rng);
      c.effect_share = 1.0;
      c.min_effect_size = c.effect_size = effect;
      return tesmora_test::make_corpus(c, 1, rng())[0];
    };
    for (size_t i = 0; i < family_size; ++i) {
      consider(random_marker(0.0), "random, no effect");
      consider(random_marker(0.3 * unit(rng) * unit(rng)), "random, any effect");
      const Sextet base = random_marker(0.0);
      for (const double target : {1.0 / 64, 1.0 / 16, 0.5, 1e-8})
        consider(with_p_near(base, target), "p near 1/64, 1/16, .5, 1e-8");
      consider(with_p_near(base, 1e-300), "p near 1e-300");
      // Far below the doubles: half of group 1's BB individuals made AA.
      Sextet far = base;
      far.g1AA += base.g1BB / 2;
      far.g1BB -= base.g1BB / 2;
      consider(far, "p far below 1e-300");
      Sextet separated = base;
      const int32_t to_aa = static_cast<int32_t>(base.g1BB * (0.5 + 0.5 * unit(rng)));
      const int32_t to_bb = static_cast<int32_t>(base.g2AA * unit(rng));
      separated.g1AA += to_aa, separated.g1BB -= to_aa;
      separated.g2AA -= to_bb, separated.g2BB += to_bb;
      consider(separated, "strongly separated");
    }
    for (const Sextet &s : separated_markers) {
      const double size = 0.0 + s.g1AA + s.g1AB + s.g1BB + s.g2AA + s.g2AB + s.g2BB;
      if (size <= 1.5 * n && size * 1.5 >= n) consider(s, "strongly separated, listed");
    }
    // Edges of the margins.
    const int32_t half = n / 2;
    const Sextet edges[] = {{1, 0, half - 1, 0, 0, n - half},
                            {0, 1, half - 1, 0, 0, n - half},
                            {0, half, 0, 1, n - half - 1, 0},
                            {half, 0, 0, 0, 0, n - half},
                            {1, 0, 0, n / 4, n / 2, n - 1 - n / 4 - n / 2},
                            {0, 0, 1, n / 4, n / 2, n - 1 - n / 4 - n / 2},
                            {half / 2, 0, half - half / 2, half / 2 + 1, 0, n - half - half / 2 - 1},
                            {n / 10, n / 100, half - n / 10 - n / 100, n / 10, n / 100,
                             n - half - n / 10 - n / 100}};
    for (const Sextet &s : edges) consider(s, "edges of the margins");
    std::vector<double> gwas;
    for (const Sextet &s : gwas_set) gwas.push_back(seconds_per_call(s, kConfirmCalls));
    std::nth_element(gwas.begin(), gwas.begin() + gwas.size() / 2, gwas.end());
    const double median = gwas[gwas.size() / 2];
    Slowest slowest;
    for (Slowest candidate : slowest_found) {
      candidate.seconds = seconds_per_call(candidate.marker, kConfirmCalls);
      if (candidate.seconds > slowest.seconds) slowest = candidate;
    }
    std::printf("%-9d %10.3f %10.3f %6.2fx  %-22s %s\n", n, median * 1e6, slowest.seconds * 1e6,
                slowest.seconds / median, slowest.family.c_str(), tesmora_test::show(slowest.marker).c_str());
  }
  return 0;
}
