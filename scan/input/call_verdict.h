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

namespace tesmora_scan {

// The first three are the genotype columns' order; a missing call, a call
// of other than two alleles and a call naming an allele the record does
// not have (0/2 with one ALT) all count as MISSING, the last two also in
// the summary.
enum class CallVerdict : uint8_t { kA1A1 = 0, kA1A2 = 1, kA2A2 = 2, kMissing = 3, kNonDiploid = 4,
                                   kInvalidAllele = 5 };
constexpr int kCallVerdicts = 6;

// Two alleles with `alt_copies` copies of ALT.
constexpr CallVerdict diploid_verdict(int alt_copies) { return static_cast<CallVerdict>(2 - alt_copies); }

// A verdict as a .bed block codes a call: 00 A1A1, 10 A1A2, 11 A2A2, 01
// missing (and non-diploid, and an allele the record lacks), so that a record's calls are counted for
// several traits as a fileset's block is.
constexpr uint8_t kBedCodeOfVerdict[kCallVerdicts] = {0, 2, 3, 1, 1, 1};

struct VerdictTally {
  int32_t calls[3][kCallVerdicts] = {};  // [group][verdict]; row kNoPhenotype takes the people left out
  bool without_gt = false;  // the record has no GT field: every call is missing
  // A scan of several traits: the record's calls in .bed coding, two bits a
  // sample, all missing until added (see keep_calls); null otherwise.
  uint8_t *bed_calls = nullptr;

  void add(Group group, CallVerdict verdict) { ++calls[group][static_cast<int>(verdict)]; }
  // As add(), keeping sample s's call when the calls are kept.
  void add(size_t s, Group group, CallVerdict verdict) {
    ++calls[group][static_cast<int>(verdict)];
    if (bed_calls != nullptr) keep(s, verdict);
  }
  // Keeps sample s's call (bed_calls must be set), without counting it.
  void keep(size_t s, CallVerdict verdict) {
    bed_calls[s / 4] = static_cast<uint8_t>((bed_calls[s / 4] & ~(3u << (2 * (s % 4)))) |
                                            static_cast<unsigned>(kBedCodeOfVerdict[static_cast<int>(verdict)])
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
      const int32_t missing = calls[g][static_cast<int>(CallVerdict::kMissing)] +
                              calls[g][static_cast<int>(CallVerdict::kNonDiploid)] +
                              calls[g][static_cast<int>(CallVerdict::kInvalidAllele)];
      out.missing += missing;
      if (g == kCase) out.case_missing = missing;
      non_diploid += calls[g][static_cast<int>(CallVerdict::kNonDiploid)];
    }
    return non_diploid;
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

}  // namespace tesmora_scan

#endif
