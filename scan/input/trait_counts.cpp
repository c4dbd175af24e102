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
  if (samples.strata.empty() || samples.strata_names.size() < 2) return;
  strata_ = samples.strata_names.size();
  stratum_of_ = samples.strata;
  const auto build = [&](Passes &passes, bool by_sex) {
    const size_t count = by_sex ? 2 * strata_ : strata_, traits = samples.traits.size();
    passes.members.assign(count, std::vector<uint64_t>(words, 0));
    passes.sizes.assign(count * traits * 2, 0);
    for (size_t i = 0; i < people_; ++i)
      if (stratum_of_[i] >= 0) passes.members[pass_of(i, by_sex)][i / 32] |= uint64_t{1} << (2 * (i % 32));
    for (size_t t = 0; t < traits; ++t) {
      if (!testable_[t]) continue;
      const std::vector<Group> &groups = samples.traits[t].groups;
      for (size_t i = 0; i < people_; ++i)
        if (groups[i] != kNoPhenotype && stratum_of_[i] >= 0)
          ++passes.sizes[(pass_of(i, by_sex) * traits + t) * 2 + (groups[i] == kCase ? 0 : 1)];
    }
  };
  build(autosome_passes_, false);
  if (any_male_) build(x_passes_, true);
}

size_t TraitCounter::mask_bytes() const {
  size_t bytes = male_bits_.size() * 8 + person_bits_.size() * 8 + stratum_of_.size() * 4;
  for (const Passes *passes : {&autosome_passes_, &x_passes_}) {
    for (const std::vector<uint64_t> &members : passes->members) bytes += members.size() * 8;
    bytes += passes->sizes.size() * 4;
  }
  for (size_t t = 0; t < masks_.size(); ++t)
    if (testable_[t]) bytes += 2 * 8 * ((block_bytes_ + 7) / 8);
  return bytes;
}

void TraitCounter::count_dense(const uint8_t *block, GenotypeCounts *counts) const {
  for (size_t t = 0; t < masks_.size(); ++t)
    if (testable_[t]) masks_[t].count(block, counts[t]);
}

bool TraitCounter::find_carriers(const uint8_t *block, size_t limit, std::vector<uint32_t> &carriers,
                                 bool &common_hom2) const {
  const size_t words = (block_bytes_ + 7) / 8;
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
  common_hom2 = not_hom2 <= not_hom1;
  if ((common_hom2 ? not_hom2 : not_hom1) > limit) return false;
  carriers.clear();  // person << 2 | code
  for (size_t w = 0; w < words; ++w) {
    const uint64_t word = word_at(block, block_bytes_, w), low = word & kLowBits, high = (word >> 1) & kLowBits;
    uint64_t bits = (common_hom2 ? ~(low & high) : (low | high)) & valid(w);
    while (bits != 0) {
      const unsigned bit = static_cast<unsigned>(__builtin_ctzll(bits));
      bits &= bits - 1;
      carriers.push_back(static_cast<uint32_t>((32 * w + bit / 2) << 2 | ((word >> bit) & 3)));
    }
  }
  return true;
}

bool TraitCounter::count_sparse(const uint8_t *block, GenotypeCounts *counts) const {
  const size_t by_cost = testable_count_ * people_ * 10 / 128 / (6 * 8 * trait_words_ + 8);
  const size_t limit = std::min(people_ / kMostCarriersPerPerson, by_cost);
  thread_local std::vector<uint32_t> carriers;
  bool common_hom2 = true;
  if (!find_carriers(block, limit, carriers, common_hom2)) return false;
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

bool TraitCounter::count_sparse_passes(const uint8_t *block, const Passes &passes, bool on_x, bool with_males,
                                       GenotypeCounts *pass_counts) const {
  const size_t pass_count = passes.members.size();
  // Counting densely costs a pass over the block per trait and pass.
  const size_t by_cost = pass_count * testable_count_ * people_ * 10 / 128 / (6 * 8 * trait_words_ + 8);
  const size_t limit = std::min(people_ / kMostCarriersPerPerson, by_cost);
  thread_local std::vector<uint32_t> carriers;
  bool common_hom2 = true;
  if (!find_carriers(block, limit, carriers, common_hom2)) return false;
  // As count_sparse, with byte counters and totals for each pass, each
  // pass's counters moved to its totals before any byte can overflow.
  const size_t traits = masks_.size(), trait_words = trait_words_, row_words = 2 * trait_words;
  const size_t pass_counters = 4 * 2 * 8 * trait_words, pass_totals = 4 * 2 * 64 * trait_words;
  thread_local std::vector<uint64_t> counters;  // [pass][code][group][trait / 8]
  thread_local std::vector<int32_t> totals;     // [pass][code][group][trait]
  thread_local std::vector<uint32_t> since_moved;
  counters.assign(pass_count * pass_counters, 0);
  totals.assign(pass_count * pass_totals, 0);
  since_moved.assign(pass_count, 0);
  const auto move_to_totals = [&](size_t pass) {
    uint64_t *from = &counters[pass * pass_counters];
    int32_t *to = &totals[pass * pass_totals];
    for (size_t k = 0; k < pass_counters; ++k) {
      const uint64_t bytes = from[k];
      if (bytes == 0) continue;
      for (unsigned j = 0; j < 8; ++j) to[8 * k + j] += static_cast<int32_t>((bytes >> (8 * j)) & 0xff);
      from[k] = 0;
    }
    since_moved[pass] = 0;
  };
  constexpr size_t kAhead = 8;
  const auto row_of = [&](size_t k) { return &person_bits_[static_cast<size_t>(carriers[k] >> 2) * row_words]; };
  const auto fetch = [&](size_t k) {
    const uint64_t *row = row_of(k);
    for (size_t w = 0; w < row_words; w += 8) __builtin_prefetch(row + w);
  };
  for (size_t k = 0; k < carriers.size() && k < kAhead; ++k) fetch(k);
  for (size_t k = 0; k < carriers.size(); ++k) {
    if (k + kAhead < carriers.size()) fetch(k + kAhead);
    const size_t person = carriers[k] >> 2;
    const int32_t stratum = stratum_of_[person];
    if (stratum < 0) continue;  // in no trait
    const bool male = on_x && is_male(person);
    if (male && !with_males) continue;
    const size_t pass = on_x ? 2 * static_cast<size_t>(stratum) + male : static_cast<size_t>(stratum);
    const uint64_t *row = row_of(k);
    uint64_t *code_counters = &counters[pass * pass_counters + (carriers[k] & 3) * 2 * 8 * trait_words];
    add_bits(row, code_counters, trait_words);
    add_bits(row + trait_words, code_counters + 8 * trait_words, trait_words);
    if (++since_moved[pass] == 255) move_to_totals(pass);
  }
  const size_t stride = 64 * trait_words;
  for (size_t pass = 0; pass < pass_count; ++pass) {
    if (on_x && pass % 2 == 1 && !with_males) continue;
    if (since_moved[pass] > 0) move_to_totals(pass);
    const int32_t *pass_sums = &totals[pass * pass_totals];
    for (size_t t = 0; t < traits; ++t) {
      if (!testable_[t]) continue;
      const auto sum = [&](int code, int group) {
        return pass_sums[(static_cast<size_t>(code) * 2 + static_cast<size_t>(group)) * stride + t];
      };
      GenotypeCounts &out = pass_counts[pass * traits + t];
      const int32_t *sizes = &passes.sizes[(pass * traits + t) * 2];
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
  }
  return true;
}

void TraitCounter::count_dense_passes(const uint8_t *block, const Passes &passes, bool on_x, bool with_males,
                                      GenotypeCounts *pass_counts) const {
  const size_t words = (block_bytes_ + 7) / 8, traits = masks_.size();
  thread_local std::vector<uint8_t> masked;
  masked.resize(8 * words + 8);
  for (size_t pass = 0; pass < passes.members.size(); ++pass) {
    if (on_x && pass % 2 == 1 && !with_males) continue;
    // Everyone outside the pass made missing (01), then each trait's
    // people outside it taken back off its missing calls.
    const uint64_t *members = passes.members[pass].data();
    for (size_t w = 0; w < words; ++w) {
      const uint64_t in = members[w];
      const uint64_t word = (word_at(block, block_bytes_, w) & (in | in << 1)) | (kLowBits & ~in);
      std::memcpy(masked.data() + 8 * w, &word, 8);
    }
    for (size_t t = 0; t < traits; ++t) {
      if (!testable_[t]) continue;
      GenotypeCounts &out = pass_counts[pass * traits + t];
      masks_[t].count(masked.data(), out);
      const int32_t *sizes = &passes.sizes[(pass * traits + t) * 2];
      const int32_t other_cases = masks_[t].cases() - sizes[0], other_controls = masks_[t].controls() - sizes[1];
      out.missing -= other_cases + other_controls;
      out.case_missing -= other_cases;
    }
  }
}

void TraitCounter::count_strata(const Variant &variant, GenotypeCounts *counts, GenotypeCounts *by_stratum) const {
  // On X with the sexes, the males apart (or, with --x-females-only, left
  // out), as the readers count a scan of one trait.
  const bool on_x = variant.males_left_out && any_male_;
  const bool with_males = on_x && variant.males_counted;
  const Passes &passes = on_x ? x_passes_ : autosome_passes_;
  const size_t traits = masks_.size(), pass_count = passes.members.size();
  thread_local std::vector<GenotypeCounts> pass_counts;
  pass_counts.assign(pass_count * traits, GenotypeCounts());
  if (!count_sparse_passes(variant.calls, passes, on_x, with_males, pass_counts.data()))
    count_dense_passes(variant.calls, passes, on_x, with_males, pass_counts.data());
  thread_local std::vector<GenotypeCounts> own;
  if (by_stratum == nullptr) {
    own.resize(traits * strata_);
    by_stratum = own.data();
  }
  for (size_t k = 0; k < traits * strata_; ++k) by_stratum[k] = GenotypeCounts();
  for (size_t t = 0; t < traits; ++t) {
    counts[t] = GenotypeCounts();
    if (!testable_[t]) continue;
    GenotypeCounts *strata = by_stratum + t * strata_;
    for (size_t pass = 0; pass < pass_count; ++pass) {
      const GenotypeCounts &counted = pass_counts[pass * traits + t];
      if (!on_x) strata[pass].add(counted);
      else if (pass % 2 == 0) strata[pass / 2].add(counted);
      else if (with_males) strata[pass / 2].add_male_calls(counted);
    }
    for (size_t s = 0; s < strata_; ++s) counts[t].add(strata[s]);
  }
}

void TraitCounter::count(const Variant &variant, GenotypeCounts *counts, GenotypeCounts *by_stratum) const {
  if (strata_ > 1) {
    count_strata(variant, counts, by_stratum);
    return;
  }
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
