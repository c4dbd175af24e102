// The genotype counts of several traits from one variant's calls, read and
// decoded once: each trait has its own group masks over the calls' .bed
// coding.  A variant with few carriers (calls other than the commonest
// homozygote) is counted from their indices, O(carriers x traits), rather
// than from every person's calls, O(people / 32 x traits): each carrier's
// groups in every trait lie side by side (a bit a trait and group), so a
// carrier adds to every trait's counts in one pass over a row of bits.
//
// With strata (--strata) each trait is counted stratum by stratum, and on
// X with the sexes each stratum's males apart from its other people: a
// pass is one such set of people, the same for every trait.  The carriers
// add into their pass's counters; a variant with too many carriers is
// counted a pass at a time, its block with everyone outside the pass made
// missing, and the missing calls of the trait's people outside the pass
// taken back off.  Memory beyond the unstratified counter: a bit mask per
// pass (a quarter of a byte a person, three passes a stratum) and each
// pass's cases and controls per trait (8 bytes a trait a pass).
#ifndef TESMORA_SCAN_TRAIT_COUNTS_H
#define TESMORA_SCAN_TRAIT_COUNTS_H

#include <stdint.h>

#include <vector>

#include "common/scan_common.h"
#include "input/fileset.h"
#include "input/variant_source.h"
#include "people/samples.h"

namespace tesmora_scan {

class TraitCounter : public TraitCounting {
 public:
  // From samples.traits, with the sexes for X.
  explicit TraitCounter(const Samples &samples);
  size_t traits() const override { return testable_.size(); }
  bool testable(size_t trait) const override { return testable_[trait] != 0; }
  size_t strata() const override { return strata_; }
  // Counts variant.calls (see Variant) into counts[t] for every testable
  // trait t; counts has traits() elements.  With strata() > 1, trait t's
  // stratum s is by_stratum[t * strata() + s] (unless by_stratum is null)
  // and counts[t] their sum.
  void count(const Variant &variant, GenotypeCounts *counts, GenotypeCounts *by_stratum) const override;
  void count(const Variant &variant, GenotypeCounts *counts) const { count(variant, counts, nullptr); }
  // Bytes of memory the masks take.
  size_t mask_bytes() const;

 private:
  void count_dense(const uint8_t *block, GenotypeCounts *counts) const;
  // The calls other than the commonest homozygote (its kind in
  // common_hom2), person << 2 | code, in person order; false, leaving
  // them unfound, when there are more than `limit`.
  bool find_carriers(const uint8_t *block, size_t limit, std::vector<uint32_t> &carriers, bool &common_hom2) const;
  // False when the variant has too many carriers for counting from them.
  bool count_sparse(const uint8_t *block, GenotypeCounts *counts) const;

  // The passes of a stratified count: on the autosomes (and on X without
  // the sexes) pass s is stratum s; on X pass 2s is stratum s's people
  // other than the males, 2s + 1 its males.
  struct Passes {
    std::vector<std::vector<uint64_t>> members;  // the low bit of each member's pair
    std::vector<int32_t> sizes;                  // [pass][trait][case, control]
  };
  void count_strata(const Variant &variant, GenotypeCounts *counts, GenotypeCounts *by_stratum) const;
  // Each pass's counts into pass_counts[pass * traits + t], as of diploid
  // calls; false when the variant has too many carriers.  Without
  // `with_males`, X's male passes are not counted.
  bool count_sparse_passes(const uint8_t *block, const Passes &passes, bool on_x, bool with_males,
                           GenotypeCounts *pass_counts) const;
  void count_dense_passes(const uint8_t *block, const Passes &passes, bool on_x, bool with_males,
                          GenotypeCounts *pass_counts) const;

  size_t people_;
  size_t block_bytes_;
  std::vector<char> testable_;
  size_t testable_count_ = 0;
  std::vector<GroupMasks> masks_;
  // Person by person, a bit a trait: a row of trait_words_ words of the
  // traits where the person is a case, then as many where a control (an
  // untestable trait's bits are clear).
  std::vector<uint64_t> person_bits_;
  size_t trait_words_ = 0;
  std::vector<int32_t> males_;        // each trait's males with a phenotype, missing on X
  std::vector<int32_t> case_males_;   // and those of them that are cases
  std::vector<uint64_t> male_bits_;   // the low bit of each male's pair
  bool any_male_ = false;
  bool is_male(size_t person) const { return (male_bits_[person / 32] >> (2 * (person % 32)) & 1) != 0; }
  size_t pass_of(size_t person, bool by_sex) const {
    const size_t stratum = static_cast<size_t>(stratum_of_[person]);
    return by_sex ? 2 * stratum + (is_male(person) ? 1 : 0) : stratum;
  }
  size_t strata_ = 1;
  std::vector<int32_t> stratum_of_;  // each person's, -1 for none; empty with one stratum
  Passes autosome_passes_, x_passes_;
};

}  // namespace tesmora_scan

#endif
