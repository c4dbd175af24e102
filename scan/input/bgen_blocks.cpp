/*
 * Turns the bytes of a BGEN file into counts of hard calls by sample group. The header is parsed
 * first, because its layout, compression and sample count steer all later steps; variant blocks
 * are then parsed in a chain, each giving the offset where the next starts. BgenDecoder tallies
 * one parsed variant: it decompresses the genotype data if need be, turns each sample's
 * probabilities into a dosage of allele 1 and has HardCallRule decide the call. Unphased diploid
 * data of 8 or 16 bits go through lookup tables or SSE2 vectors; a general bit reader takes other
 * layout 2 data and whatever the fast path declines.
 */
#include "input/bgen_blocks.h"

#include <libdeflate.h>
#include <zstd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_set>

#include "common/scan_common.h"

namespace tesmora_scan {

namespace {

constexpr int64_t kDosageUnit = 16384;  // plink2's dosages are multiples of 1/16384

// Built byte by byte, so the value is little-endian whatever the host and p needs no alignment.
// The caller must have checked that the bytes exist.
uint32_t u16(const uint8_t *p) { return p[0] | static_cast<uint32_t>(p[1]) << 8; }
uint32_t u32(const uint8_t *p) {
  return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Reads fixed-size fields and length-prefixed strings from [data, data +
// size) at an offset, or says what ran past the end.
class Cursor {
 public:
  // An offset past the end is allowed here: has() then refuses each read, so callers need not
  // check it first.
  Cursor(const uint8_t *data, size_t size, uint64_t offset) : data_(data), size_(size), offset_(offset) {}
  uint64_t offset() const { return offset_; }
  // Compares with the bytes left instead of adding to the offset, so a huge length cannot wrap
  // around and pass. With size 10 and offset 8, has(2) holds and has(3) does not.
  bool has(uint64_t bytes) const { return offset_ <= size_ && bytes <= size_ - offset_; }
  bool read16(uint32_t &value) {
    if (!has(2)) return false;
    value = u16(data_ + offset_);
    offset_ += 2;
    return true;
  }
  bool read32(uint32_t &value) {
    if (!has(4)) return false;
    value = u32(data_ + offset_);
    offset_ += 4;
    return true;
  }
  // The view points into the data and copies nothing, so it is valid only as long as the data are.
  bool text(uint32_t length, std::string_view &out) {
    if (!has(length)) return false;
    out = std::string_view(reinterpret_cast<const char *>(data_ + offset_), length);
    offset_ += length;
    return true;
  }
  // When the string itself does not fit, the length prefix has already been consumed, so the
  // cursor no longer marks the start of the field. Callers here throw at the first false and never
  // resume.
  bool text16(std::string_view &out) {
    uint32_t length;
    return read16(length) && text(length, out);
  }
  bool text32(std::string_view &out) {
    uint32_t length;
    return read32(length) && text(length, out);
  }
  bool skip(uint64_t bytes) {
    if (!has(bytes)) return false;
    offset_ += bytes;
    return true;
  }

 private:
  const uint8_t *data_;
  size_t size_;
  uint64_t offset_;
};

struct DeflateDeleter {
  void operator()(libdeflate_decompressor *d) const { libdeflate_free_decompressor(d); }
};
struct ZstdDeleter {
  void operator()(ZSTD_DCtx *d) const { ZSTD_freeDCtx(d); }
};

// Each thread keeps one decompressor for its lifetime, which saves an allocation per variant and
// needs no lock, as a decompressor must not serve two threads at once.
libdeflate_decompressor *thread_inflater() {
  thread_local std::unique_ptr<libdeflate_decompressor, DeflateDeleter> d(libdeflate_alloc_decompressor());
  if (!d) throw std::bad_alloc();
  return d.get();
}

// Kept per thread for the same reasons as the inflater; a ZSTD context may be reused for one frame
// after another.
ZSTD_DCtx *thread_zstd() {
  thread_local std::unique_ptr<ZSTD_DCtx, ZstdDeleter> d(ZSTD_createDCtx());
  if (!d) throw std::bad_alloc();
  return d.get();
}

// The `bits`-bit value at bit `bit` of `data` (little-endian bit order);
// `size` bytes are readable.
inline uint64_t bits_at(const uint8_t *data, size_t size, uint64_t bit, int bits) {
  // One 64-bit word is enough for any depth up to 32: a value starting at bit 7 of its byte ends
  // within 39 bits.
  const uint64_t byte = bit >> 3;
  uint64_t word = 0;
  // The eight-byte copy is taken only if it stays inside the data, and relies on a little-endian
  // host. Nearer the end the word is put together from the bytes that remain, those past the end
  // counting as zero.
  if (byte + 8 <= size) {
    std::memcpy(&word, data + byte, 8);
  } else {
    for (uint64_t k = 0; byte + k < size && k < 8; ++k) word |= static_cast<uint64_t>(data[byte + k]) << (8 * k);
  }
  return (word >> (bit & 7)) & ((uint64_t{1} << bits) - 1);
}

}  // namespace

// Checks run in the order that makes the next read possible: 24 bytes cover the smallest header,
// and only a header length known to fit is then used to find the flags.
BgenHeader parse_bgen_header(const uint8_t *data, size_t size, const std::string &name) {
  if (size < 24) throw ScanError(name + ": not a BGEN file (shorter than its header) or truncated");
  // Both lengths are counted from byte 4, after the offset field itself, which is why they can be
  // compared directly and why 4 is added to get a position in the file.
  const uint32_t offset = u32(data), header_length = u32(data + 4);
  if (std::memcmp(data + 16, "bgen", 4) != 0 && std::memcmp(data + 16, "\0\0\0\0", 4) != 0)
    throw ScanError(name + ": not a BGEN file (no 'bgen' magic at byte 16)");
  if (header_length < 20 || header_length > offset)
    throw ScanError(name + ": not a BGEN file (header length " + std::to_string(header_length) +
                    " does not fit before the first variant at byte " + std::to_string(4 + uint64_t{offset}) + ")");
  if (uint64_t{4} + header_length > size) throw ScanError(name + ": truncated inside its header");
  BgenHeader header;
  header.first_variant = uint64_t{4} + offset;
  header.variants = u32(data + 8);
  header.samples = u32(data + 12);
  // The flags are the last four bytes of the header block, which runs from byte 4 to byte 4 +
  // header_length, so they start at byte header_length. Free data between the magic and the flags
  // is thereby skipped.
  const uint32_t flags = u32(data + header_length);
  // Bits 0 and 1 hold the compression, bits 2 to 5 the layout and bit 31 whether sample
  // identifiers follow. Flags of 0x8000000a, for instance, give compression 2, layout 2 and
  // identifiers present.
  header.layout = static_cast<int>((flags >> 2) & 0xf);
  header.has_sample_ids = (flags >> 31) != 0;
  const uint32_t compression = flags & 3;
  if (header.layout != 1 && header.layout != 2)
    throw ScanError(name + ": unsupported BGEN layout " + std::to_string(header.layout) +
                    " (this reader knows layouts 1 and 2: BGEN v1.1 to v1.3)");
  // Must come before the cast below, which takes the number as the enumerator's value unchecked.
  // Compression 2 exists for layout 2 only.
  if (compression == 3 || (compression == 2 && header.layout == 1))
    throw ScanError(name + ": unsupported compression " + std::to_string(compression) + " for layout " +
                    std::to_string(header.layout));
  header.compression = static_cast<BgenCompression>(compression);
  if (header.samples == 0) throw ScanError(name + ": no samples, so no genotypes");
  return header;
}

// Expects data whose header parse_bgen_header has accepted, since it reads the header length again
// without a check, and a file that has an identifier block. The returned strings are copies in
// file order, so they outlive the data.
std::vector<std::string> parse_bgen_sample_ids(const uint8_t *data, size_t size, const BgenHeader &header,
                                               const std::string &name) {
  const uint64_t start = uint64_t{4} + u32(data + 4);
  Cursor cursor(data, size, start);
  uint32_t length, count;
  if (!cursor.read32(length) || !cursor.read32(count))
    throw ScanError(name + ": truncated inside its sample identifier block");
  // The block's length includes its own two 4-byte fields, so it ends at start + length. The limit
  // holds for each identifier too, which keeps a wrong length prefix from reading on into the
  // variants.
  if (start + length > header.first_variant)
    throw ScanError(name + ": the sample identifier block runs into the first variant");
  if (count != header.samples)
    throw ScanError(name + ": the sample identifier block lists " + std::to_string(count) + " samples, the header " +
                    std::to_string(header.samples));
  std::vector<std::string> ids;
  ids.reserve(count < length / 2 ? count : length / 2);  // a damaged count does not size the list
  // Holds views into the data, not into ids, so growth of ids cannot leave them dangling.
  std::unordered_set<std::string_view> seen;
  for (uint32_t i = 0; i < count; ++i) {
    std::string_view id;
    if (!cursor.text16(id) || cursor.offset() > start + length)
      throw ScanError(name + ": the sample identifier block ends inside sample " + std::to_string(i + 1));
    if (!seen.insert(id).second) throw ScanError(name + ": duplicate sample identifier '" + std::string(id) + "'");
    ids.emplace_back(id);
  }
  return ids;
}

// Only locates the genotype data; nothing is decompressed here. The returned offset is where the
// next block starts. The strings in `variant` are views into `data`, and its offsets count from
// the start of `data`, so decompress() must be given the same base.
uint64_t parse_bgen_variant(const uint8_t *data, size_t size, uint64_t offset, const BgenHeader &header,
                            const std::string &name, const std::string &previous, BgenVariant &variant) {
  Cursor cursor(data, size, offset);
  // Names the block by the variant before it, because its own identifiers may be what is cut off;
  // the first variant has none before it and is named by its byte.
  const auto cut = [&](const char *where) {
    return ScanError(name + ": truncated: the variant block " +
                     (previous.empty() ? std::string("at byte ") + std::to_string(offset)
                                       : "after " + previous) +
                     " ends inside its " + where + " (an incomplete download or copy?)");
  };
  variant.start = offset;
  // Layout 1 repeats the sample count in front of each variant. A mismatch must stop here, as the
  // size of uncompressed data is worked out from the header's count.
  if (header.layout == 1) {
    uint32_t samples;
    if (!cursor.read32(samples)) throw cut("sample count");
    if (samples != header.samples)
      throw ScanError(name + ": the variant block at byte " + std::to_string(offset) + " has " +
                      std::to_string(samples) + " samples, the header " + std::to_string(header.samples));
  }
  uint32_t position;
  if (!cursor.text16(variant.id) || !cursor.text16(variant.rsid) || !cursor.text16(variant.chromosome) ||
      !cursor.read32(position))
    throw cut("identifiers");
  variant.position = position;
  // Layout 1 stores no allele count: its variants have two.
  uint32_t alleles = 2;
  if (header.layout == 2 && !cursor.read16(alleles)) throw cut("allele count");
  variant.alleles = alleles;
  variant.allele1 = variant.allele2 = std::string_view();
  // All alleles are read, though only the first two are kept, because the genotype data start
  // after the last one. With more than two, `alleles` lets the caller see it; tally_layout2
  // refuses such data.
  for (uint32_t k = 0; k < alleles; ++k) {
    std::string_view allele;
    if (!cursor.text32(allele)) throw cut("alleles");
    if (k == 0) variant.allele1 = allele;
    else if (k == 1) variant.allele2 = allele;
  }
  uint64_t bytes;
  // The one case without a length field: three 16-bit probabilities per sample, so 100 samples
  // take 600 bytes. In compressed layout 2 the length read below also covers the 4-byte
  // uncompressed size that decompress() strips.
  if (header.layout == 1 && header.compression == BgenCompression::kNone) {
    bytes = uint64_t{6} * header.samples;
  } else {
    uint32_t length;
    if (!cursor.read32(length)) throw cut("genotype data");
    bytes = length;
  }
  variant.genotypes = cursor.offset();
  variant.genotype_bytes = bytes;
  // Guarantees that the genotype bytes lie wholly inside the data, which decompress() relies on
  // without checking again.
  if (!cursor.skip(bytes)) throw cut("genotype data");
  return cursor.offset();
}

HardCallRule::HardCallRule(double threshold)
    : threshold_(threshold), max_distance_(static_cast<int64_t>(std::floor(threshold * kDosageUnit))) {}

namespace {

// The dosage of allele 1 in 1/16384 units, from `dosage` / (2^bits - 1).
inline int64_t dosage_units(uint64_t dosage, int bits) {
  // The product stays far below 64 bits: at 32 bits a dosage is under 2^33, and 16384 adds 14
  // more. At 8 bits a dosage of 255 gives 16384 units, exactly one copy.
  const uint64_t max = (uint64_t{1} << bits) - 1;
  // plink2 rounds the value just below a half unit up: adding 2^(bits-1)
  // rather than (2^bits - 1) / 2 before dividing does the same.
  const uint64_t half = bits > 1 ? uint64_t{1} << (bits - 1) : 0;
  return static_cast<int64_t>((dosage * kDosageUnit + half) / max);
}

}  // namespace

// Takes the nearest whole number of copies, or -1 when the dosage is too far from it. With
// threshold 0.1 at 8 bits, dosage 25 is 1606 units and is called 0, while 26 is 1671 units, beyond
// 1638, and gives -1.
int HardCallRule::call(uint64_t dosage, int bits) const {
  const int64_t units = dosage_units(dosage, bits);
  const int64_t nearest = (units + kDosageUnit / 2) / kDosageUnit;
  const int64_t distance = units - nearest * kDosageUnit;
  return (distance < 0 ? -distance : distance) <= max_distance_ ? static_cast<int>(nearest) : -1;
}

// Divides by the actual sum of the three values instead of a fixed scale, so triples whose
// rounding makes them miss the exact total still give a proper dosage. All three zero means no
// data and gives -1, which also avoids dividing by zero.
int HardCallRule::call_layout1(uint32_t p11, uint32_t p12, uint32_t p22) const {
  const uint64_t total = uint64_t{p11} + p12 + p22;
  if (total == 0) return -1;
  // (2 P11 + P12) / total in 1/16384 units, rounded half up.
  const int64_t units =
      static_cast<int64_t>(((uint64_t{2} * p11 + p12) * 2 * kDosageUnit + total) / (2 * total));
  const int64_t nearest = (units + kDosageUnit / 2) / kDosageUnit;
  const int64_t distance = units - nearest * kDosageUnit;
  return (distance < 0 ? -distance : distance) <= max_distance_ ? static_cast<int>(nearest) : -1;
}

// Restates call() as bounds on the stored dosage, so that a loop over samples compares integers
// without dividing. With threshold 0.1 at 8 bits the ranges are 0 to 25, 230 to 280 and 485 to
// 510; dosages between them are not called.
HardCallRule::Ranges HardCallRule::ranges(int bits) const {
  // The largest dosage, two full copies: 510 at 8 bits.
  const uint64_t top = 2 * ((uint64_t{1} << bits) - 1);
  // The first dosage whose units reach `target` (top + 1 when none does).
  const auto first_reaching = [&](int64_t target) {
    uint64_t low = 0, high = top + 1;
    // Bisection works because the units never fall as the dosage grows. A depth of 32 bits takes
    // some 33 steps, where a scan would take billions.
    while (low < high) {
      const uint64_t mid = low + (high - low) / 2;
      if (dosage_units(mid, bits) >= target) high = mid;
      else low = mid + 1;
    }
    return low;
  };
  Ranges ranges;
  for (int g = 0; g < 3; ++g) {
    const int64_t centre = g * kDosageUnit;
    ranges.low[g] = first_reaching(centre - max_distance_);
    const uint64_t past = first_reaching(centre + max_distance_ + 1);
    ranges.high[g] = past - 1;  // below low when empty; past >= 1 since units(0) = 0
  }
  return ranges;
}

namespace {
// Marks byte pairs whose probabilities add up past 1; it must differ from each verdict's number.
constexpr uint8_t kInvalid = 0xff;
}  // namespace

// Works out every possible call in advance for the two common depths, so tallying needs one lookup
// per sample. Only layout 2 has these depths, so layout 1 skips the cost.
BgenDecoder::BgenDecoder(const BgenHeader &header, const HardCallRule &rule, bool first_is_a1)
    : header_(header), rule_(rule), first_is_a1_(first_is_a1) {
  if (header.layout != 2) return;
  pairs8_.resize(65536);
  // The index is the sample's two bytes read as a little-endian number: a is P(11), b is P(12),
  // and 2a + b is the dosage of allele 1.
  for (uint32_t a = 0; a < 256; ++a)
    for (uint32_t b = 0; b < 256; ++b)
      pairs8_[a | b << 8] = a + b > 255 ? kInvalid : static_cast<uint8_t>(verdict(rule.call(2 * a + b, 8)));
  // Indexed by dosage, as a table of all 16-bit pairs would need 2^32 entries. The sum a + b is
  // therefore checked by the reader, which also keeps the index within 131070.
  verdicts16_.resize(2 * 65535 + 1);
  for (uint32_t dosage = 0; dosage < verdicts16_.size(); ++dosage) verdicts16_[dosage] = verdict(rule.call(dosage, 16));
}

// False (the general path then says what is wrong) for probabilities that
// add up past 1 or a ploidy byte that is neither 2 nor 2 with the missing bit.
bool BgenDecoder::tally_by_table(const uint8_t *ploidy, const uint8_t *values, int bits,
                                 const std::vector<Group> &groups, VerdictTally &tally) const {
  const size_t samples = header_.samples;
  const Group *group = groups.data();
  size_t s = 0;
#if defined(__SSE2__)
  // The vector loop counts without keeping each call.
  if (bits == 8 && tally.bed_calls == nullptr) s = tally_8bit_vectors(ploidy, values, group, tally);
  // Has to precede the loop: SIZE_MAX means declined, not a count of samples done. Otherwise the
  // loop goes on with the samples after the last full sixteen.
  if (s == SIZE_MAX) return false;
#endif
  // Four tallies, by sample mod 4, so that runs of like calls do not wait
  // on one counter each.
  int32_t counts[4][3][kCallVerdicts] = {};
  for (; s < samples; ++s) {
    uint8_t v;
    if (bits == 8) {
      v = pairs8_[values[2 * s] | static_cast<uint32_t>(values[2 * s + 1]) << 8];
      if (v == kInvalid) return false;  // the general path says which sample
    } else {
      const uint32_t a = u16(values + 4 * s), b = u16(values + 4 * s + 2);
      if (a + b > 65535) return false;
      v = static_cast<uint8_t>(verdicts16_[2 * a + b]);
    }
    // Ploidy bytes other than 2, and 2 with the missing bit, are the
    // general path's to judge.
    if (ploidy[s] != 2) {
      if (ploidy[s] != 0x82) return false;
      v = static_cast<uint8_t>(CallVerdict::kMissing);
    }
    ++counts[s & 3][group[s]][v];
    if (tally.bed_calls != nullptr) tally.keep(s, static_cast<CallVerdict>(v));
  }
  // Added only once all samples have passed, so the counters of this loop never reach the tally on
  // a false return.
  for (int k = 0; k < 4; ++k)
    for (int g = 0; g < 3; ++g)
      for (int v = 0; v < kCallVerdicts; ++v) tally.calls[g][v] += counts[k][g][v];
  return true;
}

#if defined(__SSE2__)
// Sixteen samples at a time: each one's dosage 2 P(11) + P(12) set against
// the rule's ranges, its verdict (or MISSING) combined with its group into
// a code 4 x group + verdict, and the twelve codes counted in byte lanes.
// Returns the samples done (a multiple of 16), or SIZE_MAX when a sample's
// probabilities add up past 1 or a ploidy byte is neither 2 nor missing 2.
size_t BgenDecoder::tally_8bit_vectors(const uint8_t *ploidy, const uint8_t *values, const Group *group,
                                       VerdictTally &tally) const {
  // Under 16 samples `whole` is 0 and the table loop does them all.
  const size_t samples = header_.samples, whole = samples / 16 * 16;
  const HardCallRule::Ranges r = rule_.ranges(8);  // every bound at most 511
  const auto lanes = [](uint64_t value) { return _mm_set1_epi16(static_cast<int16_t>(value)); };
  // SSE2 has only strict signed comparisons, so each inclusive bound is moved out by one: with
  // threshold 0.1 these are 26, 229, 281 and 484. The largest, 512, is well within a signed 16-bit
  // lane.
  const __m128i below0 = lanes(r.high[0] + 1), above1 = lanes(r.low[1] - 1), below1 = lanes(r.high[1] + 1),
                above2 = lanes(r.low[2] - 1);
  const __m128i verdict0 = lanes(static_cast<uint64_t>(verdict(0))), verdict1 = lanes(static_cast<uint64_t>(verdict(1))),
                verdict2 = lanes(static_cast<uint64_t>(verdict(2))),
                missing16 = lanes(static_cast<uint64_t>(CallVerdict::kMissing));
  const __m128i low_bytes = _mm_set1_epi16(0x00ff), limit = _mm_set1_epi16(255), two = _mm_set1_epi8(2),
                missing_two = _mm_set1_epi8(static_cast<char>(0x82)),
                missing8 = _mm_set1_epi8(static_cast<char>(CallVerdict::kMissing)), zero = _mm_setzero_si128();
  __m128i invalid = zero;
  uint64_t totals[12] = {};
  // Takes eight samples as 16-bit lanes, P(11) in the low byte and P(12) in the high byte.
  // Impossible sums are only gathered in `invalid`, which keeps the loop free of branches. Lanes
  // in none of the three ranges become MISSING.
  const auto verdicts_of = [&](__m128i pairs) {
    const __m128i a = _mm_and_si128(pairs, low_bytes), b = _mm_srli_epi16(pairs, 8);
    invalid = _mm_or_si128(invalid, _mm_cmpgt_epi16(_mm_add_epi16(a, b), limit));
    const __m128i dosage = _mm_add_epi16(_mm_add_epi16(a, a), b);
    const __m128i is0 = _mm_cmplt_epi16(dosage, below0);
    const __m128i is1 = _mm_and_si128(_mm_cmpgt_epi16(dosage, above1), _mm_cmplt_epi16(dosage, below1));
    const __m128i is2 = _mm_cmpgt_epi16(dosage, above2);
    const __m128i called = _mm_or_si128(_mm_or_si128(is0, is1), is2);
    return _mm_or_si128(_mm_or_si128(_mm_and_si128(is0, verdict0), _mm_and_si128(is1, verdict1)),
                        _mm_or_si128(_mm_and_si128(is2, verdict2), _mm_andnot_si128(called, missing16)));
  };
  for (size_t start = 0; start < whole;) {
    // Byte counters hold 255 steps.
    const size_t end = std::min(whole, start + 255 * 16);
    __m128i counts[12];
    for (__m128i &c : counts) c = zero;
    for (; start < end; start += 16) {
      const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i *>(values + 2 * start));
      const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i *>(values + 2 * start + 16));
      // Packing puts the first eight samples in the low bytes and the next eight in the high
      // bytes, so the order matches the ploidy and group bytes loaded below.
      __m128i verdicts = _mm_packus_epi16(verdicts_of(first), verdicts_of(second));
      // Ploidy bytes are 2, or 2 with the missing bit; any other is the
      // general path's to judge.
      const __m128i ploidies = _mm_loadu_si128(reinterpret_cast<const __m128i *>(ploidy + start));
      const __m128i missing = _mm_cmpeq_epi8(ploidies, missing_two);
      invalid = _mm_or_si128(invalid, _mm_andnot_si128(_mm_or_si128(missing, _mm_cmpeq_epi8(ploidies, two)),
                                                       _mm_set1_epi8(-1)));
      verdicts = _mm_or_si128(_mm_andnot_si128(missing, verdicts), _mm_and_si128(missing, missing8));
      // Relies on Group being one byte wide with values 0 to 2.
      const __m128i groups = _mm_loadu_si128(reinterpret_cast<const __m128i *>(group + start));
      // Two doublings make 4 x group. The three called verdicts and MISSING must therefore be
      // numbered below 4, or a code would land in the next group: group 2 with verdict 1 is code
      // 9.
      const __m128i code = _mm_add_epi8(_mm_add_epi8(_mm_add_epi8(groups, groups), _mm_add_epi8(groups, groups)),
                                        verdicts);
      // A matching byte compares as 0xff, that is -1, so subtracting it adds one to its counter.
      for (int k = 0; k < 12; ++k)
        counts[k] = _mm_sub_epi8(counts[k], _mm_cmpeq_epi8(code, _mm_set1_epi8(static_cast<char>(k))));
    }
    // Sums each code's sixteen byte counters, which _mm_sad_epu8 leaves in two 64-bit halves,
    // before the next 4080 samples start again from zero.
    for (int k = 0; k < 12; ++k) {
      const __m128i sums = _mm_sad_epu8(counts[k], zero);
      totals[k] += static_cast<uint64_t>(_mm_cvtsi128_si64(sums)) +
                   static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    }
  }
  // Tested before anything is added, so a declined variant leaves the tally as it was.
  if (_mm_movemask_epi8(invalid) != 0) return SIZE_MAX;
  for (int k = 0; k < 12; ++k) tally.calls[k / 4][k % 4] += static_cast<int32_t>(totals[k]);
  return whole;
}
#endif

// Returns either a pointer into the file, when the data are stored plain, or one into `scratch`,
// which the next call with the same buffer overwrites. `size` is the number of data bytes, without
// the padding.
const uint8_t *BgenDecoder::decompress(const uint8_t *file, const BgenVariant &variant,
                                       std::vector<uint8_t> &scratch, size_t &size,
                                       const std::string &where) const {
  const size_t expected = size_t{6} * header_.samples;  // layout 1's size; layout 2 states its own
  const uint8_t *data = file + variant.genotypes;
  const uint64_t bytes = variant.genotype_bytes;
  if (header_.compression == BgenCompression::kNone) {
    size = bytes;
    return data;
  }
  uint64_t out_size = expected;
  const uint8_t *in = data;
  size_t in_size = bytes;
  // Only layout 2 puts the uncompressed size in front of the compressed bytes. It is held against
  // what the samples could fill before scratch is sized, so a damaged field cannot ask for
  // gigabytes: 1000 samples allow at most 253018 bytes.
  if (header_.layout == 2) {
    if (bytes < 4) throw ScanError(where + ": the genotype data block is too short for its length field");
    out_size = u32(data);
    in += 4;
    in_size -= 4;
    // A ploidy byte and 63 probabilities of 32 bits per sample bound it.
    if (out_size > 10 + uint64_t{header_.samples} * (1 + 63 * 4) + 8)
      throw ScanError(where + ": the genotype data claim " + std::to_string(out_size) +
                      " bytes uncompressed, more than " + std::to_string(header_.samples) + " samples can fill");
  }
  scratch.resize(out_size + 8);  // room for the bit reader's 8-byte loads
  if (header_.compression == BgenCompression::kZlib) {
    // Passing no place for the actual size makes libdeflate succeed only if the output is exactly
    // out_size bytes; a shorter result is an error too.
    const libdeflate_result result =
        libdeflate_zlib_decompress(thread_inflater(), in, in_size, scratch.data(), out_size, nullptr);
    if (result != LIBDEFLATE_SUCCESS)
      throw ScanError(where + ": the genotype data do not inflate to " + std::to_string(out_size) +
                      " bytes (damaged zlib data)");
  } else {
    // ZSTD returns the size it produced and accepts a short result, hence the separate comparison
    // with out_size.
    const size_t result = ZSTD_decompressDCtx(thread_zstd(), scratch.data(), out_size, in, in_size);
    if (ZSTD_isError(result) || result != out_size)
      throw ScanError(where + ": the genotype data do not decompress to " + std::to_string(out_size) +
                      " bytes (damaged zstd data)");
  }
  size = out_size;
  return scratch.data();
}

// `groups` must have an entry for each sample of the header, in file order, as both layouts index
// it by sample number.
void BgenDecoder::tally(const uint8_t *file, const BgenVariant &variant, const std::vector<Group> &groups,
                        std::vector<uint8_t> &scratch, const std::string &where, VerdictTally &tally) const {
  size_t size = 0;
  const uint8_t *data = decompress(file, variant, scratch, size, where);
  if (header_.layout == 1) tally_layout1(data, size, groups, where, tally);
  else tally_layout2(data, size, groups, where, tally);
}

void BgenDecoder::tally_layout1(const uint8_t *data, size_t size, const std::vector<Group> &groups,
                                const std::string &where, VerdictTally &tally) const {
  const size_t samples = header_.samples;
  if (size != 6 * samples)
    throw ScanError(where + ": the genotype data hold " + std::to_string(size) + " bytes, not 6 per sample");
  // Each sample is three 16-bit values, P(11), P(12) and P(22), with neither ploidy nor a missing
  // flag; three zeros are how a missing sample shows up.
  for (size_t s = 0; s < samples; ++s) {
    const uint8_t *p = data + 6 * s;
    tally.add(s, groups[s], verdict(rule_.call_layout1(u16(p), u16(p + 2), u16(p + 4))));
  }
}

void BgenDecoder::tally_layout2(const uint8_t *data, size_t size, const std::vector<Group> &groups,
                                const std::string &where, VerdictTally &tally) const {
  const size_t samples = header_.samples;
  // Ten fixed bytes and one ploidy byte per sample must be there before any of the fields below is
  // read: 8 bytes come before the ploidy bytes, the phased flag and bit depth after them.
  if (size < 10 + samples) throw ScanError(where + ": the genotype data end inside their ploidy bytes");
  if (u32(data) != samples)
    throw ScanError(where + ": the genotype data are for " + std::to_string(u32(data)) + " samples, the header " +
                    std::to_string(samples));
  if (u16(data + 4) != 2)
    throw ScanError(where + ": the genotype data are for " + std::to_string(u16(data + 4)) +
                    " alleles, the variant has 2");
  const unsigned min_ploidy = data[6], max_ploidy = data[7];
  const uint8_t *ploidy = data + 8;
  const unsigned phased = data[8 + samples];
  const int bits = data[9 + samples];
  if (phased > 1) throw ScanError(where + ": the phased flag is " + std::to_string(phased) + ", not 0 or 1");
  if (bits < 1 || bits > 32)
    throw ScanError(where + ": unsupported bit depth " + std::to_string(bits) + " (BGEN stores 1 to 32 bits)");
  if (max_ploidy > 63 || min_ploidy > max_ploidy)
    throw ScanError(where + ": ploidy from " + std::to_string(min_ploidy) + " to " + std::to_string(max_ploidy) +
                    " is outside the format's 0 to 63");
  const uint8_t *values = data + 10 + samples;
  const size_t value_bytes = size - 10 - samples;
  // With two alleles every sample stores as many values as its ploidy,
  // phased or not.
  uint64_t total_bits = 0;
  // With a single stated ploidy the total follows without a pass over the samples; a sample that
  // departs from it is refused in the loop below. For example, 1000 diploid samples at 8 bits need
  // 16000 bits, or 2000 bytes.
  if (min_ploidy == max_ploidy) {
    total_bits = uint64_t{min_ploidy} * bits * samples;
  } else {
    for (size_t s = 0; s < samples; ++s) total_bits += uint64_t{ploidy[s] & 63u} * bits;
  }
  if ((total_bits + 7) / 8 > value_bytes)
    throw ScanError(where + ": the genotype data end inside their probabilities (" + std::to_string(value_bytes) +
                    " bytes for " + std::to_string((total_bits + 7) / 8) + ")");
  if ((bits == 8 || bits == 16) && !phased && min_ploidy == 2 && max_ploidy == 2) {
    // Worked on a copy, because the vectors may already have added their counts when a sample in
    // the remainder is declined. The copy is dropped then, and the general path counts from the
    // start.
    VerdictTally by_table = tally;
    if (tally_by_table(ploidy, values, bits, groups, by_table)) {
      tally = by_table;
      return;
    }
  }
  const uint64_t max = (uint64_t{1} << bits) - 1;
  const HardCallRule::Ranges ranges = rule_.ranges(bits);
  // Gives the same calls as HardCallRule::call, from the ranges worked out once per variant.
  const auto call_of = [&](uint64_t dosage) {
    if (dosage <= ranges.high[0]) return 0;
    if (dosage >= ranges.low[1] && dosage <= ranges.high[1]) return 1;
    if (dosage >= ranges.low[2]) return 2;
    return -1;
  };
  // Position of the current sample's first value. It has to be carried along, since samples of
  // differing ploidy take differing numbers of bits.
  uint64_t bit = 0;
  for (size_t s = 0; s < samples; ++s) {
    const unsigned p = ploidy[s];
    const unsigned copies = p & 63u;
    if (copies < min_ploidy || copies > max_ploidy)
      throw ScanError(where + ": sample " + std::to_string(s + 1) + " has ploidy " + std::to_string(copies) +
                      ", outside the stated " + std::to_string(min_ploidy) + " to " + std::to_string(max_ploidy));
    CallVerdict v;
    // Missing is decided before ploidy, so a missing haploid sample counts as missing and its
    // stored values are never looked at.
    if (p & 0x80u) {
      v = CallVerdict::kMissing;
    } else if (copies == 1) {
      // One allele, called as a homozygote of twice its dosage would be
      // (X's males count it; everyone else's is non-diploid).
      const uint64_t first = bits_at(values, value_bytes, bit, bits);
      // At 8 bits a value of 255 doubles to 510 and is called as two copies, hence haploid for
      // that allele. A value of 128 doubles to 256, which would be a heterozygote; one allele
      // cannot be that, so it becomes missing.
      const CallVerdict as_diploid = verdict(call_of(2 * first));
      v = as_diploid == CallVerdict::kA1A1   ? CallVerdict::kHaploidA1
          : as_diploid == CallVerdict::kA2A2 ? CallVerdict::kHaploidA2
                                             : CallVerdict::kMissing;
    } else if (copies != 2) {
      v = CallVerdict::kNonDiploid;
    } else {
      const uint64_t first = bits_at(values, value_bytes, bit, bits);
      const uint64_t second = bits_at(values, value_bytes, bit + bits, bits);
      uint64_t dosage;
      // Phased values are separate probabilities, one per haplotype, so they may rightly add up to
      // 2 and the check below is only for unphased data. At 8 bits, 255 and 0 give dosage 255, one
      // copy.
      if (phased) {
        dosage = first + second;  // each haplotype's P(allele 1)
      } else {
        if (first + second > max)
          throw ScanError(where + ": sample " + std::to_string(s + 1) + "'s probabilities add up to more than 1");
        dosage = 2 * first + second;  // 2 P(11) + P(12)
      }
      v = verdict(call_of(dosage));
    }
    tally.add(s, groups[s], v);
    // Done for missing samples too, since their values still take up space; without it each later
    // sample would be read from the wrong bits.
    bit += uint64_t{copies} * bits;
  }
}

}  // namespace tesmora_scan
