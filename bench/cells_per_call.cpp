// How the work per call grows with the sample: rows and cells the library
// visits against those of the cell-by-cell walk, on the benchmark's marker
// sets.  Built against a copy of the library that counts its work.
#include <cstdio>
#include <vector>

#include "marker_sets.h"
#include "support/library_calls.h"
#include "support/reference_walk.h"
#include "tesmora.h"
#include "walk_counters.h"

int main() {
  const double *table = init_table_of_log_factorial(49999, "cells_per_call");
  std::printf("%-28s %12s %12s %10s %10s %10s\n", "marker set", "walk tables", "walk rows",
              "tables", "rows", "restarts");
  for (const MarkerSet &set : benchmark_marker_sets()) {
    const auto &markers = set.markers;
    long long walk_cells = 0, walk_rows = 0;
    tesmora_walk_counters = TesmoraWalkCounters{};
    for (const auto &m : markers) {
      if (set.within_table()) {
        const auto walk = tesmora_test::reference_walk(m, table);
        walk_cells += walk.cells;
        walk_rows += walk.rows;
      }
      tesmora_test::unlimited_p_value(m);
    }
    const double n = static_cast<double>(markers.size());
    const TesmoraWalkCounters &c = tesmora_walk_counters;
    std::printf("%-28s %12.0f %12.0f %10.0f %10.0f %10.2f\n", set.name.c_str(), walk_cells / n,
                walk_rows / n, c.tables / n, c.rows / n, c.restarts / n);
  }
  return 0;
}
