// Runs the registered benchmarks with their repetitions interleaved at
// random, so that a drift in the machine's speed does not fall on one side
// of a ratio, and gives each benchmark's median real time by its name.
#ifndef TESMORA_BENCH_INTERLEAVED_RUNS_H
#define TESMORA_BENCH_INTERLEAVED_RUNS_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace tesmora_bench {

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

// The command line's own flags come after these, so they may override them.
inline std::map<std::string, double> run_interleaved(int argc, char **argv) {
  std::vector<char *> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=9";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, aggregates.data());
  args.insert(args.begin() + 1, repetitions.data());
  args.insert(args.begin() + 1, interleave.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  MedianCollector reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.medians;
}

}  // namespace tesmora_bench

#endif
