// The variants of a scan's input, read in batches: a reader fills a batch
// with the next variants in file order, and workers hand each variant of a
// filled batch, with its genotype counts, to a sink that tests it and writes
// its row.
#ifndef TESMORA_SCAN_VARIANT_SOURCE_H
#define TESMORA_SCAN_VARIANT_SOURCE_H

#include <stddef.h>
#include <stdint.h>

#include <algorithm>

#include <string>
#include <string_view>
#include <vector>

#include "common/scan_common.h"

namespace tesmora_scan {

// About this many bytes of genotypes make a batch: enough to amortise the
// hand-over between threads, few enough that 2 x threads + 2 batches in
// flight stay small.
constexpr size_t kBatchBytes = 1 << 20;

// What a batch adds to the closing summary.
struct BatchStats {
  int64_t tested = 0;
  int64_t multiallelic = 0;       // records with more than one ALT allele
  int64_t not_selected = 0;       // outside --chr / --region
  int64_t non_diploid_calls = 0;  // haploid (or polyploid) calls left out
  int64_t invalid_allele_calls = 0;  // calls naming an allele the record lacks (0/2 with one ALT), left out
  int64_t x_records_with_haploid_calls = 0;  // X records with non-diploid calls among the people tested
  int64_t x_haploid_calls = 0;               // and those calls
  int64_t records_without_gt = 0;  // records whose calls were all missing for want of GT
  int64_t index_skipped = 0;       // 1 when an index kept the records outside --region unread
  int64_t haploid_skipped = 0;    // variants on Y and MT, not tested
  int64_t x_tested = 0;           // X variants tested (without the males, or with them haploid)
  int64_t male_het_calls = 0;     // males' heterozygous calls on X, counted as missing
  int64_t pseudo_autosomal = 0;   // X variants in --split-par's regions, tested as XY
  int64_t not_listed = 0;         // left out by --extract / --exclude
  int64_t below_maf = 0;          // left out by --maf
  int64_t above_geno = 0;         // left out by --geno
  int64_t below_hwe = 0;          // left out by --hwe
  int64_t below_mac = 0;          // left out by --mac
  int64_t format_left_out = 0;    // tested, but the output format cannot hold them
  // Tested, but the library gave status -k (k = 1 to 4, TESMORA_NEGATIVE_COUNT
  // to TESMORA_BEYOND_WORKSPACE) rather than a p-value: P is NA.
  int64_t not_computed[5] = {0, 0, 0, 0, 0};
  void add(const BatchStats &other) {
    for (int k = 0; k < 5; ++k) not_computed[k] += other.not_computed[k];
    above_geno += other.above_geno;
    below_hwe += other.below_hwe;
    below_mac += other.below_mac;
    format_left_out += other.format_left_out;
    records_without_gt += other.records_without_gt;
    index_skipped = std::max(index_skipped, other.index_skipped);
    tested += other.tested;
    multiallelic += other.multiallelic;
    not_selected += other.not_selected;
    non_diploid_calls += other.non_diploid_calls;
    invalid_allele_calls += other.invalid_allele_calls;
    x_records_with_haploid_calls += other.x_records_with_haploid_calls;
    x_haploid_calls += other.x_haploid_calls;
    haploid_skipped += other.haploid_skipped;
    x_tested += other.x_tested;
    male_het_calls += other.male_het_calls;
    pseudo_autosomal += other.pseudo_autosomal;
    not_listed += other.not_listed;
    below_maf += other.below_maf;
  }
  // Counts a variant left untested for the first reason that holds, in the
  // order --chr/--region, --extract/--exclude, Y and MT, more than one ALT
  // (what the user left out first: a Y variant --extract does not list is
  // not one skipped for its ploidy); returns whether one held.
  bool count_if_passed_over(bool selected, bool haploid, bool multiallelic_record, bool listed) {
    if (!selected) {
      ++not_selected;
    } else if (!listed) {
      ++not_listed;
    } else if (haploid) {
      ++haploid_skipped;
    } else if (multiallelic_record) {
      ++multiallelic;
    } else {
      return false;
    }
    return true;
  }
  // Variants the scan has passed, tested or not, for the progress line.
  int64_t variants_seen() const {
    return tested + multiallelic + haploid_skipped + not_listed + below_maf + above_geno + below_hwe + below_mac;
  }
};

// One variant as a source hands it on: its text as written out (views into
// the source's batch, valid during the call) and its counts.  A counts file
// gives a marker name (in `id`) and no place.
struct Variant {
  std::string_view chromosome, position, id, a1, a2;
  GenotypeCounts genotypes;
  bool males_left_out = false;  // an X variant, counted without the males as diploid
  // An X variant whose males are counted apart, haploid, in
  // genotypes.male_alleles (and in each stratum's).
  bool males_counted = false;
  // On X in --split-par's pseudo-autosomal regions: 1 or 2 (PAR1, PAR2),
  // tested as diploid for everyone and named so in the rows; 0 elsewhere.
  uint8_t par = 0;
  // --strata: each stratum's counts, `strata_count` of them (in the order
  // of Samples::strata_names), valid during the sink's take; `genotypes`
  // is their sum.  Null without strata.
  const GenotypeCounts *strata = nullptr;
  size_t strata_count = 0;
  // A scan of several traits (Samples::traits): the calls of every sample,
  // in the order of the samples and coded as a .bed block (see fileset.h),
  // and `genotypes` is not counted; null otherwise.  On X the males' calls
  // may be there or missing: they are not counted either way.
  const uint8_t *calls = nullptr;
  int64_t line = 0;  // the input line, for messages; 0 where lines mean nothing
};

// Where a variant stands, for messages: "FILE: CHROM:POS".
inline std::string file_and_place(const std::string &file, const Variant &variant) {
  return file + ": " + std::string(variant.chromosome) + ":" + std::string(variant.position);
}

// The counts of several traits from a variant's calls (see
// input/trait_counts.h).
class TraitCounting {
 public:
  virtual ~TraitCounting() = default;
  virtual size_t traits() const = 0;
  // An untestable trait (no cases or no controls) is not counted.
  virtual bool testable(size_t trait) const = 0;
  // The strata each trait is counted in (1: none).
  virtual size_t strata() const { return 1; }
  // Counts variant.calls into counts[t] for every testable trait t, and
  // with strata() > 1 each stratum s into by_stratum[t * strata() + s],
  // counts[t] being their sum.
  virtual void count(const Variant &variant, GenotypeCounts *counts, GenotypeCounts *by_stratum) const = 0;
};

class VariantSink {
 public:
  virtual ~VariantSink() = default;
  virtual void take(const Variant &variant) = 0;
};

class VariantSource {
 public:
  virtual ~VariantSource() = default;
  // Makes room for `count` batches, numbered from 0.
  virtual void allocate_batches(size_t count) = 0;
  // Reader: fills a batch with the next variants in file order, adding what
  // it passes over to `stats`; returns false, leaving the batch empty, once
  // the input has nothing more.  Throws ScanError.
  virtual bool fill(size_t batch, BatchStats &stats) = 0;
  // Workers, on different batches at once: hands each variant of the batch
  // to `sink`, in order, adding what it leaves out to `stats`.  Throws
  // ScanError; the variants handed on before stay handed on.
  virtual void process(size_t batch, VariantSink &sink, BatchStats &stats) = 0;
  // Before allocate_batches: at most this many variants a batch (a scan of
  // several traits makes a row per trait of each, and the batches in
  // flight hold them).  A source whose batches are small anyway may keep
  // its own.
  virtual void limit_batch_variants(size_t /*variants*/) {}
  // Variants the scan will test or skip as multi-allelic, or -1 when not
  // known in advance.
  virtual int64_t expected_variants() const { return -1; }
  // The distinct chromosome names of the whole input, where the source has
  // read them before the first batch (a fileset's .bim); empty otherwise.
  virtual std::vector<std::string> chromosome_names() const { return {}; }
  // The start of a message about one variant, such as "FILE:LINE: marker
  // 'rs1'" or "FILE: 1:12345".
  virtual std::string where(const Variant &variant) const = 0;
};

}  // namespace tesmora_scan

#endif
