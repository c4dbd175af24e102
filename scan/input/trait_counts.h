// The genotype counts of several traits from one variant's calls, read and
// decoded once.  Each person has a row of bits: a bit a trait where the
// person is a case, and one where a control.  A variant is counted from
// its carriers (the calls other than the commonest call): each
// carrier's row is added to a column count per call code, 256 columns at a
// time in carry-save form, so that a carrier costs a few vector operations
// for every 128 traits, whatever the traits' groups.  Where there are few
// traits and many carriers, each trait's own group masks over the whole
// block (GroupMasks) are the cheaper way, and that is taken instead.
#ifndef TESMORA_SCAN_TRAIT_COUNTS_H
#define TESMORA_SCAN_TRAIT_COUNTS_H

#include <stdint.h>

#include <vector>

#include "common/scan_common.h"
#include "input/fileset.h"
#include "input/variant_source.h"
#include "people/samples.h"

namespace tesmora_scan {

// How a variant's counts are taken: the cheaper way by the cost estimate,
// or (for tests) one way forced: every call through each trait's masks,
// the carriers with the fastest kernel the processor has, or with the
// portable one.
enum class TraitCountWay { kCheaper, kEveryCall, kCarriers, kCarriersPortable };

class TraitCounter : public TraitCounting {
 public:
  // From samples.traits, with the sexes for X.  Each trait's masks over
  // every call are made only when the cost estimate can pick them (few
  // traits), or when every_call_masks asks for them (for tests).
  explicit TraitCounter(const Samples &samples, bool every_call_masks = false);
  size_t traits() const override { return testable_.size(); }
  bool testable(size_t trait) const override { return testable_[trait] != 0; }
  // Counts variant.calls (see Variant) into counts[t] for every testable
  // trait t; counts has traits() elements.
  void count(const Variant &variant, GenotypeCounts *counts) const override {
    count_by(variant, counts, TraitCountWay::kCheaper);
  }
  // The same, the way forced (kEveryCall needs every_call_masks, or few
  // enough traits that the masks were made anyway).
  void count_by(const Variant &variant, GenotypeCounts *counts, TraitCountWay way) const;
  // Bytes of memory the rows and masks take.
  size_t mask_bytes() const;

 private:
  void count_block(const uint8_t *block, GenotypeCounts *counts, TraitCountWay way) const;
  void count_every_call(const uint8_t *block, GenotypeCounts *counts) const;
  void count_carriers(const uint8_t *block, const int64_t *code_counts, GenotypeCounts *counts,
                      bool portable) const;

  size_t people_;
  size_t block_bytes_;
  std::vector<char> testable_;
  size_t testable_count_ = 0;
  std::vector<int32_t> cases_, controls_;
  std::vector<GroupMasks> masks_;  // empty where counting every call is never the cheaper
  // Person by person, row_words_ words (a multiple of 4, for 256-bit
  // loads): trait_words_ words of the traits where the person is a case,
  // then as many where a control, then zeros (an untestable trait's bits
  // are clear); then a row of zeros, which pads the last carriers' rows.
  std::vector<uint64_t> person_bits_;
  size_t trait_words_ = 0, row_words_ = 0;
  std::vector<int32_t> males_;        // each trait's males with a phenotype, missing on X
  std::vector<int32_t> case_males_;   // and those of them that are cases
  std::vector<uint64_t> male_bits_;   // the low bit of each male's pair
  bool any_male_ = false;
};

}  // namespace tesmora_scan

#endif
