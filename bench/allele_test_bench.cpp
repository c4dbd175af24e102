// Times the library's test against the straightforward cell-by-cell walk on
// fixed-seed marker sets, in one run, and prints the speed-up per set.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "support/marker_corpus.h"
#include "support/reference_walk.h"
#include "tesmora.h"

namespace {

using tesmora_test::CorpusSpec;
using tesmora_test::Sextet;

struct MarkerSet {
  std::string name;
  std::vector<Sextet> markers;
};

std::vector<MarkerSet> &marker_sets() {
  static std::vector<MarkerSet> sets = [] {
    std::vector<MarkerSet> s;
    auto gwas = [](int n) {
      CorpusSpec spec{n};
      return spec;
    };
    s.push_back({"N=50", tesmora_test::make_corpus(gwas(50), 400, 1)});
    s.push_back({"N=1000", tesmora_test::make_corpus(gwas(1000), 200, 2)});
    s.push_back({"N=5000", tesmora_test::make_corpus(gwas(5000), 100, 3)});
    s.push_back({"N=49999", tesmora_test::make_corpus(gwas(49999), 40, 4)});
    CorpusSpec inbred{49999};
    inbred.inbreeding = 0.95;
    s.push_back({"N=49999 few heterozygotes", tesmora_test::make_corpus(inbred, 40, 5)});
    // Tiny samples of assorted sizes and frequencies.
    std::vector<Sextet> tiny;
    for (int n = 4; n <= 50; n += 2) {
      auto part = tesmora_test::make_corpus(gwas(n), 10, 100 + n);
      tiny.insert(tiny.end(), part.begin(), part.end());
    }
    s.push_back({"N<=50 assorted", tiny});
    return s;
  }();
  return sets;
}

void library(benchmark::State &state, const MarkerSet *set) {
  for (auto _ : state) {
    for (const Sextet &m : set->markers)
      benchmark::DoNotOptimize(approximatePearsonAllelicExactTestOnGenotypicData(
          m.g1AA, m.g1AB, m.g1BB, m.g2AA, m.g2AB, m.g2BB));
  }
  state.counters["per_marker_us"] = benchmark::Counter(
      static_cast<double>(set->markers.size()) * 1e-6,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void reference(benchmark::State &state, const MarkerSet *set) {
  const double *table = init_table_of_log_factorial(49999, "bench");
  for (auto _ : state) {
    for (const Sextet &m : set->markers)
      benchmark::DoNotOptimize(tesmora_test::reference_walk(m, table).p);
  }
  state.counters["per_marker_us"] = benchmark::Counter(
      static_cast<double>(set->markers.size()) * 1e-6,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Collects the median real time of each benchmark while printing as usual.
class MedianCollector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs)
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
        medians[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char **argv) {
  init_table_of_log_factorial(49999, "bench");  // build the table outside the timings
  for (const MarkerSet &set : marker_sets()) {
    benchmark::RegisterBenchmark(("library/" + set.name).c_str(), library, &set)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("reference/" + set.name).c_str(), reference, &set)
        ->Unit(benchmark::kMicrosecond);
  }
  std::vector<char *> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=5";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, aggregates.data());
  args.insert(args.begin() + 1, repetitions.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  MedianCollector reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n%-28s %14s %14s %10s\n", "marker set", "library us", "reference us",
              "speed-up");
  for (const MarkerSet &set : marker_sets()) {
    const auto lib = reporter.medians.find("library/" + set.name);
    const auto ref = reporter.medians.find("reference/" + set.name);
    if (lib == reporter.medians.end() || ref == reporter.medians.end()) continue;
    const double per = static_cast<double>(set.markers.size());
    std::printf("%-28s %14.3f %14.3f %9.1fx\n", set.name.c_str(), lib->second / per,
                ref->second / per, ref->second / lib->second);
  }
  return 0;
}
