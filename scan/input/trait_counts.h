// The genotype counts of several traits from one variant's calls, read and
// decoded once.  Each person has a row of bits: a bit a trait where the
// person is a case, and one where a control.  A variant is counted from
// its carriers (the calls other than the commonest call): each
// carrier's row is added to a column count per call code, 256 columns at a
// time in carry-save form, so that a carrier costs a few vector operations
// for every 128 traits, whatever the traits' groups.  Where there are few
// traits and many carriers, each trait's own group masks over the whole
// block (GroupMasks) are the cheaper way, and that is taken instead.
//
// With strata (--strata) each trait is counted stratum by stratum, and on
// X with the sexes each stratum's males apart from its other people: a
// pass is one such set of people, the same for every trait.  Each pass is
// counted as a block of its own: everyone outside it given the pass's
// commonest call, so that only the pass's carriers are walked, or (the
// masks' way) made missing, and the missing calls of the trait's people
// outside the pass taken back off.  Memory beyond the unstratified
// counter: a bit mask per pass (a quarter of a byte a person, three passes
// a stratum) and each pass's cases and controls per trait (8 bytes a trait
// a pass).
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
// portable one.  With strata the way is chosen pass by pass.
enum class TraitCountWay { kCheaper, kEveryCall, kCarriers, kCarriersPortable };

class TraitCounter : public TraitCounting {
 public:
  // From samples.traits, with the sexes for X and samples.strata.  Each
  // trait's masks over every call are made only when the cost estimate can
  // pick them (few traits), or when every_call_masks asks for them (for
  // tests).
  explicit TraitCounter(const Samples &samples, bool every_call_masks = false);
  size_t traits() const override { return testable_.size(); }
  bool testable(size_t trait) const override { return testable_[trait] != 0; }
  size_t strata() const override { return strata_; }
  // Counts variant.calls (see Variant) into counts[t] for every testable
  // trait t; counts has traits() elements.  With strata() > 1, trait t's
  // stratum s is by_stratum[t * strata() + s] (unless by_stratum is null)
  // and counts[t] their sum.
  void count(const Variant &variant, GenotypeCounts *counts, GenotypeCounts *by_stratum) const override {
    count_by(variant, counts, by_stratum, TraitCountWay::kCheaper);
  }
  void count(const Variant &variant, GenotypeCounts *counts) const { count(variant, counts, nullptr); }
  // The same, the way forced (kEveryCall needs every_call_masks, or few
  // enough traits that the masks were made anyway).
  void count_by(const Variant &variant, GenotypeCounts *counts, GenotypeCounts *by_stratum,
                TraitCountWay way) const;
  void count_by(const Variant &variant, GenotypeCounts *counts, TraitCountWay way) const {
    count_by(variant, counts, nullptr, way);
  }
  // Bytes of memory the rows, masks and passes take.
  size_t mask_bytes() const;

 private:
  void count_block(const uint8_t *block, GenotypeCounts *counts, TraitCountWay way) const;
  // Whether, for a block with code_counts[c] calls of each code, counting
  // every call through the masks is cheaper than counting the carriers.
  bool every_call_is_cheaper(const int64_t *code_counts) const;
  void count_every_call(const uint8_t *block, GenotypeCounts *counts) const;
  // From the carriers of a block whose calls of each code code_counts
  // gives; sizes[2 t] and sizes[2 t + 1] are trait t's cases and controls
  // among the people counted (everyone else having the commonest call).
  void count_carriers(const uint8_t *block, const int64_t *code_counts, const int32_t *sizes,
                      GenotypeCounts *counts, bool portable) const;

  // The passes of a stratified count: on the autosomes (and on X without
  // the sexes) pass s is stratum s; on X pass 2s is stratum s's people
  // other than the males, 2s + 1 its males.
  struct Passes {
    std::vector<std::vector<uint64_t>> members;  // the low bit of each member's pair
    std::vector<int64_t> people;                 // [pass]: its members
    std::vector<int32_t> sizes;                  // [pass][trait][case, control]
  };
  void count_strata(const Variant &variant, GenotypeCounts *counts, GenotypeCounts *by_stratum,
                    TraitCountWay way) const;
  // One pass's counts into counts[t], as of diploid calls.
  void count_pass(const uint8_t *block, const Passes &passes, size_t pass, GenotypeCounts *counts,
                  TraitCountWay way) const;

  size_t people_;
  size_t block_bytes_;
  std::vector<char> testable_;
  size_t testable_count_ = 0;
  std::vector<int32_t> sizes_;     // [trait][case, control]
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
  bool is_male(size_t person) const { return (male_bits_[person / 32] >> (2 * (person % 32)) & 1) != 0; }
  size_t strata_ = 1;
  Passes autosome_passes_, x_passes_;
};

}  // namespace tesmora_scan

#endif
