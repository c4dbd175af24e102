// How the work per call grows with the sample: rows and cells the library
// visits against those of the cell-by-cell walk, on the benchmark's marker
// sets.  Built against a copy of the library that counts its work.
#include <cstdio>
#include <vector>

#include "support/marker_corpus.h"
#include "support/reference_walk.h"
#include "tesmora.h"
#include "walk_counters.h"

int main() {
  using tesmora_test::CorpusSpec;
  struct Set {
    const char *name;
    CorpusSpec spec;
    size_t count;
  };
  CorpusSpec inbred{49999};
  inbred.inbreeding = 0.95;
  const Set sets[] = {{"N=1000", CorpusSpec{1000}, 200},
                      {"N=5000", CorpusSpec{5000}, 100},
                      {"N=20000", CorpusSpec{20000}, 60},
                      {"N=49999", CorpusSpec{49999}, 40},
                      {"N=49999 few heterozygotes", inbred, 40}};
  const double *table = init_table_of_log_factorial(49999, "cells_per_call");
  std::printf("%-28s %12s %12s %10s %10s %10s %10s\n", "marker set", "walk cells", "walk rows",
              "cells", "rows", "values", "by ratios");
  for (const Set &set : sets) {
    const auto markers = tesmora_test::make_corpus(set.spec, set.count, 7);
    long long walk_cells = 0, walk_rows = 0;
    tesmora_walk_counters = TesmoraWalkCounters{};
    for (const auto &m : markers) {
      const auto walk = tesmora_test::reference_walk(m, table);
      walk_cells += walk.cells;
      walk_rows += walk.rows;
      approximatePearsonAllelicExactTestOnGenotypicData(m.g1AA, m.g1AB, m.g1BB, m.g2AA, m.g2AB,
                                                        m.g2BB);
    }
    const double n = static_cast<double>(markers.size());
    const TesmoraWalkCounters &c = tesmora_walk_counters;
    std::printf("%-28s %12.0f %12.0f %10.0f %10.0f %10.0f %10.0f\n", set.name, walk_cells / n,
                walk_rows / n, c.cells / n, c.rows / n, c.window_values / n, c.ratio_cells / n);
  }
  return 0;
}
