// Counting one variant's .bed block into the six genotype counts, by each
// way the processor offers, at 5,000, 49,999 and 500,000 people (random
// calls, a third of the people in each group and outside both).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "input/fileset.h"

namespace {

using tesmora_scan::BlockCounting;

void count_block(benchmark::State &state, BlockCounting kind) {
  if (!tesmora_scan::block_counting_available(kind)) {
    state.SkipWithError("not available on this processor");
    return;
  }
  const size_t people = static_cast<size_t>(state.range(0));
  std::mt19937_64 random(20261222);
  std::vector<tesmora_scan::Group> groups(people);
  for (auto &g : groups) g = static_cast<tesmora_scan::Group>(random() % 3);
  const tesmora_scan::GroupMasks masks(groups);
  std::vector<uint8_t> block(masks.block_bytes());
  for (uint8_t &byte : block) byte = static_cast<uint8_t>(random());
  tesmora_scan::GenotypeCounts counts;
  for (auto _ : state) {
    masks.count_with(kind, block.data(), counts);
    benchmark::DoNotOptimize(counts);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(block.size()));
}

BENCHMARK_CAPTURE(count_block, portable, BlockCounting::kPortable)->Arg(5000)->Arg(49999)->Arg(500000);
BENCHMARK_CAPTURE(count_block, popcnt, BlockCounting::kPopcnt)->Arg(5000)->Arg(49999)->Arg(500000);
BENCHMARK_CAPTURE(count_block, avx2, BlockCounting::kAvx2)->Arg(5000)->Arg(49999)->Arg(500000);

}  // namespace

BENCHMARK_MAIN();
