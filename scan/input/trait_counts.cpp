#include "input/trait_counts.h"

#include <algorithm>
#include <cstring>

namespace tesmora_scan {

namespace {

constexpr uint64_t kLowBits = 0x5555555555555555ULL;

// Counting from the carriers' indices costs about 3 operations per 8 traits
// and group of each carrier's rows (a byte of bits looked up and added to
// eight byte counters at once), and a few more a carrier, against about
// 10 per 128 people for each trait's pass over the block, which also reads
// each trait's masks, 64 people a word, from memory.  The carriers' list is
// taken while it is the cheaper by that estimate, and at most a quarter of
// the people.
constexpr size_t kMostCarriersPerPerson = 4;

uint64_t word_at(const uint8_t *block, size_t bytes, size_t w) {
  uint64_t word = 0;
  std::memcpy(&word, block + 8 * w, std::min<size_t>(8, bytes - 8 * w));
  return word;
}

// Byte k of kByteOfBits[b] is bit k of b: eight traits' bits as eight
// byte counters' increments.
struct BitBytes {
  uint64_t of[256];
  constexpr BitBytes() : of() {
    for (unsigned b = 0; b < 256; ++b)
      for (unsigned k = 0; k < 8; ++k)
        if (b >> k & 1) of[b] |= uint64_t{1} << (8 * k);
  }
};
constexpr BitBytes kByteOfBits;

// A carrier's bits of one group (a bit a trait, `words` words) added to
// byte counters, eight to a word: no byte reaches 256 between the moves to
// the totals, so no carry crosses from one byte into the next.
void add_bits(const uint64_t *bits, uint64_t *counters, size_t words) {
  for (size_t w = 0; w < words; ++w) {
    const uint64_t word = bits[w];
    uint64_t *c = counters + 8 * w;
    for (unsigned k = 0; k < 8; ++k) c[k] += kByteOfBits.of[(word >> (8 * k)) & 0xff];
  }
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
  trait_words_ = (samples.traits.size() + 63) / 64;
  person_bits_.assign(people_ * 2 * trait_words_, 0);
  // Transposed 64 people at a time, so that the rows written and each
  // trait's run read stay in cache.
  for (size_t first = 0; first < people_; first += 64) {
    const size_t last = std::min(people_, first + 64);
    for (size_t t = 0; t < samples.traits.size(); ++t) {
      const Trait &trait = samples.traits[t];
      if (!trait.testable()) continue;
      const uint64_t bit = uint64_t{1} << (t % 64);
      for (size_t i = first; i < last; ++i) {
        const Group g = trait.groups[i];
        if (g == kCase) person_bits_[i * 2 * trait_words_ + t / 64] |= bit;
        else if (g == kControl) person_bits_[i * 2 * trait_words_ + trait_words_ + t / 64] |= bit;
      }
    }
  }
  for (const Trait &trait : samples.traits) {
    testable_.push_back(trait.testable() ? 1 : 0);
    if (trait.testable()) ++testable_count_;
    masks_.emplace_back(trait.testable() ? trait.groups : std::vector<Group>());
    int32_t males = 0, case_males = 0;
    if (trait.testable() && any_male_)
      for (size_t i = 0; i < people_; ++i)
        if (trait.groups[i] != kNoPhenotype && samples.sexes[i] == kMale) {
          ++males;
          if (trait.groups[i] == kCase) ++case_males;
        }
    males_.push_back(males);
    case_males_.push_back(case_males);
  }
}

size_t TraitCounter::mask_bytes() const {
  size_t bytes = male_bits_.size() * 8 + person_bits_.size() * 8;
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
  const size_t by_cost = testable_count_ * people_ * 10 / 128 / (6 * 8 * trait_words_ + 8);
  const size_t limit = std::min(people_ / kMostCarriersPerPerson, by_cost);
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
  // Each carrier adds its rows of bits to its code's byte counters, which
  // are moved to the totals before they can overflow.
  const size_t traits = masks_.size(), trait_words = trait_words_, row_words = 2 * trait_words;
  thread_local std::vector<uint64_t> counters;  // [code][group][trait / 8], a byte a trait
  thread_local std::vector<int32_t> totals;     // [code][group][trait]
  counters.assign(4 * 2 * 8 * trait_words, 0);
  totals.assign(4 * 2 * 64 * trait_words, 0);
  const auto move_to_totals = [&] {
    for (size_t k = 0; k < counters.size(); ++k) {
      const uint64_t bytes = counters[k];
      if (bytes == 0) continue;
      for (unsigned j = 0; j < 8; ++j) totals[8 * k + j] += static_cast<int32_t>((bytes >> (8 * j)) & 0xff);
    }
    std::fill(counters.begin(), counters.end(), 0);
  };
  size_t since_moved = 0;
  // The rows lie scattered over the table (a row per person): each is
  // fetched a few carriers ahead, so that the loads of the rows being
  // added do not wait on memory one after another.
  constexpr size_t kAhead = 8;
  const auto row_of = [&](size_t k) { return &person_bits_[static_cast<size_t>(carriers[k] >> 2) * row_words]; };
  const auto fetch = [&](size_t k) {
    const uint64_t *row = row_of(k);
    for (size_t w = 0; w < row_words; w += 8) __builtin_prefetch(row + w);
  };
  for (size_t k = 0; k < carriers.size() && k < kAhead; ++k) fetch(k);
  for (size_t k = 0; k < carriers.size(); ++k) {
    if (k + kAhead < carriers.size()) fetch(k + kAhead);
    const uint64_t *row = row_of(k);
    uint64_t *code_counters = &counters[(carriers[k] & 3) * 2 * 8 * trait_words];
    add_bits(row, code_counters, trait_words);
    add_bits(row + trait_words, code_counters + 8 * trait_words, trait_words);
    if (++since_moved == 255) {
      move_to_totals();
      since_moved = 0;
    }
  }
  move_to_totals();
  const size_t stride = 64 * trait_words;
  for (size_t t = 0; t < traits; ++t) {
    if (!testable_[t]) continue;
    const auto sum = [&](int code, int group) { return totals[(static_cast<size_t>(code) * 2 + static_cast<size_t>(group)) * stride + t]; };
    GenotypeCounts &out = counts[t];
    const int32_t sizes[2] = {masks_[t].cases(), masks_[t].controls()};
    for (int g = 0; g < 2; ++g) {
      int32_t *c = out.counts + 3 * g;
      c[1] = sum(2, g);
      if (common_hom2) {
        c[0] = sum(0, g);
        c[2] = sizes[g] - sum(0, g) - sum(1, g) - sum(2, g);
      } else {
        c[2] = sum(3, g);
        c[0] = sizes[g] - sum(1, g) - sum(2, g) - sum(3, g);
      }
    }
    out.missing = sum(1, 0) + sum(1, 1);
    out.case_missing = sum(1, 0);
  }
  return true;
}

void TraitCounter::count(const Variant &variant, GenotypeCounts *counts) const {
  const uint8_t *block = variant.calls;
  for (size_t t = 0; t < masks_.size(); ++t) counts[t] = GenotypeCounts();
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
      if (testable_[t]) {
        counts[t].missing -= males_[t];
        counts[t].case_missing -= case_males_[t];
      }
    if (!variant.males_counted) return;
    // The males' calls are everyone's less the others'.
    thread_local std::vector<GenotypeCounts> everyone;
    everyone.assign(masks_.size(), GenotypeCounts());
    if (!count_sparse(block, everyone.data())) count_dense(block, everyone.data());
    for (size_t t = 0; t < masks_.size(); ++t) {
      if (!testable_[t]) continue;
      GenotypeCounts males;
      for (int k = 0; k < 6; ++k) males.counts[k] = everyone[t].counts[k] - counts[t].counts[k];
      males.missing = everyone[t].missing - counts[t].missing;
      males.case_missing = everyone[t].case_missing - counts[t].case_missing;
      counts[t].add_male_calls(males);
    }
    return;
  }
  if (!count_sparse(block, counts)) count_dense(block, counts);
}

}  // namespace tesmora_scan
