// Counting .bed blocks: every way of counting the processor offers (plain,
// popcnt, AVX2) against a person-by-person decode, on random blocks whose
// sizes cover the 32-byte chunks, the 8-byte words and the partial last
// byte, with people outside both groups.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "input/fileset.h"
#include "input/trait_counts.h"

namespace tesmora_scan {
namespace {

GenotypeCounts decode_person_by_person(const std::vector<uint8_t> &block, const std::vector<Group> &groups) {
  GenotypeCounts out;
  for (size_t i = 0; i < groups.size(); ++i) {
    if (groups[i] == kNoPhenotype) continue;
    const int code = (block[i / 4] >> (2 * (i % 4))) & 3;
    const int base = groups[i] == kCase ? 0 : 3;
    if (code == 1) {
      ++out.missing;
      if (groups[i] == kCase) ++out.case_missing;
    } else out.counts[base + (code == 0 ? 0 : code == 2 ? 1 : 2)]++;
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

// Several traits counted from one block, every way (the cheaper, every
// call through each trait's masks, the carriers with the fastest kernel and
// with the portable one), equal each trait's person-by-person decode:
// blocks from no carrier to all, whose commonest call is each of the four
// codes, with random bits in the last byte's padding, and on X without the
// males; 5 traits (one word of a person's bits), 70 (two) and 300 (three
// 256-bit vectors).
TEST(TraitCount, EveryTraitAgreesWithPersonByPersonDecoding) {
  std::mt19937_64 random(27);
  const TraitCountWay ways[] = {TraitCountWay::kCheaper, TraitCountWay::kEveryCall, TraitCountWay::kCarriers,
                                TraitCountWay::kCarriersPortable};
  for (size_t trait_count : {5, 70, 300})
  for (size_t people : {2, 5, 33, 127, 1000, 4097, 20001, 100003}) {
    if (trait_count > 5 && people > 20001) continue;
    if (trait_count > 70 && people > 4097) continue;
    Samples samples;
    samples.keys.resize(people);
    samples.sex_known = true;
    for (size_t i = 0; i < people; ++i) samples.sexes.push_back(static_cast<Sex>(random() % 3));
    for (size_t t = 0; t < trait_count; ++t) {
      Trait trait;
      trait.name = "T" + std::to_string(t);
      // Trait 3 has no cases: it is not counted; in trait 4 nearly all are
      // cases.
      for (size_t i = 0; i < people; ++i)
        trait.groups.push_back(t == 3 ? static_cast<Group>(random() % 2 * 2)
                               : t == 4 ? kCase : static_cast<Group>(random() % 3));
      if (t != 3) trait.groups[0] = kCase, trait.groups[people - 1] = kControl;
      samples.traits.push_back(trait);
    }
    settle_traits(samples);
    const TraitCounter counter(samples, true);
    ASSERT_EQ(counter.traits(), trait_count);
    EXPECT_FALSE(counter.testable(3));
    for (double carriers : {0.0, 0.001, 0.01, 0.015, 0.02, 0.2, 0.6, 1.0})
      for (int common : {0, 1, 2, 3})
        for (bool on_x : {false, true}) {
          if (trait_count > 5 && (common == 1 || common == 2) && carriers != 0.2) continue;
          std::vector<uint8_t> block((people + 3) / 4);
          for (size_t i = 0; i < people; ++i) {
            // At 1.5% every carrier has one call (a het or a missing one).
            const int code = std::uniform_real_distribution<double>(0, 1)(random) < carriers
                                 ? (carriers == 0.015 ? common ^ 2 : static_cast<int>(random() % 4)) : common;
            block[i / 4] = static_cast<uint8_t>(block[i / 4] | code << (2 * (i % 4)));
          }
          if (people % 4 != 0) block.back() = static_cast<uint8_t>(block.back() | (random() & 0xff) << (2 * (people % 4)));
          Variant variant;
          variant.calls = block.data();
          variant.males_left_out = on_x;
          for (TraitCountWay way : ways) {
            std::vector<GenotypeCounts> counts(trait_count);
            counter.count_by(variant, counts.data(), way);
            for (size_t t = 0; t < trait_count; ++t) {
              if (t == 3) continue;
              const std::vector<Group> groups =
                  on_x ? groups_without_males(samples.traits[t].groups, samples.sexes) : samples.traits[t].groups;
              const GenotypeCounts want = decode_person_by_person(block, groups);
              const auto where = [&] {
                return std::to_string(people) + " people, " + std::to_string(trait_count) + " traits, carriers " +
                       std::to_string(carriers) + ", commonest " + std::to_string(common) + ", trait " +
                       std::to_string(t) + ", way " + std::to_string(static_cast<int>(way)) + (on_x ? " on X" : "");
              };
              for (int k = 0; k < 6; ++k) ASSERT_EQ(counts[t].counts[k], want.counts[k]) << where() << ", count " << k;
              ASSERT_EQ(counts[t].missing, want.missing) << where();
              ASSERT_EQ(counts[t].case_missing, want.case_missing) << where();
            }
          }
        }
  }
}

// With strata each trait's counts, stratum by stratum (on X its males
// apart, as alleles, or left out with --x-females-only), equal the decode of
// that stratum's people, each way (the cheaper pass by pass, every call,
// the carriers with either kernel); people without a stratum have no
// phenotype, as leave_out_unstratified leaves them.
TEST(TraitCount, StrataAgreeWithPersonByPersonDecoding) {
  std::mt19937_64 random(26);
  const TraitCountWay ways[] = {TraitCountWay::kCheaper, TraitCountWay::kEveryCall, TraitCountWay::kCarriers,
                                TraitCountWay::kCarriersPortable};
  constexpr size_t kStrata = 3;
  for (size_t trait_count : {3, 70})
  for (size_t people : {7, 33, 1000, 20001}) {
    Samples samples;
    samples.keys.resize(people);
    samples.sex_known = true;
    samples.strata_names = {"A", "B", "C"};
    for (size_t i = 0; i < people; ++i) {
      samples.sexes.push_back(static_cast<Sex>(random() % 3));
      samples.strata.push_back(random() % 8 == 0 ? -1 : static_cast<int32_t>(random() % kStrata));
    }
    for (size_t t = 0; t < trait_count; ++t) {
      Trait trait;
      trait.name = "T" + std::to_string(t);
      for (size_t i = 0; i < people; ++i)
        trait.groups.push_back(samples.strata[i] < 0 ? kNoPhenotype : static_cast<Group>(random() % 3));
      trait.groups[1] = kCase, trait.groups[2] = kControl;
      samples.strata[1] = samples.strata[2] = 0;
      samples.traits.push_back(trait);
    }
    settle_traits(samples);
    const TraitCounter counter(samples, true);
    ASSERT_EQ(counter.strata(), kStrata);
    for (double carriers : {0.0, 0.01, 0.3, 1.0})
      for (int common : {0, 3})
        for (int x : {0, 1, 2}) {  // autosome, X with its males, X without them
          std::vector<uint8_t> block((people + 3) / 4);
          for (size_t i = 0; i < people; ++i) {
            const int code = std::uniform_real_distribution<double>(0, 1)(random) < carriers
                                 ? static_cast<int>(random() % 4) : common;
            block[i / 4] = static_cast<uint8_t>(block[i / 4] | code << (2 * (i % 4)));
          }
          if (people % 4 != 0) block.back() = static_cast<uint8_t>(block.back() | (random() & 0xff) << (2 * (people % 4)));
          Variant variant;
          variant.calls = block.data();
          variant.males_left_out = x > 0;
          variant.males_counted = x == 1;
          std::vector<std::vector<GenotypeCounts>> counts, by_stratum;
          for (TraitCountWay way : ways) {
            counts.emplace_back(trait_count);
            by_stratum.emplace_back(trait_count * kStrata);
            counter.count_by(variant, counts.back().data(), by_stratum.back().data(), way);
          }
          for (size_t t = 0; t < trait_count; ++t) {
            GenotypeCounts sum;
            for (size_t s = 0; s < kStrata; ++s) {
              std::vector<Group> others = samples.traits[t].groups, males = others;
              for (size_t i = 0; i < people; ++i) {
                const bool male = samples.sexes[i] == kMale;
                if (samples.strata[i] != static_cast<int32_t>(s) || (x > 0 && male)) others[i] = kNoPhenotype;
                if (samples.strata[i] != static_cast<int32_t>(s) || x != 1 || !male) males[i] = kNoPhenotype;
              }
              GenotypeCounts want = decode_person_by_person(block, others);
              want.add_male_calls(decode_person_by_person(block, males));
              sum.add(want);
              for (size_t way = 0; way < counts.size(); ++way) {
                const GenotypeCounts &got = by_stratum[way][t * kStrata + s];
                const std::string where = std::to_string(people) + " people, " + std::to_string(trait_count) +
                                          " traits, carriers " + std::to_string(carriers) + ", x " +
                                          std::to_string(x) + ", trait " + std::to_string(t) + ", stratum " +
                                          std::to_string(s) + ", way " + std::to_string(way);
                for (int k = 0; k < 6; ++k) ASSERT_EQ(got.counts[k], want.counts[k]) << where << ", count " << k;
                for (int k = 0; k < 4; ++k) ASSERT_EQ(got.male_alleles[k], want.male_alleles[k]) << where;
                ASSERT_EQ(got.missing, want.missing) << where;
                ASSERT_EQ(got.case_missing, want.case_missing) << where;
                ASSERT_EQ(got.male_hets, want.male_hets) << where;
              }
            }
            for (size_t way = 0; way < counts.size(); ++way) {
              for (int k = 0; k < 6; ++k)
                ASSERT_EQ(counts[way][t].counts[k], sum.counts[k]) << "trait " << t << ", way " << way;
              ASSERT_EQ(counts[way][t].missing, sum.missing) << "trait " << t << ", way " << way;
            }
          }
        }
  }
}

}  // namespace
}  // namespace tesmora_scan
