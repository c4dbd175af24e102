// The BGEN layout as the scan reads it, from bytes in memory: the header
// block, the sample identifier block, each variant block's identifying
// fields, and the genotype data decompressed and hard-called as plink2
// calls it.  The reader walks the variant blocks; the workers decompress
// and decode them, so every function here may run on any thread.
//
// Malformed bytes are ScanErrors whose message starts with the file's name
// (and the variant, once there is one) and never reads outside the buffer.
#ifndef TESMORA_SCAN_BGEN_BLOCKS_H
#define TESMORA_SCAN_BGEN_BLOCKS_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "input/call_verdict.h"
#include "people/samples.h"

namespace tesmora_scan {

enum class BgenCompression : uint8_t { kNone = 0, kZlib = 1, kZstd = 2 };

struct BgenHeader {
  uint64_t first_variant = 0;  // offset of the first variant block
  uint32_t variants = 0;       // M
  uint32_t samples = 0;        // N
  int layout = 0;              // 1 (v1.1) or 2 (v1.2, v1.3)
  BgenCompression compression = BgenCompression::kNone;
  bool has_sample_ids = false;
};

// The header block and flags.  Throws ScanError naming `name` for a file
// too short, a wrong magic, or a layout or compression this reader lacks.
BgenHeader parse_bgen_header(const uint8_t *data, size_t size, const std::string &name);

// The sample identifier block that follows the header (when its flag is
// set): N identifiers, unique.  Throws ScanError naming `name`.
std::vector<std::string> parse_bgen_sample_ids(const uint8_t *data, size_t size, const BgenHeader &header,
                                               const std::string &name);

// One variant block's identifying fields (views into the file's bytes) and
// where its genotype data lie.
struct BgenVariant {
  std::string_view id, rsid, chromosome, allele1, allele2;
  uint32_t position = 0;
  uint32_t alleles = 0;  // K
  uint64_t start = 0;    // the block's offset in the file
  uint64_t genotypes = 0, genotype_bytes = 0;  // the genotype data block
};

// Reads the variant block at `offset` into `variant` and returns the offset
// after it.  `previous` names the variant before (for messages; empty for
// the first).  Throws ScanError for a block that runs past the end.
uint64_t parse_bgen_variant(const uint8_t *data, size_t size, uint64_t offset, const BgenHeader &header,
                            const std::string &name, const std::string &previous, BgenVariant &variant);

// plink2's hard call from a sample's genotype probabilities: the dosage of
// allele 1, rounded to 1/16384, is called when it lies within the threshold
// of 0, 1 or 2 copies (distance <= threshold x 16384 in those units) and is
// missing otherwise.  The rounding of a probability of B bits goes up from
// the value just below a half unit, as plink2's does.
class HardCallRule {
 public:
  // `threshold` is --hard-call-threshold, from 0 to 0.5.
  explicit HardCallRule(double threshold);
  double threshold() const { return threshold_; }
  // Copies of allele 1 (0, 1, 2) or -1 for no call, from the dosage of
  // allele 1 as `dosage` / (2^bits - 1): for layout 2's two stored values,
  // 2 P(11) + P(12) unphased or the two haplotypes' P(1) phased.
  int call(uint64_t dosage, int bits) const;
  // Layout 1's three probabilities, scaled by their sum (0: missing).
  int call_layout1(uint32_t p11, uint32_t p12, uint32_t p22) const;

  // For bit depth `bits`: the dosage ranges [low[g], high[g]] that call g
  // copies of allele 1 (empty when low > high).
  struct Ranges {
    uint64_t low[3], high[3];
  };
  Ranges ranges(int bits) const;

 private:
  double threshold_;
  int64_t max_distance_;  // in 1/16384 units
};

// Decoding on a worker: a variant's genotype data decompressed (into the
// worker's scratch buffer) and each sample's call tallied by group.
class BgenDecoder {
 public:
  // `first_is_a1`: allele 1 is the counted allele A1 (plink2's ref-last and
  // ref-unknown); otherwise allele 2 is (ref-first).
  BgenDecoder(const BgenHeader &header, const HardCallRule &rule, bool first_is_a1);

  // Tallies the variant's calls into `tally`: a missing sample, and a call
  // the threshold leaves, as missing; a ploidy other than 2 as non-diploid.
  // `where` starts its messages ("FILE: CHROM:POS").  Throws ScanError for
  // data that do not decompress, disagree with the header, or use a bit
  // depth or ploidy outside the format.
  void tally(const uint8_t *file, const BgenVariant &variant, const std::vector<Group> &groups,
             std::vector<uint8_t> &scratch, const std::string &where, VerdictTally &tally) const;

  // The variant's genotype data uncompressed: in the file itself when
  // stored so, otherwise decompressed into `scratch`.  Sets `size`.
  const uint8_t *decompress(const uint8_t *file, const BgenVariant &variant, std::vector<uint8_t> &scratch,
                            size_t &size, const std::string &where) const;

 private:
  void tally_layout1(const uint8_t *data, size_t size, const std::vector<Group> &groups, const std::string &where,
                     VerdictTally &tally) const;
  void tally_layout2(const uint8_t *data, size_t size, const std::vector<Group> &groups, const std::string &where,
                     VerdictTally &tally) const;
  CallVerdict verdict(int allele1_copies) const {
    if (allele1_copies < 0) return CallVerdict::kMissing;
    return diploid_verdict(first_is_a1_ ? allele1_copies : 2 - allele1_copies);
  }

  // Unphased diploid samples at 8 and 16 bits, the depths files use most:
  // the verdict on every dosage 2 P(11) + P(12), looked up.
  bool tally_by_table(const uint8_t *ploidy, const uint8_t *values, int bits, const std::vector<Group> &groups,
                      VerdictTally &tally) const;
  size_t tally_8bit_vectors(const uint8_t *ploidy, const uint8_t *values, const Group *group,
                            VerdictTally &tally) const;

  const BgenHeader header_;
  const HardCallRule rule_;
  const bool first_is_a1_;
  std::vector<uint8_t> pairs8_;    // 8 bits: by P(11) | P(12) << 8; kInvalid where they add up past 1
  std::vector<CallVerdict> verdicts16_;  // 16 bits: by dosage
};

}  // namespace tesmora_scan

#endif
