// A VCF call's verdict, and a record's calls tallied by group and verdict.
// The A1 of a VCF row is the ALT allele and A2 the REF allele.
#ifndef TESMORA_SCAN_CALL_VERDICT_H
#define TESMORA_SCAN_CALL_VERDICT_H

#include <stdint.h>

#include <cstring>
#include <vector>

#include "common/scan_common.h"
#include "people/samples.h"
#include "input/variant_source.h"
#include "people/strata.h"

namespace tesmora_scan {

// The first three are the genotype columns' order; a missing call, a call
// of other than two alleles and a call naming an allele the record does
// not have (0/2 with one ALT) all count as MISSING, the last two also in
// the summary.  A haploid call is non-diploid, except for the males on X,
// whose one allele is what the last two name.
enum class CallVerdict : uint8_t { kA1A1 = 0, kA1A2 = 1, kA2A2 = 2, kMissing = 3, kNonDiploid = 4,
                                   kInvalidAllele = 5, kHaploidA1 = 6, kHaploidA2 = 7 };
constexpr int kCallVerdicts = 8;

// Two alleles with `alt_copies` copies of ALT.
constexpr CallVerdict diploid_verdict(int alt_copies) { return static_cast<CallVerdict>(2 - alt_copies); }

// A verdict as a .bed block codes a call: 00 A1A1, 10 A1A2, 11 A2A2, 01
// missing (and non-diploid, and an allele the record lacks), so that a record's calls are counted for
// several traits as a fileset's block is.
constexpr uint8_t kBedCodeOfVerdict[kCallVerdicts] = {0, 2, 3, 1, 1, 1, 1, 1};
// The males' on X: a haploid call as the homozygote plink stores it.
constexpr uint8_t kMaleBedCodeOfVerdict[kCallVerdicts] = {0, 2, 3, 1, 1, 1, 0, 3};

struct VerdictTally {
  int32_t calls[3][kCallVerdicts] = {};  // [group][verdict]; row kNoPhenotype takes the people left out
  bool without_gt = false;  // the record has no GT field: every call is missing
  // A scan of several traits: the record's calls in .bed coding, two bits a
  // sample, all missing until added (see keep_calls); null otherwise.
  uint8_t *bed_calls = nullptr;
  const uint8_t *bed_codes = kBedCodeOfVerdict;  // kMaleBedCodeOfVerdict for X's males

  void add(Group group, CallVerdict verdict) { ++calls[group][static_cast<int>(verdict)]; }
  // As add(), keeping sample s's call when the calls are kept.
  void add(size_t s, Group group, CallVerdict verdict) {
    ++calls[group][static_cast<int>(verdict)];
    if (bed_calls != nullptr) keep(s, verdict);
  }
  // Keeps sample s's call (bed_calls must be set), without counting it.
  void keep(size_t s, CallVerdict verdict) {
    bed_calls[s / 4] = static_cast<uint8_t>((bed_calls[s / 4] & ~(3u << (2 * (s % 4)))) |
                                            static_cast<unsigned>(bed_codes[static_cast<int>(verdict)])
                                                << (2 * (s % 4)));
  }
  // With `keep`, points bed_calls at this thread's buffer for `samples`
  // calls, every one missing; the buffer is the thread's until its next
  // record.
  void keep_calls(bool keep, size_t samples) {
    if (!keep) return;
    thread_local std::vector<uint8_t> buffer;
    buffer.assign((samples + 3) / 4 + 8, 0x55);
    bed_calls = buffer.data();
  }

  // The six counts and MISSING; returns the non-diploid calls among them.
  int64_t fold(GenotypeCounts &out) const {
    out.missing = 0;
    int64_t non_diploid = 0;
    for (Group g : {kCase, kControl}) {
      const int base = g == kCase ? 0 : 3;
      for (int k = 0; k < 3; ++k) out.counts[base + k] = calls[g][k];
      const int32_t non_diploid_here = calls[g][static_cast<int>(CallVerdict::kNonDiploid)] +
                                       calls[g][static_cast<int>(CallVerdict::kHaploidA1)] +
                                       calls[g][static_cast<int>(CallVerdict::kHaploidA2)];
      const int32_t missing = calls[g][static_cast<int>(CallVerdict::kMissing)] + non_diploid_here +
                              calls[g][static_cast<int>(CallVerdict::kInvalidAllele)];
      out.missing += missing;
      if (g == kCase) out.case_missing = missing;
      non_diploid += non_diploid_here;
    }
    return non_diploid;
  }
  // The calls of X's males, added to `out`: a homozygote or a haploid call
  // is one allele, a heterozygote is missing (as plink sets it) and counted
  // in male_hets; returns the non-diploid calls other than haploid ones.
  int64_t fold_males(GenotypeCounts &out) const {
    int64_t polyploid = 0;
    for (Group g : {kCase, kControl}) {
      const int32_t *row = calls[g];
      const int base = g == kCase ? 0 : 2;
      out.male_alleles[base] += row[static_cast<int>(CallVerdict::kA1A1)] + row[static_cast<int>(CallVerdict::kHaploidA1)];
      out.male_alleles[base + 1] +=
          row[static_cast<int>(CallVerdict::kA2A2)] + row[static_cast<int>(CallVerdict::kHaploidA2)];
      const int32_t hets = row[static_cast<int>(CallVerdict::kA1A2)];
      const int32_t missing = hets + row[static_cast<int>(CallVerdict::kMissing)] +
                              row[static_cast<int>(CallVerdict::kNonDiploid)] +
                              row[static_cast<int>(CallVerdict::kInvalidAllele)];
      out.male_hets += hets;
      out.missing += missing;
      if (g == kCase) out.case_missing += missing;
      polyploid += row[static_cast<int>(CallVerdict::kNonDiploid)];
    }
    return polyploid;
  }
  // The calls of cases and controls that name an allele the record lacks.
  int64_t invalid_alleles() const {
    return static_cast<int64_t>(calls[kCase][static_cast<int>(CallVerdict::kInvalidAllele)]) +
           calls[kControl][static_cast<int>(CallVerdict::kInvalidAllele)];
  }
};

// Sets the variant's counts from its record's tally and adds the calls
// left out to `stats`: non-diploid ones, invalid allele indices, and on X
// (a variant whose males are left out) the haploid calls that plink's
// export writes for males.
inline void fold_calls(const VerdictTally &tally, Variant &variant, BatchStats &stats) {
  const int64_t non_diploid = tally.fold(variant.genotypes);
  variant.calls = tally.bed_calls;
  stats.non_diploid_calls += non_diploid;
  stats.invalid_allele_calls += tally.invalid_alleles();
  if (variant.males_left_out && non_diploid > 0) {
    ++stats.x_records_with_haploid_calls;
    stats.x_haploid_calls += non_diploid;
  }
}

// Tallies a record's calls in each of its passes (see people/strata.h):
// `tally_with(groups, tally)` counts the calls of the people `groups`
// names into `tally`.  One pass is the record's counts as they are;
// otherwise each stratum's counts (its males' alleles apart on X) are
// summed into variant.genotypes, and variant.strata points at them when
// there are strata.  With `keep_calls` (several traits) every pass writes
// into one block of .bed-coded calls, the males' haploid calls as
// homozygotes.
template <typename TallyWith>
void tally_passes(const std::vector<CountingPass> &passes, size_t strata, bool keep_calls, size_t samples,
                  const TallyWith &tally_with, Variant &variant, BatchStats &stats) {
  if (passes.size() == 1) {
    VerdictTally tally;
    tally.keep_calls(keep_calls, samples);
    tally_with(passes[0].groups, tally);
    variant.genotypes = GenotypeCounts();
    fold_calls(tally, variant, stats);
    variant.males_counted = false;
    variant.strata = nullptr;
    variant.strata_count = 0;
    return;
  }
  thread_local std::vector<GenotypeCounts> by_stratum;
  by_stratum.assign(strata, GenotypeCounts());
  uint8_t *calls = nullptr;
  bool males = false;
  int64_t x_non_diploid = 0;
  for (const CountingPass &pass : passes) {
    VerdictTally tally;
    if (keep_calls && calls == nullptr) {
      tally.keep_calls(true, samples);
      calls = tally.bed_calls;
    }
    tally.bed_calls = calls;
    if (pass.males) tally.bed_codes = kMaleBedCodeOfVerdict;
    tally_with(pass.groups, tally);
    GenotypeCounts &into = by_stratum[pass.stratum];
    stats.invalid_allele_calls += tally.invalid_alleles();
    if (pass.males) {
      males = true;
      stats.non_diploid_calls += tally.fold_males(into);
      continue;
    }
    GenotypeCounts counted;
    const int64_t non_diploid = tally.fold(counted);
    into.add(counted);
    stats.non_diploid_calls += non_diploid;
    if (variant.males_left_out) x_non_diploid += non_diploid;
  }
  if (x_non_diploid > 0) {
    ++stats.x_records_with_haploid_calls;
    stats.x_haploid_calls += x_non_diploid;
  }
  variant.genotypes = GenotypeCounts();
  for (const GenotypeCounts &counts : by_stratum) variant.genotypes.add(counts);
  stats.male_het_calls += variant.genotypes.male_hets;
  variant.males_counted = males;
  variant.strata = strata > 1 ? by_stratum.data() : nullptr;
  variant.strata_count = strata > 1 ? strata : 0;
  variant.calls = calls;
}

}  // namespace tesmora_scan

#endif
