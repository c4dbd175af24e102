// Fixed-seed sets of markers resembling a genome-wide scan, shared by the
// accuracy tests and the benchmarks.
#ifndef TESMORA_TESTS_MARKER_CORPUS_H
#define TESMORA_TESTS_MARKER_CORPUS_H

#include <algorithm>
#include <cmath>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "central_range.h"

namespace tesmora_test {

struct CorpusSettings {
  int individuals;        // total over both groups
  double min_maf = 0.01;  // allele-A frequency drawn uniformly in [min, max]
  double max_maf = 0.5;
  double inbreeding = 0.0;     // F: 0 gives Hardy-Weinberg proportions, 1 no heterozygotes,
                               // below 0 a heterozygote excess
  double effect_share = 0.1;   // markers whose group-1 frequency is shifted
  double effect_size = 0.02;   // the shift, drawn uniformly in [min_effect_size, this]
  double case_share = 0.5;     // group 1's share of the individuals
  double min_effect_size = 0.0;
  int group_jitter = 0;        // each group's size moves by up to this much per marker
};

// Genotype counts of n individuals at allele frequency q and inbreeding F
// (below 0 a heterozygote excess).
// Beyond 2^28 draws libstdc++'s binomial sampler runs for minutes; there a
// normal draw, rounded and clamped, stands in for it.
inline int32_t binomial_draw(std::mt19937_64 &rng, int n, double p) {
  p = std::clamp(p, 0.0, 1.0);
  if (n <= (1 << 28)) return std::binomial_distribution<int32_t>(n, p)(rng);
  const double mean = n * p, sd = std::sqrt(n * p * (1 - p));
  const double x = std::round(mean + sd * std::normal_distribution<double>(0.0, 1.0)(rng));
  return static_cast<int32_t>(std::clamp(x, 0.0, static_cast<double>(n)));
}

inline void draw_genotypes(std::mt19937_64 &rng, int n, double q, double f, int32_t &aa,
                           int32_t &ab, int32_t &bb) {
  q = std::clamp(q, 0.0, 1.0);
  const double p_aa = q * q + f * q * (1 - q);
  const double p_ab = std::clamp(2 * q * (1 - q) * (1 - f), 0.0, 1.0);
  aa = binomial_draw(rng, n, p_aa);
  const double rest = 1.0 - p_aa;
  ab = rest > 0 ? binomial_draw(rng, n - aa, p_ab / rest) : 0;
  bb = n - aa - ab;
}

inline std::vector<Sextet> make_corpus(const CorpusSettings &settings, size_t count, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<Sextet> markers;
  markers.reserve(count);
  const int n1 = static_cast<int>(settings.individuals * settings.case_share);
  const int n2 = settings.individuals - n1;
  std::uniform_int_distribution<int> jitter(-settings.group_jitter, settings.group_jitter);
  while (markers.size() < count) {
    const double q = settings.min_maf + (settings.max_maf - settings.min_maf) * unit(rng);
    const double shift =
        unit(rng) < settings.effect_share
            ? settings.min_effect_size +
                  (settings.effect_size - settings.min_effect_size) * unit(rng)
            : 0.0;
    // Without jitter no draw is made, so the older sets keep their markers.
    const int size1 = settings.group_jitter > 0 ? std::max(0, n1 + jitter(rng)) : n1;
    const int size2 = settings.group_jitter > 0 ? std::max(0, n2 + jitter(rng)) : n2;
    Sextet s{};
    draw_genotypes(rng, size1, q + shift, settings.inbreeding, s.g1AA, s.g1AB, s.g1BB);
    draw_genotypes(rng, size2, q, settings.inbreeding, s.g2AA, s.g2AB, s.g2BB);
    markers.push_back(s);
  }
  return markers;
}

// A named set and what it is meant to cover.
struct NamedCorpus {
  std::string name;
  std::vector<Sextet> markers;
  double group1_share = 0.5;       // on average over the markers; below 0: varies
  double inbreeding = 0.0;         // F of the genotype draws
  bool reaches_below_1e300 = true;  // some marker has p < 1e-300
};

// Markers on which the exact and the single-precision bounds differ.
inline size_t markers_with_changed_bounds(const std::vector<Sextet> &markers) {
  return static_cast<size_t>(
      std::count_if(markers.begin(), markers.end(), single_precision_misplaces_a_bound));
}

// The accuracy corpora: p spread from 1 down to far below 1e-300 (strong
// effects on part of each set), N from 2 to 49,999, equal and unequal groups,
// heterozygote excess and deficit, few and no heterozygotes.  Every set at
// N >= 5,000 has markers below 1e-300.
inline std::vector<NamedCorpus> accuracy_corpora() {
  std::vector<NamedCorpus> sets;
  auto spread = [](int n, double effect) {
    CorpusSettings s{n};
    s.min_maf = 0.02;
    s.max_maf = 0.98;
    s.effect_share = 0.6;
    s.effect_size = effect;
    return s;
  };
  {
    std::vector<Sextet> tiny;
    std::mt19937_64 rng(11);
    for (int n = 2; n <= 60; ++n) {
      CorpusSettings s = spread(n, 0.9);
      s.case_share = std::uniform_real_distribution<double>(0.2, 0.8)(rng);
      s.inbreeding = std::array<double, 4>{-0.8, 0.0, 0.5, 1.0}[n % 4];
      const auto part = make_corpus(s, 6, 200 + static_cast<uint64_t>(n));
      tiny.insert(tiny.end(), part.begin(), part.end());
    }
    sets.push_back({"N 2-60 assorted", tiny, -1, 0.0, false});
  }
  const struct {
    int n;
    double effect;
    size_t count;
  } sizes[] = {{150, 0.9, 120}, {1000, 0.95, 100}, {5000, 0.45, 60}, {20000, 0.3, 40},
               {49999, 0.2, 30}};
  for (const auto &z : sizes) {
    const std::string n = std::to_string(z.n);
    const uint64_t seed = 3000 + static_cast<uint64_t>(z.n);
    // Below N = 5,000 only near-complete separation of the groups reaches
    // 1e-300 (the N = 1,000 sets reach 1e-200 to 1e-300), and with a group of
    // 100 at N = 1,000 no table is below 1/C(1000, 100), about 1e-140.
    const bool deep = z.n >= 5000;
    sets.push_back({"N " + n, make_corpus(spread(z.n, z.effect), z.count, seed), 0.5, 0.0, deep});
    // Smaller groups and fewer heterozygotes need stronger effects to reach
    // as far.
    const double stronger = std::min(0.95, 2 * z.effect);
    for (double share : {0.1, 0.9}) {
      CorpusSettings s = spread(z.n, stronger);
      s.case_share = share;
      sets.push_back({"N " + n + " group 1 share " + std::to_string(share).substr(0, 3),
                      make_corpus(s, z.count / 2, seed + (share < 0.5 ? 1 : 9)),
                      share, 0.0, deep});
    }
    const struct {
      double f;
      const char *what;
      uint64_t seed;
    } departures[] = {{-0.6, "heterozygote excess F=-0.6", 40},
                      {0.5, "heterozygote deficit F=0.5", 150},
                      {0.95, "few heterozygotes F=0.95", 195},
                      {1.0, "no heterozygotes F=1", 200}};
    for (const auto &d : departures) {
      CorpusSettings s = spread(z.n, stronger);
      s.inbreeding = d.f;
      sets.push_back({"N " + n + " " + d.what, make_corpus(s, z.count / 2, seed + d.seed), 0.5,
                      d.f, deep});
    }
  }
  {
    // Unequal groups of 9,500-10,500 each, where single-precision bounds
    // fall on the wrong side of the observed table most often.
    CorpusSettings s = spread(20000, 0.3);
    s.group_jitter = 500;
    sets.push_back({"N ~20000 groups 9500-10500", make_corpus(s, 60, 4242), 0.5, 0.0, true});
  }
  return sets;
}

// Sets beyond the log-factorial table, at N = 100,000, 500,000 and
// 1,000,000: GWAS-like (minor-allele frequency 0.01-0.5, a tenth with a small
// effect), significant (every marker with an effect large enough to reach
// 1e-8 to far below 1e-300), unequal groups (a fifth in group 1),
// heterozygote excess (F = -0.5) and deficit (F = 0.5).  The quad oracle
// takes about a second per marker at N = 1,000,000, so the sets are small,
// and `per_set` (the markers of a set at N = 100,000, fewer beyond) sizes
// them for slower builds.
inline std::vector<NamedCorpus> large_sample_corpora(size_t per_set) {
  std::vector<NamedCorpus> sets;
  for (const int n : {100000, 500000, 1000000}) {
    const std::string name = "N " + std::to_string(n);
    const uint64_t seed = 7000 + static_cast<uint64_t>(n / 1000);
    const size_t count = std::max<size_t>(2, per_set * 100000 / static_cast<size_t>(n) + 2);
    sets.push_back({name + " GWAS-like", make_corpus(CorpusSettings{n}, count, seed), 0.5, 0.0,
                    false});
    // Effects of 0.004-0.12 at N = 100,000 put p between about 1e-4 and far
    // below 1e-300; larger samples reach as far with smaller ones.
    const double scale = std::sqrt(100000.0 / n);
    CorpusSettings significant{n};
    significant.min_maf = 0.05;
    significant.effect_share = 1.0;
    significant.min_effect_size = 0.004 * scale;
    significant.effect_size = 0.12 * scale;
    sets.push_back({name + " significant", make_corpus(significant, count, seed + 1), 0.5, 0.0,
                    true});
    CorpusSettings unequal = significant;
    unequal.case_share = 0.2;
    unequal.effect_share = 0.6;
    sets.push_back({name + " group 1 share 0.2", make_corpus(unequal, count, seed + 2), 0.2, 0.0,
                    true});
    for (const double f : {-0.5, 0.5}) {
      CorpusSettings departure = significant;
      departure.inbreeding = f;
      departure.min_maf = 0.02;
      departure.max_maf = 0.98;
      departure.effect_share = 0.6;
      sets.push_back({name + (f < 0 ? " heterozygote excess F=-0.5" : " heterozygote deficit F=0.5"),
                      make_corpus(departure, count, seed + (f < 0 ? 3 : 4)), 0.5, f, true});
    }
  }
  return sets;
}

// Markers moved until their p-value sits just on either side of each of
// `targets` (by the library's own p, `p_of`): 1/64 and 1/16, where a sum
// that tries one minus the central mass before the tails changes form, and
// 1/2, 1e-8 and 1e-300.  Each starts as a random marker of n individuals
// (minor-allele frequency 0.02-0.5, group 1 a share of 0.2-0.8, F from -0.5
// to 0.9) and moves group-1 individuals from BB to AA or back.
template <typename PValue>
std::vector<Sextet> switch_point_markers(int n, size_t per_target, uint64_t seed, PValue p_of) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<Sextet> markers;
  for (const double target : {1.0 / 64, 1.0 / 16, 0.5, 1e-8, 1e-300}) {
    for (size_t i = 0; i < per_target; ++i) {
      CorpusSettings c{n};
      c.min_maf = c.max_maf = 0.02 + 0.48 * unit(rng);
      c.case_share = 0.2 + 0.6 * unit(rng);
      c.inbreeding = -0.5 + 1.4 * unit(rng);
      c.effect_share = 0.0;
      const Sextet base = make_corpus(c, 1, rng())[0];
      auto moved = [&](int32_t k) {  // k < 0 moves AA to BB
        Sextet t = base;
        t.g1AA += k;
        t.g1BB -= k;
        return t;
      };
      int32_t near = 0, far = p_of(moved(base.g1BB)) < target ? base.g1BB : -base.g1AA;
      if (!(p_of(moved(far)) < target)) continue;
      while (std::abs(far - near) > 1) {
        const int32_t mid = near + (far - near) / 2;
        (p_of(moved(mid)) < target ? far : near) = mid;
      }
      markers.push_back(moved(near));  // p >= target
      markers.push_back(moved(far));   // p < target
    }
  }
  return markers;
}

// Markers with unequal groups on which single-precision quotients put a
// bound in the wrong place: random markers (groups 9,500-10,500, and N from
// 8,000 to 49,999 with group shares 0.1-0.9) kept when their bounds differ.
// About one in twenty qualifies.  The shared case table holds two more.
inline std::vector<Sextet> misplaced_bound_corpus(size_t count, uint64_t seed) {
  std::vector<Sextet> markers;
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  while (markers.size() < count) {
    int n1 = 9500 + static_cast<int>(rng() % 1001), n2 = 9500 + static_cast<int>(rng() % 1001);
    if (markers.size() % 2 == 1) {
      const int n = 8000 + static_cast<int>(rng() % 42000);
      n1 = static_cast<int>(n * (0.1 + 0.8 * unit(rng)));
      n2 = n - n1;
    }
    const double q = 0.01 + 0.98 * unit(rng);
    const double f = std::array<double, 4>{-0.3, 0.0, 0.0, 0.8}[rng() % 4];
    const double shift = unit(rng) < 0.3 ? 0.03 * unit(rng) : 0.0;
    Sextet s{};
    draw_genotypes(rng, n1, q + shift, f, s.g1AA, s.g1AB, s.g1BB);
    draw_genotypes(rng, n2, q, f, s.g2AA, s.g2AB, s.g2BB);
    if (single_precision_misplaces_a_bound(s)) markers.push_back(s);
  }
  return markers;
}

}  // namespace tesmora_test

#endif
