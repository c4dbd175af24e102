// The genotype counts of several traits from one variant's calls, read and
// decoded once: each trait has its own group masks over the calls' .bed
// coding.  A variant with few carriers (calls other than the commonest
// homozygote) is counted from their indices, O(carriers x traits), rather
// than from every person's calls, O(people / 32 x traits): each carrier's
// groups in every trait lie side by side (a bit a trait and group), so a
// carrier adds to every trait's counts in one pass over a row of bits.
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
  // Counts variant.calls (see Variant) into counts[t] for every testable
  // trait t; counts has traits() elements.
  void count(const Variant &variant, GenotypeCounts *counts) const override;
  // Bytes of memory the masks take.
  size_t mask_bytes() const;

 private:
  void count_dense(const uint8_t *block, GenotypeCounts *counts) const;
  // False when the variant has too many carriers for counting from them.
  bool count_sparse(const uint8_t *block, GenotypeCounts *counts) const;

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
};

}  // namespace tesmora_scan

#endif
