// The fixed-seed marker sets that the benchmarks run on: GWAS-like markers
// (Hardy-Weinberg genotypes, minor-allele frequency 0.01-0.5, 10 % with an
// effect, two equal groups) at several sample sizes, one set with few
// heterozygotes, tiny samples, and the markers a study reports: significant
// ones (p < 1e-8 by the quad oracle) at N = 5,000, 49,999 and 500,000, and
// GWAS-like sets beyond the log-factorial table, up to N = 1,000,000.
#ifndef TESMORA_BENCH_MARKER_SETS_H
#define TESMORA_BENCH_MARKER_SETS_H

#include <string>
#include <vector>

#include "support/marker_corpus.h"
#include "support/quad_oracle.h"

struct MarkerSet {
  std::string name;
  std::vector<tesmora_test::Sextet> markers;
  int individuals;
  bool within_table() const { return individuals <= 49999; }
};

// Markers with an effect on every one, kept while the quad oracle puts
// them below 1e-8 (most are; the oracle takes some 20 ms per marker at
// N = 49,999).
inline std::vector<tesmora_test::Sextet> significant_markers(int individuals, double min_effect,
                                                             double max_effect, size_t count,
                                                             uint64_t seed) {
  tesmora_test::CorpusSettings settings{individuals};
  settings.effect_share = 1.0;
  settings.min_effect_size = min_effect;
  settings.effect_size = max_effect;
  std::vector<tesmora_test::Sextet> kept;
  for (uint64_t round = 0; kept.size() < count; ++round) {
    for (const auto &m : tesmora_test::make_corpus(settings, count, seed + 1000 * round)) {
      if (kept.size() < count && tesmora_test::quad_p(m).below(1e-8)) kept.push_back(m);
    }
  }
  return kept;
}

inline const std::vector<MarkerSet> &benchmark_marker_sets() {
  using tesmora_test::CorpusSettings;
  using tesmora_test::make_corpus;
  static const std::vector<MarkerSet> sets = [] {
    std::vector<MarkerSet> s;
    s.push_back({"N=50", make_corpus(CorpusSettings{50}, 400, 1), 50});
    s.push_back({"N=200", make_corpus(CorpusSettings{200}, 400, 12), 200});
    s.push_back({"N=500", make_corpus(CorpusSettings{500}, 300, 13), 500});
    s.push_back({"N=1000", make_corpus(CorpusSettings{1000}, 200, 2), 1000});
    s.push_back({"N=5000", make_corpus(CorpusSettings{5000}, 100, 3), 5000});
    s.push_back({"N=20000", make_corpus(CorpusSettings{20000}, 60, 6), 20000});
    s.push_back({"N=49999", make_corpus(CorpusSettings{49999}, 40, 4), 49999});
    CorpusSettings inbred{49999};
    inbred.inbreeding = 0.95;
    s.push_back({"N=49999 few heterozygotes", make_corpus(inbred, 40, 5), 49999});
    std::vector<tesmora_test::Sextet> tiny;
    for (int n = 4; n <= 50; n += 2) {
      const auto part = make_corpus(CorpusSettings{n}, 10, 100 + n);
      tiny.insert(tiny.end(), part.begin(), part.end());
    }
    s.push_back({"N<=50 assorted", tiny, 50});
    s.push_back({"N=5000 significant", significant_markers(5000, 0.04, 0.12, 40, 7), 5000});
    s.push_back({"N=49999 significant", significant_markers(49999, 0.013, 0.04, 40, 8), 49999});
    for (const int n : {100000, 500000, 1000000})
      s.push_back({"N=" + std::to_string(n), make_corpus(CorpusSettings{n}, 40, 9 + n / 100000), n});
    s.push_back({"N=500000 significant", significant_markers(500000, 0.0045, 0.013, 20, 10), 500000});
    return s;
  }();
  return sets;
}

#endif
