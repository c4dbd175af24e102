// The fixed-seed marker sets that the benchmarks run on: GWAS-like markers
// (Hardy-Weinberg genotypes, minor-allele frequency 0.01-0.5, 10 % with an
// effect, two equal groups) at several sample sizes, one set with few
// heterozygotes, and tiny samples.
#ifndef TESMORA_BENCH_MARKER_SETS_H
#define TESMORA_BENCH_MARKER_SETS_H

#include <string>
#include <vector>

#include "support/marker_corpus.h"

struct MarkerSet {
  std::string name;
  std::vector<tesmora_test::Sextet> markers;
};

inline const std::vector<MarkerSet> &benchmark_marker_sets() {
  using tesmora_test::CorpusSettings;
  using tesmora_test::make_corpus;
  static const std::vector<MarkerSet> sets = [] {
    std::vector<MarkerSet> s;
    s.push_back({"N=50", make_corpus(CorpusSettings{50}, 400, 1)});
    s.push_back({"N=1000", make_corpus(CorpusSettings{1000}, 200, 2)});
    s.push_back({"N=5000", make_corpus(CorpusSettings{5000}, 100, 3)});
    s.push_back({"N=20000", make_corpus(CorpusSettings{20000}, 60, 6)});
    s.push_back({"N=49999", make_corpus(CorpusSettings{49999}, 40, 4)});
    CorpusSettings inbred{49999};
    inbred.inbreeding = 0.95;
    s.push_back({"N=49999 few heterozygotes", make_corpus(inbred, 40, 5)});
    std::vector<tesmora_test::Sextet> tiny;
    for (int n = 4; n <= 50; n += 2) {
      const auto part = make_corpus(CorpusSettings{n}, 10, 100 + n);
      tiny.insert(tiny.end(), part.begin(), part.end());
    }
    s.push_back({"N<=50 assorted", tiny});
    return s;
  }();
  return sets;
}

#endif
