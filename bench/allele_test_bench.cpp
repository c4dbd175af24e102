// Times the library's test against the straightforward cell-by-cell walk on
// fixed-seed marker sets, in one run, and prints the speed-up per set; the
// extended entry (-log10 p, and the mid-p) beside it, as a ratio to it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "interleaved_runs.h"
#include "marker_sets.h"
#include "support/library_calls.h"
#include "support/reference_walk.h"
#include "tesmora.h"

namespace {

using tesmora_test::Sextet;

// Shows the time per marker beside each iteration's time.
void report_per_marker(benchmark::State &state, const MarkerSet &set) {
  state.counters["per_marker_us"] = benchmark::Counter(
      static_cast<double>(set.markers.size()) * 1e-6,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void library(benchmark::State &state, const MarkerSet *set) {
  for (auto _ : state) {
    for (const Sextet &m : set->markers) benchmark::DoNotOptimize(tesmora_test::unlimited_p_value(m));
  }
  report_per_marker(state, *set);
}

// The extended entry, with -log10 p or with the mid-p, on the same markers.
template <unsigned kFlags>
void extended(benchmark::State &state, const MarkerSet *set) {
  tesmora_result result;
  for (auto _ : state) {
    for (const Sextet &m : set->markers) {
      const int32_t counts[6] = {m.g1AA, m.g1AB, m.g1BB, m.g2AA, m.g2AB, m.g2BB};
      benchmark::DoNotOptimize(tesmora_allele_test_ex(counts, kFlags, &result));
      benchmark::DoNotOptimize(result);
    }
  }
  report_per_marker(state, *set);
}

void reference(benchmark::State &state, const MarkerSet *set) {
  const double *table = init_table_of_log_factorial(49999, "bench");
  for (auto _ : state) {
    for (const Sextet &m : set->markers)
      benchmark::DoNotOptimize(tesmora_test::reference_walk(m, table).p);
  }
  report_per_marker(state, *set);
}

}  // namespace

int main(int argc, char **argv) {
  init_table_of_log_factorial(49999, "bench");  // build the table outside the timings
  for (const MarkerSet &set : benchmark_marker_sets()) {
    benchmark::RegisterBenchmark(("library/" + set.name).c_str(), library, &set)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("extended/" + set.name).c_str(), extended<0>, &set)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("mid-p/" + set.name).c_str(), extended<TESMORA_MIDP>, &set)
        ->Unit(benchmark::kMicrosecond);
    // The cell-by-cell walk reads the log-factorial table, so stops at its end.
    if (set.within_table())
      benchmark::RegisterBenchmark(("reference/" + set.name).c_str(), reference, &set)
          ->Unit(benchmark::kMicrosecond);
  }
  std::map<std::string, double> medians = tesmora_bench::run_interleaved(argc, argv);

  std::printf("\n%-28s %12s %12s %8s %12s %8s %12s %9s\n", "marker set", "library us", "extended us", "ratio",
              "mid-p us", "ratio", "reference us", "speed-up");
  for (const MarkerSet &set : benchmark_marker_sets()) {
    const auto lib = medians.find("library/" + set.name);
    const auto ext = medians.find("extended/" + set.name);
    const auto mid = medians.find("mid-p/" + set.name);
    const auto ref = medians.find("reference/" + set.name);
    if (lib == medians.end() || ext == medians.end() || mid == medians.end()) continue;
    const double per = static_cast<double>(set.markers.size());
    std::printf("%-28s %12.3f %12.3f %7.3fx %12.3f %7.3fx", set.name.c_str(), lib->second / per,
                ext->second / per, ext->second / lib->second, mid->second / per, mid->second / lib->second);
    if (ref == medians.end())
      std::printf(" %12s %9s\n", "-", "-");
    else
      std::printf(" %12.3f %8.1fx\n", ref->second / per, ref->second / lib->second);
  }
  return 0;
}
