// The exported exact test: margins, the tables strictly less extreme than the
// observed one, and which summation serves the sample.
#include <float.h>
#include <math.h>
#include <stdint.h>

#include "log_factorial.h"
#include "line_mass.h"
#include "margins.h"
#include "portability.h"
#include "row_tail_sum.h"
#include "small_sample_sum.h"
#include "tesmora.h"
#include "walk_counters.h"

#ifdef TESMORA_WALK_COUNTERS
TesmoraWalkCounters tesmora_walk_counters;
#endif

namespace {

using tesmora::Margins;
using tesmora::ScaledValue;

using tesmora::int128;

constexpr const char *kClassicTestName = "approximatePearsonAllelicExactTestOnGenotypicData";

// The unlimited entry takes samples whose size is a 32-bit count.
constexpr int64_t kLargestSample = INT32_MAX;

// Floor and ceiling of a / d for d > 0, exactly.
template <typename Wide>
Wide floor_div(Wide a, Wide d) {
  const Wide q = a / d;
  return (a % d != 0 && a < 0) ? q - 1 : q;
}
template <typename Wide>
Wide ceil_div(Wide a, Wide d) {
  const Wide q = a / d;
  return (a % d != 0 && a > 0) ? q + 1 : q;
}

// The same for |a| < 2^53, from the double-precision quotient (cheaper than
// an integer division), corrected in integers: the quotient of two exact
// doubles is within an ulp, so it truncates to within one of the floor.
inline int64_t floor_div_53(int64_t a, int64_t d) {
  int64_t q = static_cast<int64_t>(static_cast<double>(a) / static_cast<double>(d));
  if (q * d > a) --q;
  if ((q + 1) * d <= a) ++q;
  return q;
}
inline int64_t ceil_div_53(int64_t a, int64_t d) { return -floor_div_53(-a, d); }

// A table with group-1 allele count X' is strictly less extreme than the
// observed X when |2N X' - 2 N1 nA| < h = |2N X - 2 N1 nA|, that is when
// lo < X' < hi with lo = floor((2 N1 nA - h) / 2N), hi = ceil((2 N1 nA + h) / 2N).
// The integers are formed exactly in Wide.
template <typename Wide>
void central_bounds(int64_t n1, int64_t n, int64_t nA, int64_t x_obs, int64_t &lo, int64_t &hi) {
  const Wide two_n1_nA = static_cast<Wide>(2 * n1) * nA;
  const Wide two_n_x = static_cast<Wide>(2 * n) * x_obs;
  const Wide h = two_n_x > two_n1_nA ? two_n_x - two_n1_nA : two_n1_nA - two_n_x;
  const Wide two_n = static_cast<Wide>(2 * n);
  lo = static_cast<int64_t>(floor_div<Wide>(two_n1_nA - h, two_n));
  hi = static_cast<int64_t>(ceil_div<Wide>(two_n1_nA + h, two_n));
}

// Up to this many individuals 2N*X, 2*N1*nA and their sum and difference
// stay within 4N^2 <= 2^62; beyond, they are formed in 128 bits.
constexpr int64_t kBoundsIn64BitsLimit = int64_t{1} << 30;
// Up to this many, within 4N^2 <= 2^42: exact in doubles.
constexpr int64_t kBoundsInDoublesLimit = int64_t{1} << 20;

void central_bounds_53(int64_t n1, int64_t n, int64_t nA, int64_t x_obs, int64_t &lo, int64_t &hi) {
  const int64_t two_n1_nA = 2 * n1 * nA, two_n_x = 2 * n * x_obs;
  const int64_t h = two_n_x > two_n1_nA ? two_n_x - two_n1_nA : two_n1_nA - two_n_x;
  lo = floor_div_53(two_n1_nA - h, 2 * n);
  hi = ceil_div_53(two_n1_nA + h, 2 * n);
}

// The four ways of writing one marker (alleles exchanged, groups exchanged,
// both) describe the same tables and the same p-value.  The sums start from
// the one whose allele A has the rarer homozygote (its rows are the fewest),
// and among those the one whose six counts come first in lexicographic
// order, so all four give the same bits.
struct Sextet {
  int32_t c[6];  // group 1 AA, AB, BB, group 2 AA, AB, BB
};
// Lexicographic order, decided without branches.
bool precedes(const Sextet &a, const Sextet &b) {
  bool before = false, decided = false;
  for (int i = 0; i < 6; ++i) {
    before |= !decided & (a.c[i] < b.c[i]);
    decided |= a.c[i] != b.c[i];
  }
  return before;
}
// Whether b's group-exchanged form precedes b (the rarer homozygote being
// the same in both), without branches: markers come in random orientation,
// so branches here would be mispredicted half the time.
inline bool groups_exchanged_first(const int32_t *b) {
  const int64_t d0 = int64_t{b[3]} - b[0], d1 = int64_t{b[4]} - b[1], d2 = int64_t{b[5]} - b[2];
  return (d0 < 0) | ((d0 == 0) & ((d1 < 0) | ((d1 == 0) & (d2 < 0))));
}

Sextet canonical_orientation(const Sextet &s) {
  const int32_t *c = s.c;
  const int64_t aa = int64_t{c[0]} + c[3], bb = int64_t{c[2]} + c[5];
  if (aa == bb) {
    // Both alleles' homozygotes are as rare: all four forms compete.
    const Sextet forms[] = {{{c[2], c[1], c[0], c[5], c[4], c[3]}},
                            {{c[3], c[4], c[5], c[0], c[1], c[2]}},
                            {{c[5], c[4], c[3], c[2], c[1], c[0]}}};
    Sextet first = s;
    for (const Sextet &f : forms)
      if (precedes(f, first)) first = f;
    return first;
  }
  // Selections rather than branches: markers come in random orientation.
  const bool alleles = aa > bb;
  const int32_t r[6] = {alleles ? c[2] : c[0], c[1], alleles ? c[0] : c[2],
                        alleles ? c[5] : c[3], c[4], alleles ? c[3] : c[5]};
  const bool groups = groups_exchanged_first(r);
  return {{groups ? r[3] : r[0], groups ? r[4] : r[1], groups ? r[5] : r[2],
           groups ? r[0] : r[3], groups ? r[1] : r[4], groups ? r[2] : r[5]}};
}

enum class SizeLimit { kLogFactorialTable, kNone };

// The margins of a marker and its bounds, exact at every size.
TESMORA_ALWAYS_INLINE Margins margins_of(const Sextet &s) {
  // Sums of six 32-bit counts fit in 64 bits; the products that place the
  // bounds need up to 68 bits.
  Margins m;
  m.n1 = int64_t{s.c[0]} + s.c[1] + s.c[2];
  m.n2 = int64_t{s.c[3]} + s.c[4] + s.c[5];
  m.n = m.n1 + m.n2;
  m.nAA = int64_t{s.c[0]} + s.c[3];
  m.nAB = int64_t{s.c[1]} + s.c[4];
  m.nBB = int64_t{s.c[2]} + s.c[5];
  const int64_t nA = 2 * m.nAA + m.nAB;
  const int64_t x_obs = 2 * int64_t{s.c[0]} + s.c[1];
  if (m.n <= kBoundsInDoublesLimit)
    central_bounds_53(m.n1, m.n, nA, x_obs, m.lo, m.hi);
  else if (m.n <= kBoundsIn64BitsLimit)
    central_bounds<int64_t>(m.n1, m.n, nA, x_obs, m.lo, m.hi);
  else
    central_bounds<int128>(m.n1, m.n, nA, x_obs, m.lo, m.hi);
  return m;
}

// What the extended entry needs beyond the p-value: the counts as summed
// and, where the tails were walked, their masses beyond the doubles' range.
struct Outcome {
  double p;     // as the exported test returns it; -1 for refused input
  bool walked;  // tails holds the tails whose sum p is
  tesmora::Tails tails;
  Sextet oriented;
  Margins margins;  // of `oriented`, where p >= 0 and some individual is counted
};

// The p-value, and with `outcome` what lies behind it.
double allele_test(const Sextet &given, SizeLimit limit, Outcome *outcome = nullptr) {
  if (outcome != nullptr) {
    outcome->p = -1.0;
    outcome->walked = false;
    outcome->oriented = given;
  }
  // Negative counts have no meaning and would index below the table.
  for (int32_t count : given.c)
    if (count < 0) return -1.0;
  // The exact sums of the smallest samples give the same bits in any
  // orientation; only the others need one chosen.
  int64_t individuals = 0;
  for (int32_t count : given.c) individuals += count;
  if (limit == SizeLimit::kNone && individuals > kLargestSample) return -1.0;
  if (outcome != nullptr) outcome->p = 1.0;
  if (individuals == 0) return 1.0;  // no individuals: nothing can differ
  const bool exact = individuals < tesmora::kExactSampleLimit;
  const Sextet s = exact ? given : canonical_orientation(given);
  if (outcome != nullptr) outcome->oriented = s;
  const Margins m = margins_of(s);
  if (outcome != nullptr) outcome->margins = m;
  if (m.lo + 1 > m.hi - 1) return 1.0;  // nothing is less extreme

  // The classic entry requests the table, as its hosts expect, even though
  // the sums below need only exact ratios: it sets that entry's sample-size
  // limit and its message.
  if (limit == SizeLimit::kLogFactorialTable &&
      tesmora::log_factorial_table(m.n, kClassicTestName) == nullptr)
    return -1.0;

  // No table at all in the central range: every table is as extreme.
  if (tesmora::rows_of_band(m, m.lo + 1, m.hi - 1).empty()) return 1.0;

  double p;
  if (exact) {
    p = tesmora::exact_small_p(m);
  } else if (m.n < tesmora::kSmallSampleLimit) {
    p = tesmora::small_sample_p(m);
  } else if (outcome != nullptr) {
    outcome->walked = true;
    outcome->tails = tesmora::row_tails(m);
    p = tesmora::p_of_tails(outcome->tails);
  } else {
    p = tesmora::row_tail_p(m);
  }
  // Rounding may take a sum of nearly every table a trifle above 1.  A sum
  // that is not a number is passed on as it is: it marks a fault of the
  // sums, never a p-value.
  p = p >= 1.0 ? 1.0 : p > 0.0 ? p : p <= 0.0 ? 0.0 : p;
  if (outcome != nullptr) outcome->p = p;
  return p;
}

// -log10 as -ln / ln 10: the C library's log is several times quicker than
// its log10, and the product's rounding adds an ulp or two of the result,
// relatively, far inside the contract.
constexpr double kInverseLn10 = 0.43429448190325182765;
constexpr double kLn2 = 0.69314718055994530942;

inline double neg_log10(double p) { return -log(p) * kInverseLn10 + 0.0; }  // -0 becomes +0

// -log10 of mantissa * 2^exponent, for a positive value.
double neg_log10(const ScaledValue &v) {
  int e;
  const double f = frexp(v.mantissa, &e);
  return -(log(f) + static_cast<double>(v.exponent + e) * kLn2) * kInverseLn10 + 0.0;
}

// -log10 p for a p-value whose double is p, or whose walked tails are given
// where p lies below the normal doubles.
double neg_log10_p(const Outcome &o) {
  if (o.p >= DBL_MIN || o.p != o.p) return neg_log10(o.p);
  if (o.walked) return neg_log10(tesmora::scaled_sum(o.tails.lower, 1.0, o.tails.upper, 1.0));
  return HUGE_VAL;  // unreachable: only walked tails lie below the doubles
}

// Whether the bound of a side, (centre -/+ h) / 2N, is an integer: then
// its line holds ties.  The sums stay within 4N^2, as the bounds' do, so
// 64 bits hold them where the bounds are formed in 64 bits.
template <typename Wide>
void tie_lines(const Margins &m, const Sextet &s, bool &lo_ties, bool &hi_ties) {
  const Wide two_n = static_cast<Wide>(2 * m.n);
  const Wide centre = static_cast<Wide>(2 * m.n1) * (2 * m.nAA + m.nAB);
  const int64_t x_obs = 2 * int64_t{s.c[0]} + s.c[1];
  const Wide shift = two_n * x_obs - centre;
  const Wide h = shift < 0 ? -shift : shift;
  lo_ties = (centre - h) % two_n == 0;
  hi_ties = (centre + h) % two_n == 0;
}

// The mid-p: the p-value less half the mass of the tables exactly as
// extreme as the observed one.  Those lie on the lines X' = lo and X' = hi
// where |2N X' - 2 N1 nA| equals h exactly, as decided in integers.
ScaledValue mid_p(const Outcome &o) {
  int64_t individuals = 0;
  for (int32_t count : o.oriented.c) individuals += count;
  if (individuals == 0) return {0.5, 0};  // the one table is the observed one
  const Margins &m = o.margins;
  bool lo_ties, hi_ties;
  if (m.n <= kBoundsIn64BitsLimit)
    tie_lines<int64_t>(m, o.oriented, lo_ties, hi_ties);
  else
    tie_lines<int128>(m, o.oriented, lo_ties, hi_ties);
  const ScaledValue none = {0.0, 0};
  const ScaledValue lo_line = lo_ties ? tesmora::line_mass(m, m.lo) : none;
  const ScaledValue hi_line = hi_ties && (m.hi != m.lo || !lo_ties) ? tesmora::line_mass(m, m.hi) : none;
  const ScaledValue ties = tesmora::scaled_sum(lo_line, 1.0, hi_line, 1.0);
  const ScaledValue p = o.walked ? tesmora::scaled_sum(o.tails.lower, 1.0, o.tails.upper, 1.0)
                                 : ScaledValue{o.p, 0};
  const ScaledValue mid = tesmora::scaled_sum(p, 1.0, ties, -0.5);
  return mid.mantissa > 0 ? mid : ScaledValue{0.0, 0};
}

}  // namespace

extern "C" double approximatePearsonAllelicExactTestOnGenotypicData(
    int32_t group1AA, int32_t group1AB, int32_t group1BB, int32_t group2AA,
    int32_t group2AB, int32_t group2BB) {
  return allele_test({{group1AA, group1AB, group1BB, group2AA, group2AB, group2BB}},
                     SizeLimit::kLogFactorialTable);
}

extern "C" double tesmora_allele_test(int32_t group1AA, int32_t group1AB, int32_t group1BB,
                                      int32_t group2AA, int32_t group2AB, int32_t group2BB) {
  return allele_test({{group1AA, group1AB, group1BB, group2AA, group2AB, group2BB}},
                     SizeLimit::kNone);
}

extern "C" int tesmora_allele_test_ex(const int32_t counts[6], unsigned flags, tesmora_result *out) {
  if (counts == nullptr || out == nullptr || (flags & ~TESMORA_MIDP) != 0) return TESMORA_BAD_ARGUMENT;
  const Sextet given = {{counts[0], counts[1], counts[2], counts[3], counts[4], counts[5]}};
  int64_t individuals = 0;
  for (int32_t count : given.c) {
    if (count < 0) return TESMORA_NEGATIVE_COUNT;
    individuals += count;
  }
  if (individuals > kLargestSample) return TESMORA_SAMPLE_TOO_LARGE;
  Outcome o;
  allele_test(given, SizeLimit::kNone, &o);
  if ((flags & TESMORA_MIDP) == 0) {
    out->p = o.p;
    out->neg_log10_p = neg_log10_p(o);
    return TESMORA_OK;
  }
  const ScaledValue mid = mid_p(o);
  if (mid.mantissa != mid.mantissa) {  // a fault of the sums, passed on
    out->p = out->neg_log10_p = mid.mantissa;
    return TESMORA_OK;
  }
  const double p = tesmora::scaled_to_double(mid);
  out->p = p < 1.0 ? p : 1.0;
  out->neg_log10_p = mid.mantissa > 0 ? (p >= DBL_MIN ? neg_log10(out->p) : neg_log10(mid)) : HUGE_VAL;
  return TESMORA_OK;
}
