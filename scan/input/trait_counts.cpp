#include "input/trait_counts.h"

#include <cstring>

namespace tesmora_scan {

namespace {

constexpr uint64_t kLowBits = 0x5555555555555555ULL;

// Counting from the carriers' indices costs a few lookups in a trait's
// masks per carrier, against a pass over every 32 people's word; past one
// carrier in 64 people the pass is as fast.
constexpr size_t kPeoplePerCarrier = 64;

uint64_t word_at(const uint8_t *block, size_t bytes, size_t w) {
  uint64_t word = 0;
  std::memcpy(&word, block + 8 * w, std::min<size_t>(8, bytes - 8 * w));
  return word;
}

}  // namespace

TraitCounter::TraitCounter(const Samples &samples)
    : people_(samples.keys.size()), block_bytes_((samples.keys.size() + 3) / 4) {
  const size_t words = (block_bytes_ + 7) / 8;
  male_bits_.assign(words, 0);
  if (samples.sex_known)
    for (size_t i = 0; i < people_ && i < samples.sexes.size(); ++i)
      if (samples.sexes[i] == kMale) {
        male_bits_[i / 32] |= uint64_t{1} << (2 * (i % 32));
        any_male_ = true;
      }
  masks_.reserve(samples.traits.size());
  for (const Trait &trait : samples.traits) {
    testable_.push_back(trait.testable() ? 1 : 0);
    masks_.emplace_back(trait.testable() ? trait.groups : std::vector<Group>());
    int32_t males = 0;
    if (trait.testable() && any_male_)
      for (size_t i = 0; i < people_; ++i)
        if (trait.groups[i] != kNoPhenotype && samples.sexes[i] == kMale) ++males;
    males_.push_back(males);
  }
}

size_t TraitCounter::mask_bytes() const {
  size_t bytes = male_bits_.size() * 8;
  for (size_t t = 0; t < masks_.size(); ++t)
    if (testable_[t]) bytes += 2 * 8 * ((block_bytes_ + 7) / 8);
  return bytes;
}

void TraitCounter::count_dense(const uint8_t *block, GenotypeCounts *counts) const {
  for (size_t t = 0; t < masks_.size(); ++t)
    if (testable_[t]) masks_[t].count(block, counts[t]);
}

bool TraitCounter::count_sparse(const uint8_t *block, GenotypeCounts *counts) const {
  const size_t words = (block_bytes_ + 7) / 8;
  const size_t limit = people_ / kPeoplePerCarrier;
  // The people past the last one (a block's padding) are no carriers.
  const auto valid = [&](size_t w) {
    const size_t people_in_word = std::min<size_t>(32, people_ - 32 * w);
    return people_in_word == 32 ? kLowBits : kLowBits & ((uint64_t{1} << (2 * people_in_word)) - 1);
  };
  // The commonest homozygote: carriers are the calls other than 11 (A2A2),
  // or other than 00 (A1A1).
  size_t not_hom2 = 0, not_hom1 = 0;
  for (size_t w = 0; w < words; ++w) {
    const uint64_t word = word_at(block, block_bytes_, w), low = word & kLowBits, high = (word >> 1) & kLowBits;
    const uint64_t in = valid(w);
    not_hom2 += static_cast<size_t>(__builtin_popcountll(~(low & high) & in));
    not_hom1 += static_cast<size_t>(__builtin_popcountll((low | high) & in));
  }
  const bool common_hom2 = not_hom2 <= not_hom1;
  if ((common_hom2 ? not_hom2 : not_hom1) > limit) return false;
  thread_local std::vector<uint32_t> carriers;  // person << 2 | code
  carriers.clear();
  for (size_t w = 0; w < words; ++w) {
    const uint64_t word = word_at(block, block_bytes_, w), low = word & kLowBits, high = (word >> 1) & kLowBits;
    uint64_t bits = (common_hom2 ? ~(low & high) : (low | high)) & valid(w);
    while (bits != 0) {
      const unsigned bit = static_cast<unsigned>(__builtin_ctzll(bits));
      bits &= bits - 1;
      carriers.push_back(static_cast<uint32_t>((32 * w + bit / 2) << 2 | ((word >> bit) & 3)));
    }
  }
  for (size_t t = 0; t < masks_.size(); ++t) {
    if (!testable_[t]) continue;
    const uint64_t *case_bits = masks_[t].case_bits(), *control_bits = masks_[t].control_bits();
    int32_t sums[2][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}};
    for (uint32_t carrier : carriers) {
      const uint32_t person = carrier >> 2, code = carrier & 3;
      const unsigned shift = 2 * (person % 32);
      sums[0][code] += static_cast<int32_t>((case_bits[person / 32] >> shift) & 1);
      sums[1][code] += static_cast<int32_t>((control_bits[person / 32] >> shift) & 1);
    }
    GenotypeCounts &out = counts[t];
    const int32_t sizes[2] = {masks_[t].cases(), masks_[t].controls()};
    for (int g = 0; g < 2; ++g) {
      const int32_t *s = sums[g];
      int32_t *c = out.counts + 3 * g;
      c[1] = s[2];
      if (common_hom2) {
        c[0] = s[0];
        c[2] = sizes[g] - s[0] - s[1] - s[2];
      } else {
        c[2] = s[3];
        c[0] = sizes[g] - s[1] - s[2] - s[3];
      }
    }
    out.missing = sums[0][1] + sums[1][1];
  }
  return true;
}

void TraitCounter::count(const Variant &variant, GenotypeCounts *counts) const {
  const uint8_t *block = variant.calls;
  if (variant.males_left_out && any_male_) {
    // The males' calls made missing, then taken out of each trait's
    // missing: as counting without them.
    thread_local std::vector<uint8_t> without_males;
    without_males.resize(block_bytes_ + 8);
    const size_t words = (block_bytes_ + 7) / 8;
    for (size_t w = 0; w < words; ++w) {
      const uint64_t male = male_bits_[w];
      const uint64_t word = (word_at(block, block_bytes_, w) & ~(male | male << 1)) | male;
      std::memcpy(without_males.data() + 8 * w, &word, std::min<size_t>(8, block_bytes_ - 8 * w));
    }
    count_dense(without_males.data(), counts);
    for (size_t t = 0; t < masks_.size(); ++t)
      if (testable_[t]) counts[t].missing -= males_[t];
    return;
  }
  if (!count_sparse(block, counts)) count_dense(block, counts);
}

}  // namespace tesmora_scan
