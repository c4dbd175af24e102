// Counting .bed blocks: every way of counting the processor offers (plain,
// popcnt, AVX2) against a person-by-person decode, on random blocks whose
// sizes cover the 32-byte chunks, the 8-byte words and the partial last
// byte, with people outside both groups.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "input/fileset.h"

namespace tesmora_scan {
namespace {

GenotypeCounts decode_person_by_person(const std::vector<uint8_t> &block, const std::vector<Group> &groups) {
  GenotypeCounts out;
  for (size_t i = 0; i < groups.size(); ++i) {
    if (groups[i] == kNoPhenotype) continue;
    const int code = (block[i / 4] >> (2 * (i % 4))) & 3;
    const int base = groups[i] == kCase ? 0 : 3;
    if (code == 1) ++out.missing;
    else out.counts[base + (code == 0 ? 0 : code == 2 ? 1 : 2)]++;
  }
  return out;
}

TEST(BlockCount, EveryWayAgreesWithPersonByPersonDecoding) {
  std::mt19937_64 random(20261222);
  const BlockCounting kinds[] = {BlockCounting::kPortable, BlockCounting::kPopcnt, BlockCounting::kAvx2};
  int compared = 0;
  for (size_t people : {1, 3, 4, 5, 31, 32, 33, 127, 128, 129, 255, 1000, 4097, 8191, 49999}) {
    std::vector<Group> groups(people);
    for (Group &g : groups) g = static_cast<Group>(random() % 3);
    const GroupMasks masks(groups);
    ASSERT_EQ(masks.block_bytes(), (people + 3) / 4);
    for (int trial = 0; trial < 4; ++trial) {
      std::vector<uint8_t> block(masks.block_bytes());
      for (uint8_t &byte : block) byte = static_cast<uint8_t>(random());
      const GenotypeCounts want = decode_person_by_person(block, groups);
      for (BlockCounting kind : kinds) {
        if (!block_counting_available(kind)) continue;
        GenotypeCounts got;
        if (kind == block_counting_in_use()) masks.count(block.data(), got);  // the scan's own path
        else masks.count_with(kind, block.data(), got);
        for (int k = 0; k < 6; ++k)
          ASSERT_EQ(got.counts[k], want.counts[k]) << people << " people, way " << static_cast<int>(kind);
        ASSERT_EQ(got.missing, want.missing) << people << " people, way " << static_cast<int>(kind);
        ++compared;
      }
    }
  }
  EXPECT_GE(compared, 15 * 4);  // at least the portable way everywhere
}

// The way in use is the fastest the processor has, and --version names it.
TEST(BlockCount, TheFastestAvailableWayIsInUse) {
  const struct {
    BlockCounting kind;
    const char *name;
  } fastest_first[] = {{BlockCounting::kAvx2, "avx2"}, {BlockCounting::kPopcnt, "popcnt"},
                       {BlockCounting::kPortable, "portable"}};
  ASSERT_TRUE(block_counting_available(BlockCounting::kPortable));
  for (const auto &way : fastest_first) {
    EXPECT_STREQ(block_counting_name(way.kind), way.name);
    if (!block_counting_available(way.kind)) continue;
    EXPECT_EQ(block_counting_in_use(), way.kind) << way.name << " is available but not in use";
    break;
  }
}

}  // namespace
}  // namespace tesmora_scan
