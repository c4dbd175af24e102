// The calls of a bi-allelic record stored as two bytes each, as BCF and
// htslib store diploid calls, tallied eight samples at a time.  Bytes 2 to
// 5 name allele 0 or 1 ((allele + 1) << 1, plus 1 when phased), so a pair
// whose bytes both lie there is a complete diploid call whose ALT copies
// are the bytes' bit 2.  Those calls are counted with SIMD, without a look
// up per call (sixteen at a time where the processor has AVX2); every other pair (missing, haploid, an allele the record
// lacks, padding) goes to the caller's verdict on the pair.
#ifndef TESMORA_SCAN_PAIR_TALLY_H
#define TESMORA_SCAN_PAIR_TALLY_H

#include <stdint.h>

#include <vector>

#include "input/call_verdict.h"
#include "people/samples.h"

#if defined(__SSE2__) && defined(__GNUC__)
#include <immintrin.h>
#define TESMORA_PAIR_TALLY_SSE2 1
#endif

namespace tesmora_scan {

// A group vector as 16-bit lanes, one a sample: all ones for the cases in
// one, for the controls in the other.
class GroupLanes {
 public:
  GroupLanes() = default;
  // `groups` outlives the lanes and no longer changes.
  explicit GroupLanes(const std::vector<Group> &groups)
      : groups_(&groups), cases_(groups.size()), controls_(groups.size()) {
    for (size_t s = 0; s < groups.size(); ++s) {
      cases_[s] = groups[s] == kCase ? 0xffff : 0;
      controls_[s] = groups[s] == kControl ? 0xffff : 0;
    }
  }

  bool describes(const std::vector<Group> &groups) const {
    return groups_ == &groups && cases_.size() == groups.size();
  }
  const uint16_t *cases() const { return cases_.data(); }
  const uint16_t *controls() const { return controls_.data(); }

 private:
  const std::vector<Group> *groups_ = nullptr;
  std::vector<uint16_t> cases_, controls_;
};

// Tallies the calls of `groups.size()` samples, two bytes each from
// `calls`; `lanes` describes `groups`.  `verdict_of(pair)` judges a pair
// (first byte low) that is not a call of alleles 0 and 1.  People of no
// phenotype are not counted.
#if defined(TESMORA_PAIR_TALLY_SSE2)
namespace pair_tally {

// A lane counts at most one a step: 16-bit lanes hold 16,384 steps without
// their signed sum overflowing.
constexpr size_t kStepsPerSum = 16384;
// [case, control][calls of alleles 0 and 1, ALT/ALT, REF/REF]
using Counted = int64_t[2][3];

// Counts the samples from `s` on, eight a step while eight remain, adding
// the other pairs' verdicts with `add_pair(sample)`; returns the first
// sample not counted.
template <typename AddPair>
size_t sse2_steps(const uint8_t *calls, size_t s, size_t samples, const GroupLanes &lanes, const AddPair &add_pair,
                  Counted &counted) {
  const __m128i two = _mm_set1_epi8(2), not_allele = _mm_set1_epi16(static_cast<short>(0xfcfc)),
                alt_bits = _mm_set1_epi16(0x0202), zero = _mm_setzero_si128(), ones = _mm_set1_epi16(1);
  const uint16_t *cases = lanes.cases(), *controls = lanes.controls();
  while (s + 8 <= samples) {
    __m128i sums[2][3] = {{zero, zero, zero}, {zero, zero, zero}};
    for (size_t step = 0; step < kStepsPerSum && s + 8 <= samples; ++step, s += 8) {
      const __m128i pairs = _mm_loadu_si128(reinterpret_cast<const __m128i *>(calls + 2 * s));
      const __m128i t = _mm_sub_epi8(pairs, two);  // the allele in bit 1, when in 0..3
      const __m128i call = _mm_cmpeq_epi16(_mm_and_si128(t, not_allele), zero);
      const __m128i alt = _mm_and_si128(t, alt_bits);
      const __m128i alt_alt = _mm_cmpeq_epi16(alt, alt_bits), ref_ref = _mm_cmpeq_epi16(alt, zero);
      const __m128i in_case = _mm_loadu_si128(reinterpret_cast<const __m128i *>(cases + s));
      const __m128i in_control = _mm_loadu_si128(reinterpret_cast<const __m128i *>(controls + s));
      const __m128i group_calls[2] = {_mm_and_si128(call, in_case), _mm_and_si128(call, in_control)};
      for (int g = 0; g < 2; ++g) {
        sums[g][0] = _mm_sub_epi16(sums[g][0], group_calls[g]);
        sums[g][1] = _mm_sub_epi16(sums[g][1], _mm_and_si128(group_calls[g], alt_alt));
        sums[g][2] = _mm_sub_epi16(sums[g][2], _mm_and_si128(group_calls[g], ref_ref));
      }
      const __m128i others = _mm_andnot_si128(call, _mm_or_si128(in_case, in_control));
      // A lane's two bytes share its mask bits: the even ones name the samples.
      for (unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(others)) & 0x5555u; bits != 0; bits &= bits - 1)
        add_pair(s + static_cast<size_t>(__builtin_ctz(bits)) / 2);
    }
    for (int g = 0; g < 2; ++g)
      for (int k = 0; k < 3; ++k) {
        int32_t parts[4];
        _mm_storeu_si128(reinterpret_cast<__m128i *>(parts), _mm_madd_epi16(sums[g][k], ones));
        counted[g][k] += static_cast<int64_t>(parts[0]) + parts[1] + parts[2] + parts[3];
      }
  }
  return s;
}

// The same, sixteen samples a step.
template <typename AddPair>
__attribute__((target("avx2"))) size_t avx2_steps(const uint8_t *calls, size_t s, size_t samples,
                                                  const GroupLanes &lanes, const AddPair &add_pair,
                                                  Counted &counted) {
  const __m256i two = _mm256_set1_epi8(2), not_allele = _mm256_set1_epi16(static_cast<short>(0xfcfc)),
                alt_bits = _mm256_set1_epi16(0x0202), zero = _mm256_setzero_si256(), ones = _mm256_set1_epi16(1);
  const uint16_t *cases = lanes.cases(), *controls = lanes.controls();
  while (s + 16 <= samples) {
    __m256i sums[2][3] = {{zero, zero, zero}, {zero, zero, zero}};
    for (size_t step = 0; step < kStepsPerSum && s + 16 <= samples; ++step, s += 16) {
      const __m256i pairs = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(calls + 2 * s));
      const __m256i t = _mm256_sub_epi8(pairs, two);
      const __m256i call = _mm256_cmpeq_epi16(_mm256_and_si256(t, not_allele), zero);
      const __m256i alt = _mm256_and_si256(t, alt_bits);
      const __m256i alt_alt = _mm256_cmpeq_epi16(alt, alt_bits), ref_ref = _mm256_cmpeq_epi16(alt, zero);
      const __m256i in_case = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(cases + s));
      const __m256i in_control = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(controls + s));
      const __m256i group_calls[2] = {_mm256_and_si256(call, in_case), _mm256_and_si256(call, in_control)};
      for (int g = 0; g < 2; ++g) {
        sums[g][0] = _mm256_sub_epi16(sums[g][0], group_calls[g]);
        sums[g][1] = _mm256_sub_epi16(sums[g][1], _mm256_and_si256(group_calls[g], alt_alt));
        sums[g][2] = _mm256_sub_epi16(sums[g][2], _mm256_and_si256(group_calls[g], ref_ref));
      }
      const __m256i others = _mm256_andnot_si256(call, _mm256_or_si256(in_case, in_control));
      for (unsigned bits = static_cast<unsigned>(_mm256_movemask_epi8(others)) & 0x55555555u; bits != 0;
           bits &= bits - 1)
        add_pair(s + static_cast<size_t>(__builtin_ctz(bits)) / 2);
    }
    for (int g = 0; g < 2; ++g)
      for (int k = 0; k < 3; ++k) {
        int32_t parts[8];
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(parts), _mm256_madd_epi16(sums[g][k], ones));
        for (int32_t part : parts) counted[g][k] += part;
      }
  }
  return s;
}

inline bool have_avx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}

}  // namespace pair_tally
#endif

// Tallies the calls of `groups.size()` samples, two bytes each from
// `calls`; `lanes` describes `groups`.  `verdict_of(pair)` judges a pair
// (first byte low) that is not a call of alleles 0 and 1.  People of no
// phenotype are not counted.  `wide` (the default) takes sixteen samples a
// step where the processor has AVX2.
template <typename VerdictOf>
void tally_biallelic_pairs(const uint8_t *calls, const std::vector<Group> &groups, const GroupLanes &lanes,
                           const VerdictOf &verdict_of, VerdictTally &tally, bool wide = true) {
  const size_t samples = groups.size();
  size_t s = 0;
  const auto add_pair = [&](size_t sample) {
    const unsigned pair = static_cast<unsigned>(calls[2 * sample]) | static_cast<unsigned>(calls[2 * sample + 1]) << 8;
    tally.add(groups[sample], verdict_of(pair));
  };
#if defined(TESMORA_PAIR_TALLY_SSE2)
  pair_tally::Counted counted = {};
  if (wide && pair_tally::have_avx2()) s = pair_tally::avx2_steps(calls, s, samples, lanes, add_pair, counted);
  s = pair_tally::sse2_steps(calls, s, samples, lanes, add_pair, counted);
  for (int g = 0; g < 2; ++g) {
    int32_t *row = tally.calls[g == 0 ? kCase : kControl];
    const int64_t alt_alt = counted[g][1], ref_ref = counted[g][2], het = counted[g][0] - alt_alt - ref_ref;
    row[static_cast<int>(diploid_verdict(2))] += static_cast<int32_t>(alt_alt);
    row[static_cast<int>(diploid_verdict(1))] += static_cast<int32_t>(het);
    row[static_cast<int>(diploid_verdict(0))] += static_cast<int32_t>(ref_ref);
  }
#else
  (void)lanes;
  (void)wide;
#endif
  for (; s < samples; ++s)
    if (groups[s] != kNoPhenotype) add_pair(s);
}

}  // namespace tesmora_scan

#endif
