#include "input/trait_counts.h"

#include <algorithm>
#include <cstring>

namespace tesmora_scan {

namespace {

constexpr uint64_t kLowBits = 0x5555555555555555ULL;

#if defined(__GNUC__)
#define TESMORA_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define TESMORA_ALWAYS_INLINE inline
#endif

// The cost estimate's weights, in tenths of a nanosecond as measured on
// an AVX2 server (50,000 people, 10 to 1,000 traits): a carrier's share
// of the carry-save steps for every 256 bits of its row, and what a
// carrier costs besides (listing it, fetching its row); a person's share
// of listing the carriers; a plane word's bits read into the column
// counts; one trait's count of 128 people through its masks.
constexpr size_t kCarrierPerVector = 30;
constexpr size_t kCarrierFixed = 10;
constexpr size_t kPerPerson = 2;
constexpr size_t kPlaneWord = 40;
constexpr size_t kEveryCallPer32Bytes = 55;

uint64_t word_at(const uint8_t *block, size_t bytes, size_t w) {
  uint64_t word = 0;
  std::memcpy(&word, block + 8 * w, std::min<size_t>(8, bytes - 8 * w));
  return word;
}

// The people past the last one (a block's padding) are no carriers.
TESMORA_ALWAYS_INLINE uint64_t people_in_word(size_t people, size_t w) {
  const size_t in_word = std::min<size_t>(32, people - 32 * w);
  return in_word == 32 ? kLowBits : kLowBits & ((uint64_t{1} << (2 * in_word)) - 1);
}

// The calls of each code (00, 01, 10, 11) among the block's people.
TESMORA_ALWAYS_INLINE void census_body(const uint8_t *block, size_t bytes, size_t people, int64_t *codes) {
  const size_t words = (bytes + 7) / 8;
  int64_t missing = 0, het = 0, hom2 = 0;
  for (size_t w = 0; w < words; ++w) {
    const uint64_t word = word_at(block, bytes, w), low = word & kLowBits, high = (word >> 1) & kLowBits;
    const uint64_t in = people_in_word(people, w);
    missing += __builtin_popcountll(low & ~high & in);
    het += __builtin_popcountll(high & ~low & in);
    hom2 += __builtin_popcountll(low & high & in);
  }
  codes[0] = static_cast<int64_t>(people) - missing - het - hom2;
  codes[1] = missing;
  codes[2] = het;
  codes[3] = hom2;
}

// 256 bits of 64-bit lanes: AVX2 registers where the kernel is compiled for
// it, pairs of SSE2 registers otherwise.  Moved in and out of memory with
// memcpy only, never passed by value, so that no call's ABI depends on
// the instruction set.
typedef uint64_t Lanes __attribute__((vector_size(32)));

// Carry-save addition: high:low = a + b + c, bit by bit.
#define TESMORA_CSA(high, low, a, b, c) \
  do {                                  \
    const Lanes u_ = (a) ^ (b);         \
    high = ((a) & (b)) | (u_ & (c));    \
    low = u_ ^ (c);                     \
  } while (0)

// What a walk over the carriers works on: the block, each person's row of
// bits, and per call code the bit planes of its column counts
// (planes + code * plane_stride, plane d at d * row_words): plane d holds
// bit d of each column's count, so that 32 rows are added with 31
// carry-save steps and a ripple through the planes above the fifth.  A
// code's planes number depth[code], enough for its calls (at least 5).
struct CarrierWalk {
  const uint8_t *block;
  size_t block_bytes, people;
  const uint64_t *rows;  // a row per person, and one of zeros past the last
  size_t row_words;
  int common;  // the commonest call's code: its calls are not carriers
  // Whether the rows of the next 32 carriers are fetched while the
  // current ones are added: where carriers are few and far between, whose
  // rows the processor does not fetch by itself, as it does those of
  // nearly every person.
  bool fetch_ahead;
  // Per code, whether its calls are listed from a table, 8 people at a
  // time without a branch (where they are many), or one by one.
  const bool *dense;
  const unsigned *depth;
  uint64_t *planes;
  size_t plane_stride;
};

// Adds 32 rows: planes 0 to 4 (ones to sixteens) are the carry-save
// state, the thirty-twos ripple through the planes above.
TESMORA_ALWAYS_INLINE void add_rows(const uint64_t *const *rows, uint64_t *planes, size_t row_words, unsigned depth) {
  for (size_t w = 0; w < row_words; w += 4) {
    uint64_t *plane = planes + w;
    Lanes ones, twos, fours, eights, sixteens, twos_a, twos_b, fours_a, fours_b, eights_a, eights_b, sixteens_a,
        sixteens_b, thirty_twos, a, b;
    std::memcpy(&ones, plane, sizeof ones);
    std::memcpy(&twos, plane + row_words, sizeof twos);
    std::memcpy(&fours, plane + 2 * row_words, sizeof fours);
    std::memcpy(&eights, plane + 3 * row_words, sizeof eights);
    std::memcpy(&sixteens, plane + 4 * row_words, sizeof sixteens);
#define TESMORA_PAIR(k)                               \
  std::memcpy(&a, rows[k] + w, sizeof a);             \
  std::memcpy(&b, rows[(k) + 1] + w, sizeof b)
#define TESMORA_SIXTEEN(first, out)                           \
  TESMORA_PAIR(first);                                        \
  TESMORA_CSA(twos_a, ones, ones, a, b);                      \
  TESMORA_PAIR((first) + 2);                                  \
  TESMORA_CSA(twos_b, ones, ones, a, b);                      \
  TESMORA_CSA(fours_a, twos, twos, twos_a, twos_b);           \
  TESMORA_PAIR((first) + 4);                                  \
  TESMORA_CSA(twos_a, ones, ones, a, b);                      \
  TESMORA_PAIR((first) + 6);                                  \
  TESMORA_CSA(twos_b, ones, ones, a, b);                      \
  TESMORA_CSA(fours_b, twos, twos, twos_a, twos_b);           \
  TESMORA_CSA(eights_a, fours, fours, fours_a, fours_b);      \
  TESMORA_PAIR((first) + 8);                                  \
  TESMORA_CSA(twos_a, ones, ones, a, b);                      \
  TESMORA_PAIR((first) + 10);                                 \
  TESMORA_CSA(twos_b, ones, ones, a, b);                      \
  TESMORA_CSA(fours_a, twos, twos, twos_a, twos_b);           \
  TESMORA_PAIR((first) + 12);                                 \
  TESMORA_CSA(twos_a, ones, ones, a, b);                      \
  TESMORA_PAIR((first) + 14);                                 \
  TESMORA_CSA(twos_b, ones, ones, a, b);                      \
  TESMORA_CSA(fours_b, twos, twos, twos_a, twos_b);           \
  TESMORA_CSA(eights_b, fours, fours, fours_a, fours_b);      \
  TESMORA_CSA(out, eights, eights, eights_a, eights_b)
    TESMORA_SIXTEEN(0, sixteens_a);
    TESMORA_SIXTEEN(16, sixteens_b);
    TESMORA_CSA(thirty_twos, sixteens, sixteens, sixteens_a, sixteens_b);
#undef TESMORA_SIXTEEN
#undef TESMORA_PAIR
    std::memcpy(plane, &ones, sizeof ones);
    std::memcpy(plane + row_words, &twos, sizeof twos);
    std::memcpy(plane + 2 * row_words, &fours, sizeof fours);
    std::memcpy(plane + 3 * row_words, &eights, sizeof eights);
    std::memcpy(plane + 4 * row_words, &sixteens, sizeof sixteens);
    Lanes carry = thirty_twos;
    for (unsigned d = 5; d < depth; ++d) {
      Lanes bits, sum;
      std::memcpy(&bits, plane + d * row_words, sizeof bits);
      sum = bits ^ carry;
      carry = bits & carry;
      std::memcpy(plane + d * row_words, &sum, sizeof sum);
    }
  }
}

// The positions of each byte's set bits, lowest first (8 KiB).
struct BitPositions {
  uint32_t of[256][8];
  constexpr BitPositions() : of() {
    for (unsigned b = 0; b < 256; ++b)
      for (unsigned k = 0, n = 0; k < 8; ++k)
        if (b >> k & 1) of[b][n++] = k;
  }
};
constexpr BitPositions kBitPositions;

// The low bits of a word's 32 pairs, packed into 32 bits.
TESMORA_ALWAYS_INLINE uint32_t pack_pairs(uint64_t x) {
  x &= kLowBits;
  x = (x | x >> 1) & 0x3333333333333333ULL;
  x = (x | x >> 2) & 0x0f0f0f0f0f0f0f0fULL;
  x = (x | x >> 4) & 0x00ff00ff00ff00ffULL;
  x = (x | x >> 8) & 0x0000ffff0000ffffULL;
  return static_cast<uint32_t>(x | x >> 16);
}

typedef uint32_t People8 __attribute__((vector_size(32)));

// Appends to `out` the people of the bits set in `bits` (bit k is person
// first + k); writes up to 8 entries past the end.  Eight people at a time
// from a table, without a branch on the bits (a word's carriers are as
// good as random in number, and such branches would be mispredicted), and
// each byte's place from a count of the bits below it, so that the stores
// do not wait on one another.
TESMORA_ALWAYS_INLINE uint32_t *append_people(uint32_t bits, uint32_t first, uint32_t *out) {
  const int at[4] = {0, __builtin_popcount(bits & 0xffu), __builtin_popcount(bits & 0xffffu),
                     __builtin_popcount(bits & 0xffffffu)};
  for (unsigned k = 0; k < 4; ++k) {
    People8 people;
    std::memcpy(&people, kBitPositions.of[(bits >> (8 * k)) & 0xff], sizeof people);
    people += first + 8 * k;
    std::memcpy(out + at[k], &people, sizeof people);
  }
  return out + __builtin_popcount(bits);
}

// Every carrier's row added to its code's planes, 32 at a time: the
// block is walked a stretch of people at a time, each code's carriers in
// the stretch listed, then their rows added while the stretch's rows are
// in cache.  The last of each code's 32 are padded with a row of zeros.
constexpr size_t kRowsAtOnce = 32;
constexpr size_t kStretchWords = 64;  // 2,048 people

// Each code's carriers waiting to be added: fewer than kRowsAtOnce between
// stretches, and room for a stretch's and for the writes past the end.
struct WaitingCarriers {
  uint32_t people[4][kRowsAtOnce + 32 * kStretchWords + 8];
  size_t listed[4] = {0, 0, 0, 0};
};

// Adds the rows of a code's waiting carriers, kRowsAtOnce at a time; at
// the last, the rest padded with rows of zeros.
TESMORA_ALWAYS_INLINE void add_waiting(const CarrierWalk &walk, WaitingCarriers &waiting, unsigned code,
                                       bool last) {
  const uint32_t nobody = static_cast<uint32_t>(walk.people);  // the row of zeros past the last person
  constexpr size_t kAtOnce = kRowsAtOnce;
  uint32_t *people = waiting.people[code];
  const size_t count = waiting.listed[code], groups = last ? (count + kAtOnce - 1) / kAtOnce : count / kAtOnce;
  if (last)
    for (size_t k = count; k < kAtOnce * groups; ++k) people[k] = nobody;
  const size_t row_words = walk.row_words;
  const uint64_t *rows[kAtOnce];
  for (size_t g = 0; g < groups; ++g) {
    for (size_t k = 0; k < kAtOnce; ++k) rows[k] = walk.rows + static_cast<size_t>(people[kAtOnce * g + k]) * row_words;
    if (walk.fetch_ahead && g + 1 < groups)
      for (size_t k = 0; k < kAtOnce; ++k) {
        const uint64_t *next = walk.rows + static_cast<size_t>(people[kAtOnce * (g + 1) + k]) * row_words;
        for (size_t w = 0; w < row_words; w += 8) __builtin_prefetch(next + w);
      }
    add_rows(rows, walk.planes + code * walk.plane_stride, row_words, walk.depth[code]);
  }
  const size_t left = last ? 0 : count - kAtOnce * groups;
  std::memmove(people, people + kAtOnce * groups, left * sizeof(uint32_t));
  waiting.listed[code] = left;
}

TESMORA_ALWAYS_INLINE void walk_carriers_body(const CarrierWalk &walk) {
  const size_t words = (walk.block_bytes + 7) / 8;
  WaitingCarriers waiting;
  for (size_t first = 0; first < words; first += kStretchWords) {
    const size_t last = std::min(words, first + kStretchWords);
    for (size_t w = first; w < last; ++w) {
      const uint64_t word = word_at(walk.block, walk.block_bytes, w);
      const uint32_t low = pack_pairs(word), high = pack_pairs(word >> 1),
                     in = w + 1 < words ? ~uint32_t{0} : pack_pairs(people_in_word(walk.people, w));
      const uint32_t of_code[4] = {~(low | high) & in, low & ~high & in, high & ~low & in, low & high & in};
      const uint32_t person = static_cast<uint32_t>(32 * w);
      for (unsigned code = 0; code < 4; ++code) {
        if (static_cast<int>(code) == walk.common) continue;
        uint32_t *list = waiting.people[code];
        size_t &listed = waiting.listed[code];
        if (walk.dense[code]) {
          listed = static_cast<size_t>(append_people(of_code[code], person, list + listed) - list);
        } else {
          for (uint32_t bits = of_code[code]; bits != 0; bits &= bits - 1)
            list[listed++] = person + static_cast<uint32_t>(__builtin_ctz(bits));
        }
      }
    }
    for (unsigned code = 0; code < 4; ++code)
      if (waiting.listed[code] >= kRowsAtOnce) add_waiting(walk, waiting, code, false);
  }
  for (unsigned code = 0; code < 4; ++code)
    if (waiting.listed[code] != 0) add_waiting(walk, waiting, code, true);
}

void census_portable(const uint8_t *block, size_t bytes, size_t people, int64_t *codes) {
  census_body(block, bytes, people, codes);
}
void walk_carriers_portable(const CarrierWalk &walk) { walk_carriers_body(walk); }

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2,bmi,popcnt"))) void census_avx2(const uint8_t *block, size_t bytes, size_t people,
                                                         int64_t *codes) {
  census_body(block, bytes, people, codes);
}
__attribute__((target("avx2,bmi,popcnt"))) void walk_carriers_avx2(const CarrierWalk &walk) {
  walk_carriers_body(walk);
}
#endif

struct CarrierKernels {
  void (*census)(const uint8_t *, size_t, size_t, int64_t *);
  void (*walk)(const CarrierWalk &);
};

// The AVX2 kernels where the blocks are counted with AVX2 and the
// processor has BMI1 (as every one with AVX2 has), the portable ones
// otherwise.
CarrierKernels choose_carrier_kernels() {
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();
  if (block_counting_in_use() == BlockCounting::kAvx2 && __builtin_cpu_supports("bmi"))
    return {census_avx2, walk_carriers_avx2};
#endif
  return {census_portable, walk_carriers_portable};
}

const CarrierKernels &carrier_kernels() {
  static const CarrierKernels kernels = choose_carrier_kernels();
  return kernels;
}

unsigned bit_width(uint64_t value) {
  unsigned width = 0;
  for (; value != 0; value >>= 1) ++width;
  return width;
}

}  // namespace

TraitCounter::TraitCounter(const Samples &samples, bool every_call_masks)
    : people_(samples.keys.size()), block_bytes_((samples.keys.size() + 3) / 4) {
  const size_t words = (block_bytes_ + 7) / 8;
  male_bits_.assign(words, 0);
  if (samples.sex_known)
    for (size_t i = 0; i < people_ && i < samples.sexes.size(); ++i)
      if (samples.sexes[i] == kMale) {
        male_bits_[i / 32] |= uint64_t{1} << (2 * (i % 32));
        any_male_ = true;
      }
  trait_words_ = (samples.traits.size() + 63) / 64;
  row_words_ = (2 * trait_words_ + 3) / 4 * 4;
  person_bits_.assign((people_ + 1) * row_words_, 0);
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
        if (g == kCase) person_bits_[i * row_words_ + t / 64] |= bit;
        else if (g == kControl) person_bits_[i * row_words_ + trait_words_ + t / 64] |= bit;
      }
    }
  }
  for (const Trait &trait : samples.traits) {
    testable_.push_back(trait.testable() ? 1 : 0);
    if (trait.testable()) ++testable_count_;
    int32_t cases = 0, controls = 0, males = 0, case_males = 0;
    if (trait.testable())
      for (size_t i = 0; i < people_; ++i) {
        cases += trait.groups[i] == kCase;
        controls += trait.groups[i] == kControl;
      }
    sizes_.push_back(cases);
    sizes_.push_back(controls);
    if (trait.testable() && any_male_)
      for (size_t i = 0; i < people_; ++i)
        if (trait.groups[i] != kNoPhenotype && samples.sexes[i] == kMale) {
          ++males;
          if (trait.groups[i] == kCase) ++case_males;
        }
    males_.push_back(males);
    case_males_.push_back(case_males);
  }
  // Every call through each trait's masks can only be the cheaper when it
  // beats the most carriers a block can have: the commonest call is that
  // of a quarter of the people at least.
  const size_t every_call = testable_count_ * kEveryCallPer32Bytes * (block_bytes_ / 32 + 1);
  const size_t most_carriers = people_ - people_ / 4;
  const size_t by_carriers =
      most_carriers * (kCarrierPerVector * row_words_ / 4 + kCarrierFixed) + people_ * kPerPerson;
  if (every_call_masks || every_call < by_carriers) {
    masks_.reserve(samples.traits.size());
    for (const Trait &trait : samples.traits)
      masks_.emplace_back(trait.testable() ? trait.groups : std::vector<Group>());
  }
  if (samples.strata.empty() || samples.strata_names.size() < 2) return;
  strata_ = samples.strata_names.size();
  const auto build = [&](Passes &passes, bool by_sex) {
    const size_t count = by_sex ? 2 * strata_ : strata_, traits = samples.traits.size();
    const auto pass_of = [&](size_t person) {
      const size_t stratum = static_cast<size_t>(samples.strata[person]);
      return by_sex ? 2 * stratum + (is_male(person) ? 1 : 0) : stratum;
    };
    passes.members.assign(count, std::vector<uint64_t>(words, 0));
    passes.people.assign(count, 0);
    passes.sizes.assign(count * traits * 2, 0);
    for (size_t i = 0; i < people_; ++i)
      if (samples.strata[i] >= 0) {
        passes.members[pass_of(i)][i / 32] |= uint64_t{1} << (2 * (i % 32));
        ++passes.people[pass_of(i)];
      }
    for (size_t t = 0; t < traits; ++t) {
      if (!testable_[t]) continue;
      const std::vector<Group> &groups = samples.traits[t].groups;
      for (size_t i = 0; i < people_; ++i)
        if (groups[i] != kNoPhenotype && samples.strata[i] >= 0)
          ++passes.sizes[(pass_of(i) * traits + t) * 2 + (groups[i] == kCase ? 0 : 1)];
    }
  };
  build(autosome_passes_, false);
  if (any_male_) build(x_passes_, true);
}

size_t TraitCounter::mask_bytes() const {
  size_t bytes = male_bits_.size() * 8 + person_bits_.size() * 8;
  for (const Passes *passes : {&autosome_passes_, &x_passes_}) {
    for (const std::vector<uint64_t> &members : passes->members) bytes += members.size() * 8;
    bytes += passes->people.size() * 8 + passes->sizes.size() * 4;
  }
  for (size_t t = 0; t < masks_.size(); ++t)
    if (testable_[t]) bytes += 2 * 8 * ((block_bytes_ + 7) / 8);
  return bytes;
}

void TraitCounter::count_every_call(const uint8_t *block, GenotypeCounts *counts) const {
  for (size_t t = 0; t < masks_.size(); ++t)
    if (testable_[t]) masks_[t].count(block, counts[t]);
}

void TraitCounter::count_carriers(const uint8_t *block, const int64_t *code_counts, const int32_t *sizes,
                                  GenotypeCounts *counts, bool portable) const {
  const int common = static_cast<int>(std::max_element(code_counts, code_counts + 4) - code_counts);
  unsigned depth[4];
  for (int code = 0; code < 4; ++code)
    depth[code] = code == common ? 0 : std::max(5u, bit_width(static_cast<uint64_t>(code_counts[code])));
  bool dense[4];
  for (int code = 0; code < 4; ++code) dense[code] = 16 * static_cast<size_t>(code_counts[code]) > people_;
  const size_t plane_stride = static_cast<size_t>(*std::max_element(depth, depth + 4)) * row_words_;
  thread_local std::vector<uint64_t> planes;  // [code][plane][row word]
  planes.assign(4 * plane_stride, 0);
  const CarrierWalk walk{block, block_bytes_, people_, person_bits_.data(), row_words_,
                         common,
                         8 * (people_ - static_cast<size_t>(code_counts[common])) < people_,
                         dense,
                         depth,
                         planes.data(),
                         plane_stride};
  if (portable) walk_carriers_portable(walk);
  else carrier_kernels().walk(walk);
  // Each column's count from its bits in the planes.
  const size_t columns = 64 * row_words_;
  thread_local std::vector<int32_t> totals;  // [code][column]
  totals.assign(4 * columns, 0);
  for (int code = 0; code < 4; ++code) {
    int32_t *column = &totals[static_cast<size_t>(code) * columns];
    for (unsigned d = 0; d < depth[code]; ++d) {
      const uint64_t *plane = &planes[static_cast<size_t>(code) * plane_stride + d * row_words_];
      for (size_t w = 0; w < 2 * trait_words_; ++w)
        for (uint64_t bits = plane[w]; bits != 0; bits &= bits - 1)
          column[64 * w + static_cast<size_t>(__builtin_ctzll(bits))] += int32_t{1} << d;
    }
  }
  for (size_t t = 0; t < testable_.size(); ++t) {
    if (!testable_[t]) continue;
    const auto sum = [&](int code, int group) {
      return totals[static_cast<size_t>(code) * columns + static_cast<size_t>(group) * 64 * trait_words_ + t];
    };
    GenotypeCounts &out = counts[t];
    for (int g = 0; g < 2; ++g) {
      int32_t of_code[4], others = 0;
      for (int code = 0; code < 4; ++code)
        if (code != common) others += of_code[code] = sum(code, g);
      of_code[common] = sizes[2 * t + static_cast<size_t>(g)] - others;
      int32_t *c = out.counts + 3 * g;
      c[0] = of_code[0];
      c[1] = of_code[2];
      c[2] = of_code[3];
      if (g == 0) out.case_missing = of_code[1];
      out.missing += of_code[1];
    }
  }
}

void TraitCounter::count_block(const uint8_t *block, GenotypeCounts *counts, TraitCountWay way) const {
  if (way == TraitCountWay::kEveryCall) {
    count_every_call(block, counts);
    return;
  }
  int64_t codes[4];
  if (way == TraitCountWay::kCarriersPortable) census_portable(block, block_bytes_, people_, codes);
  else carrier_kernels().census(block, block_bytes_, people_, codes);
  if (way == TraitCountWay::kCheaper && every_call_is_cheaper(codes)) {
    count_every_call(block, counts);
    return;
  }
  count_carriers(block, codes, sizes_.data(), counts, way == TraitCountWay::kCarriersPortable);
}

bool TraitCounter::every_call_is_cheaper(const int64_t *codes) const {
  if (masks_.empty()) return false;
  const size_t carriers = people_ - static_cast<size_t>(*std::max_element(codes, codes + 4));
  size_t planes = 0;
  for (int code = 0; code < 4; ++code) planes += bit_width(static_cast<uint64_t>(codes[code]));
  const size_t by_carriers = carriers * (kCarrierPerVector * row_words_ / 4 + kCarrierFixed) +
                             people_ * kPerPerson + planes * kPlaneWord * 2 * trait_words_;
  const size_t by_every_call = testable_count_ * kEveryCallPer32Bytes * (block_bytes_ / 32 + 1);
  return by_every_call < by_carriers;
}

void TraitCounter::count_pass(const uint8_t *block, const Passes &passes, size_t pass, GenotypeCounts *counts,
                              TraitCountWay way) const {
  const size_t words = (block_bytes_ + 7) / 8, traits = testable_.size();
  const uint64_t *members = passes.members[pass].data();
  const int32_t *sizes = &passes.sizes[pass * traits * 2];
  // Everyone outside the pass made missing (01).
  thread_local std::vector<uint8_t> masked;
  masked.resize(8 * words + 8);
  for (size_t w = 0; w < words; ++w) {
    const uint64_t in = members[w];
    const uint64_t word = (word_at(block, block_bytes_, w) & (in | in << 1)) | (kLowBits & ~in);
    std::memcpy(masked.data() + 8 * w, &word, 8);
  }
  int64_t codes[4];
  if (way == TraitCountWay::kCarriersPortable) census_portable(masked.data(), block_bytes_, people_, codes);
  else carrier_kernels().census(masked.data(), block_bytes_, people_, codes);
  // The pass's own calls of each code; as a block of its own, the people
  // outside it are given its commonest call (the first of equals), which
  // keeps that the commonest and them no carriers.
  const int64_t outsiders = static_cast<int64_t>(people_) - passes.people[pass];
  codes[1] -= outsiders;
  const int common = static_cast<int>(std::max_element(codes, codes + 4) - codes);
  codes[common] += outsiders;
  if (way == TraitCountWay::kEveryCall || (way == TraitCountWay::kCheaper && every_call_is_cheaper(codes))) {
    // Each trait's people outside the pass taken back off its missing calls.
    count_every_call(masked.data(), counts);
    for (size_t t = 0; t < traits; ++t) {
      if (!testable_[t]) continue;
      const int32_t other_cases = sizes_[2 * t] - sizes[2 * t], other_controls = sizes_[2 * t + 1] - sizes[2 * t + 1];
      counts[t].missing -= other_cases + other_controls;
      counts[t].case_missing -= other_cases;
    }
    return;
  }
  if (common != 1) {
    const uint64_t fill = (common & 1 ? kLowBits : 0) | (common & 2 ? kLowBits << 1 : 0);
    for (size_t w = 0; w < words; ++w) {
      const uint64_t in = members[w] | members[w] << 1;
      uint64_t word;
      std::memcpy(&word, masked.data() + 8 * w, 8);
      word = (word & in) | (fill & ~in);
      std::memcpy(masked.data() + 8 * w, &word, 8);
    }
  }
  count_carriers(masked.data(), codes, sizes, counts, way == TraitCountWay::kCarriersPortable);
}

void TraitCounter::count_strata(const Variant &variant, GenotypeCounts *counts, GenotypeCounts *by_stratum,
                                TraitCountWay way) const {
  // On X with the sexes, the males apart (or, with --x-females-only, left
  // out), as the readers count a scan of one trait.
  const bool on_x = variant.males_left_out && any_male_;
  const bool with_males = on_x && variant.males_counted;
  const Passes &passes = on_x ? x_passes_ : autosome_passes_;
  const size_t traits = testable_.size(), pass_count = passes.members.size();
  thread_local std::vector<GenotypeCounts> pass_counts;
  pass_counts.assign(pass_count * traits, GenotypeCounts());
  for (size_t pass = 0; pass < pass_count; ++pass)
    if (!(on_x && pass % 2 == 1 && !with_males))
      count_pass(variant.calls, passes, pass, pass_counts.data() + pass * traits, way);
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

void TraitCounter::count_by(const Variant &variant, GenotypeCounts *counts, GenotypeCounts *by_stratum,
                            TraitCountWay way) const {
  if (strata_ > 1) {
    count_strata(variant, counts, by_stratum, way);
    return;
  }
  const uint8_t *block = variant.calls;
  for (size_t t = 0; t < testable_.size(); ++t) counts[t] = GenotypeCounts();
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
    count_block(without_males.data(), counts, way);
    for (size_t t = 0; t < testable_.size(); ++t)
      if (testable_[t]) {
        counts[t].missing -= males_[t];
        counts[t].case_missing -= case_males_[t];
      }
    if (!variant.males_counted) return;
    // The males' calls are everyone's less the others'.
    thread_local std::vector<GenotypeCounts> everyone;
    everyone.assign(testable_.size(), GenotypeCounts());
    count_block(block, everyone.data(), way);
    for (size_t t = 0; t < testable_.size(); ++t) {
      if (!testable_[t]) continue;
      GenotypeCounts males;
      for (int k = 0; k < 6; ++k) males.counts[k] = everyone[t].counts[k] - counts[t].counts[k];
      males.missing = everyone[t].missing - counts[t].missing;
      males.case_missing = everyone[t].case_missing - counts[t].case_missing;
      counts[t].add_male_calls(males);
    }
    return;
  }
  count_block(block, counts, way);
}

}  // namespace tesmora_scan
