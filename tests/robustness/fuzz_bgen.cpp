// libFuzzer target for the BGEN parser and decoder as the reader and the
// workers run them: the header, the sample identifier block, the variant
// blocks, and each variant's genotype data decompressed and hard-called.
//
// Input: a byte choosing the hard-call threshold (low 7 bits, over 256) and
// the REF mode (high bit), then the BGEN file.  Malformed input must be a
// ScanError, never a read outside the buffer.  Every decoded variant tallies
// each sample once; for uncompressed layout 2 data, the calls must equal a
// bit-by-bit reading of the probabilities through the rule's own call().
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/scan_common.h"
#include "input/bgen_blocks.h"

using namespace tesmora_scan;

namespace {

[[noreturn]] void finding(const std::string &what) {
  std::fprintf(stderr, "fuzz_bgen: %s\n", what.c_str());
  std::abort();
}

uint64_t slow_bits(const uint8_t *data, uint64_t bit, int bits) {
  uint64_t value = 0;
  for (int k = 0; k < bits; ++k) value |= static_cast<uint64_t>((data[(bit + k) >> 3] >> ((bit + k) & 7)) & 1) << k;
  return value;
}

// The calls of uncompressed layout 2 data read slowly, tallied into `tally`
// by the same groups; false when the data are not plainly decodable.
bool slow_tally(const uint8_t *data, size_t size, uint32_t samples, const HardCallRule &rule, bool first_is_a1,
                const std::vector<Group> &groups, VerdictTally &tally) {
  if (size < 10 + uint64_t{samples}) return false;
  const bool phased = data[8 + samples] == 1;
  const int bits = data[9 + samples];
  uint64_t bit = 0;
  const uint8_t *values = data + 10 + samples;
  for (uint32_t s = 0; s < samples; ++s) {
    const unsigned ploidy = data[8 + s] & 63u;
    CallVerdict v;
    if (data[8 + s] & 0x80u) {
      v = CallVerdict::kMissing;
    } else if (ploidy == 1) {
      // One allele: the homozygote of twice its dosage, or missing.
      const int copies = rule.call(2 * slow_bits(values, bit, bits), bits);
      const int a1_copies = first_is_a1 ? copies : 2 - copies;
      v = copies < 0 || copies == 1 ? CallVerdict::kMissing
          : a1_copies == 2          ? CallVerdict::kHaploidA1
                                    : CallVerdict::kHaploidA2;
    } else if (ploidy != 2) {
      v = CallVerdict::kNonDiploid;
    } else {
      const uint64_t a = slow_bits(values, bit, bits), b = slow_bits(values, bit + bits, bits);
      const int copies = rule.call(phased ? a + b : 2 * a + b, bits);
      v = copies < 0 ? CallVerdict::kMissing : diploid_verdict(first_is_a1 ? copies : 2 - copies);
    }
    tally.add(groups[s], v);
    bit += uint64_t{ploidy} * bits;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
  if (size < 1) return 0;
  const double threshold = (input[0] & 0x7f) / 256.0;
  const bool first_is_a1 = (input[0] & 0x80) != 0;
  // The file in a buffer of its own size, so that a read past its end is caught.
  std::vector<uint8_t> file(input + 1, input + size);
  const uint8_t *data = file.data();
  const std::string name = "fuzz.bgen";
  try {
    const BgenHeader header = parse_bgen_header(data, file.size(), name);
    if (header.has_sample_ids) parse_bgen_sample_ids(data, file.size(), header, name);
    if (header.samples > 4096) return 0;  // the groups would outgrow the input
    std::vector<Group> groups(header.samples);
    for (uint32_t s = 0; s < header.samples; ++s) groups[s] = s % 3 == 0 ? kCase : s % 3 == 1 ? kControl : kNoPhenotype;
    const HardCallRule rule(threshold);
    const BgenDecoder decoder(header, rule, first_is_a1);
    std::vector<uint8_t> scratch;
    uint64_t offset = header.first_variant;
    std::string previous;
    for (uint32_t v = 0; v < header.variants && v < 64; ++v) {
      BgenVariant variant;
      offset = parse_bgen_variant(data, file.size(), offset, header, name, previous, variant);
      previous = "variant " + std::to_string(v + 1);
      if (variant.alleles != 2) continue;
      VerdictTally tally;
      try {
        decoder.tally(data, variant, groups, scratch, name, tally);
      } catch (const ScanError &) {
        continue;
      }
      int64_t tallied = 0;
      for (const auto &row : tally.calls)
        for (int32_t count : row) tallied += count;
      if (tallied != header.samples) finding("tallied " + std::to_string(tallied) + " calls for " +
                                             std::to_string(header.samples) + " samples");
      if (header.layout == 2 && header.compression == BgenCompression::kNone) {
        VerdictTally slow;
        if (slow_tally(data + variant.genotypes, variant.genotype_bytes, header.samples, rule, first_is_a1, groups,
                       slow)) {
          for (int g = 0; g < 3; ++g)
            for (int k = 0; k < kCallVerdicts; ++k)
              if (slow.calls[g][k] != tally.calls[g][k]) finding("the calls differ from a bit-by-bit reading");
        }
      }
    }
  } catch (const ScanError &) {
  }
  return 0;
}
