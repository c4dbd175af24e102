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
  // The products that place the bounds need up to 68 bits.
  Margins m = tesmora::margins_of_counts(s.c);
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

// The p-value; with `tails`, where the tails are walked (p below the
// normal doubles is only ever theirs), their masses beyond the doubles'
// range, written there.  Nothing else differs between the entries, so the
// extended one costs what the classic one does, and a logarithm.
double allele_test(const Sextet &given, SizeLimit limit, tesmora::Tails *tails = nullptr) {
  // Negative counts have no meaning and would index below the table.
  for (int32_t count : given.c)
    if (count < 0) return -1.0;
  // The exact sums of the smallest samples give the same bits in any
  // orientation; only the others need one chosen.
  int64_t individuals = 0;
  for (int32_t count : given.c) individuals += count;
  if (limit == SizeLimit::kNone && individuals > kLargestSample) return -1.0;
  if (individuals == 0) return 1.0;  // no individuals: nothing can differ
  const bool exact = individuals < tesmora::kExactSampleLimit;
  const Sextet s = exact ? given : canonical_orientation(given);
  const Margins m = margins_of(s);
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
  } else if (tails != nullptr) {
    *tails = tesmora::row_tails(m);
    p = tesmora::p_of_tails(*tails);
  } else {
    p = tesmora::row_tail_p(m);
  }
  // Rounding may take a sum of nearly every table a trifle above 1.  A sum
  // that is not a number is passed on as it is: it marks a fault of the
  // sums, never a p-value.
  return p >= 1.0 ? 1.0 : p > 0.0 ? p : p <= 0.0 ? 0.0 : p;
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

// -log10 p for a p-value whose double is p, with its walked tails where p
// lies below the normal doubles.  1 is the commonest p-value of small
// samples, and its -log10 needs no logarithm.
inline double neg_log10_p(double p, const tesmora::Tails &tails) {
  if (p >= DBL_MIN) return p == 1.0 ? 0.0 : neg_log10(p);
  if (p != p) return p;
  return neg_log10(tesmora::scaled_sum(tails.lower, 1.0, tails.upper, 1.0));
}

// Whether the bound of a side, (centre -/+ h) / 2N, is an integer: then
// its line holds ties.  lo and hi are its floor and ceiling, so it is one
// when 2N lo (2N hi) is the sum itself, and no division is needed.  The
// sums stay within 4N^2, as the bounds' do, so 64 bits hold them where the
// bounds are formed in 64 bits.
template <typename Wide>
void tie_lines(const Margins &m, const Sextet &s, bool &lo_ties, bool &hi_ties) {
  const Wide two_n = static_cast<Wide>(2 * m.n);
  const Wide centre = static_cast<Wide>(2 * m.n1) * (2 * m.nAA + m.nAB);
  const int64_t x_obs = 2 * int64_t{s.c[0]} + s.c[1];
  const Wide shift = two_n * x_obs - centre;
  const Wide h = shift < 0 ? -shift : shift;
  lo_ties = two_n * m.lo == centre - h;
  hi_ties = two_n * m.hi == centre + h;
}

// The mass of the tables with X' = c.
ScaledValue line_of(const Margins &m, int64_t c) {
  if (m.n < tesmora::kExactSampleLimit) return {tesmora::exact_small_line(m, c), 0};
  if (m.n < tesmora::kSmallSampleLimit) return {tesmora::small_sample_line(m, c), 0};
  return tesmora::line_mass(m, c);
}

// The mid-p: the mass of the tables strictly more extreme than the observed
// one plus half that of those exactly as extreme.  Those lie on the lines
// X' = lo and X' = hi where |2N X' - 2 N1 nA| equals h exactly, as decided
// in integers: each is the edge of a tail, summed in the tail's own walk.
ScaledValue mid_p(const Sextet &given) {
  int64_t individuals = 0;
  for (int32_t count : given.c) individuals += count;
  if (individuals == 0) return {0.5, 0};  // the one table is the observed one
  const bool exact = individuals < tesmora::kExactSampleLimit;
  const Sextet s = exact ? given : canonical_orientation(given);
  const Margins m = margins_of(s);
  bool lo_ties, hi_ties;
  if (m.n <= kBoundsIn64BitsLimit)
    tie_lines<int64_t>(m, s, lo_ties, hi_ties);
  else
    tie_lines<int128>(m, s, lo_ties, hi_ties);
  if (m.lo + 1 > m.hi - 1 || tesmora::rows_of_band(m, m.lo + 1, m.hi - 1).empty()) {
    // Every table is at least as extreme: the mid-p is 1 less half the
    // lines that tie (one line where lo = hi).
    const ScaledValue none = {0.0, 0};
    const ScaledValue lo_line = lo_ties ? line_of(m, m.lo) : none;
    const ScaledValue hi_line = hi_ties && (m.hi != m.lo || !lo_ties) ? line_of(m, m.hi) : none;
    // Small samples' lines are plain doubles (a mid-p of 1/2 at least):
    // no scaling and no rescaling on the way out.
    if (m.n < tesmora::kSmallSampleLimit) return {1.0 - 0.5 * (lo_line.mantissa + hi_line.mantissa), 0};
    return tesmora::scaled_sum({1.0, 0}, 1.0, tesmora::scaled_sum(lo_line, 1.0, hi_line, 1.0), -0.5);
  }
  if (exact) return {tesmora::exact_small_mid_p(m, lo_ties, hi_ties), 0};
  if (m.n < tesmora::kSmallSampleLimit) return {tesmora::small_sample_mid_p(m, lo_ties, hi_ties), 0};
  const tesmora::TailsAndEdges t = tesmora::row_tails_and_edges(m, lo_ties, hi_ties);
  // A tail less half its edge loses at most a bit: the edge is part of it.
  // Far above the smallest double, as nearly every p-value is, in doubles:
  // a part below it is then far below the sum's last bit.
  constexpr double kInDoubles = 0x1p-900;
  if (tesmora::p_of_tails(t.tails) >= kInDoubles) {
    using tesmora::double_of;
    const double lower = double_of(t.tails.lower) - (lo_ties ? 0.5 * double_of(t.lower_edge) : 0.0);
    const double upper = double_of(t.tails.upper) - (hi_ties ? 0.5 * double_of(t.upper_edge) : 0.0);
    return {lower + upper, 0};
  }
  const ScaledValue lower = lo_ties ? tesmora::scaled_sum(t.tails.lower, 1.0, t.lower_edge, -0.5) : t.tails.lower;
  const ScaledValue upper = hi_ties ? tesmora::scaled_sum(t.tails.upper, 1.0, t.upper_edge, -0.5) : t.tails.upper;
  return tesmora::scaled_sum(lower, 1.0, upper, 1.0);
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
  if ((flags & TESMORA_MIDP) == 0) {
    tesmora::Tails tails;
    const double p = allele_test(given, SizeLimit::kNone, &tails);
    out->p = p;
    out->neg_log10_p = neg_log10_p(p, tails);
    return TESMORA_OK;
  }
  const ScaledValue mid = mid_p(given);
  if (mid.mantissa != mid.mantissa) {  // a fault of the sums, passed on
    out->p = out->neg_log10_p = mid.mantissa;
    return TESMORA_OK;
  }
  const double p = mid.exponent == 0 ? mid.mantissa : tesmora::scaled_to_double(mid);
  out->p = p < 1.0 ? p : 1.0;
  out->neg_log10_p =
      mid.mantissa > 0 ? (p >= DBL_MIN ? neg_log10(out->p) : neg_log10(mid)) : HUGE_VAL;
  return TESMORA_OK;
}
