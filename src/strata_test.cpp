// The stratified allele test: T = sum over strata of (X_s - E_s), each
// stratum's group-1 allele-A count X_s distributed as the single-stratum
// test has it (both margins fixed) and independent of the others.
//
// T is sum X_s less a constant C = sum N1s nAs / Ns, so the p-value is a tail
// mass of Y = sum X_s, an integer.  |Y - C| >= |y - C| for the observed y
// holds exactly when (Y - y)(Y + y - 2C) >= 0: Y >= max(y, ceil(2C) - y) or
// Y <= min(y, floor(2C) - y).  2C is the integer sum of floor(2 N1s nAs / Ns)
// plus F = sum r_s / Ns with 0 <= r_s < Ns; F is placed between integers
// in long double, and where it lies within 1e-6 of one it is decided in
// exact multi-word integers (F's numerator and denominator over the product
// of the Ns), so the ranking is exact.
//
// The distribution of Y is the convolution of the strata's distributions,
// each held over the window of its values whose mass can matter.  The
// windows are set against a floor on p: the larger of the observed counts'
// own probability (they are at least as extreme as themselves) and a normal
// estimate, taken again against the p found where that falls below the
// estimate.  Each window, and each trim of the convolution's ends, leaves
// out less than 2^-50 / 2S of the floor, 2^-50 of p in all (9e-16, far
// below the contract of 1e-12 and the sums' own rounding).
#include <float.h>
#include <math.h>
#include <stdint.h>

#include "count_recurrence.h"
#include "line_mass.h"
#include "margins.h"
#include "portability.h"
#include "saddle_point.h"
#include "strata_far_tail.h"
#include "tesmora.h"

namespace {

using tesmora::int128;
using tesmora::Margins;
using tesmora::ScaledValue;

// The strata whose counts can vary, at most; the windows, in values of a
// stratum's count and of their sum.  The windows are the caller's
// workspace; the margins and exact integers, about 28 KiB, are stack.
constexpr int kMaxVaryingStrata = TESMORA_STRATA_MAX;
constexpr int64_t kStratumWindow = TESMORA_STRATUM_WINDOW;
constexpr int64_t kSumWindow = TESMORA_STRATA_SUM_WINDOW;

constexpr int64_t kLargestStratum = INT32_MAX;

struct Stratum {
  int32_t c[6];  // group 1 AA, AB, BB, group 2 AA, AB, BB; haploid: AB 0
  int32_t ploidy;
};

// Lexicographic order on ploidy and counts: the strata are summed in this
// order, so the order the caller gives them in changes no bit.
bool precedes(const Stratum &a, const Stratum &b) {
  if (a.ploidy != b.ploidy) return a.ploidy < b.ploidy;
  for (int i = 0; i < 6; ++i)
    if (a.c[i] != b.c[i]) return a.c[i] < b.c[i];
  return false;
}

int64_t people(const Stratum &s) {
  int64_t n = 0;
  for (int32_t v : s.c) n += v;
  return n;
}

// A stratum whose group-1 count cannot vary adds exactly 0 to T: a group is
// empty, or everyone carries the same genotype (X_s = E_s then).
bool varies(const Stratum &s) {
  const int64_t n1 = int64_t{s.c[0]} + s.c[1] + s.c[2], n2 = int64_t{s.c[3]} + s.c[4] + s.c[5];
  if (n1 == 0 || n2 == 0) return false;
  const int kinds = (s.c[0] + s.c[3] > 0) + (s.c[1] + s.c[4] > 0) + (s.c[2] + s.c[5] > 0);
  return kinds > 1;
}

// A haploid stratum is the diploid one with no heterozygotes: its tables are
// the rows x of that one, X' = 2x, and the ranking by |X' - E'| is the same.
Margins margins_of(const Stratum &s) { return tesmora::margins_of_counts(s.c); }

int64_t observed_count(const Stratum &s) { return s.ploidy == 2 ? 2 * int64_t{s.c[0]} + s.c[1] : s.c[0]; }
int64_t alleles_a(const Stratum &s) {
  return s.ploidy == 2 ? 2 * (int64_t{s.c[0]} + s.c[3]) + s.c[1] + s.c[4] : int64_t{s.c[0]} + s.c[3];
}
int64_t allele_units(const Stratum &s) { return s.ploidy == 2 ? 2 * people(s) : people(s); }

// The lowest and highest group-1 allele counts a stratum's tables reach.
void count_range(const Stratum &s, const Margins &m, int64_t &low, int64_t &high) {
  if (s.ploidy == 1) {
    low = m.x_min();
    high = m.x_max();
    return;
  }
  // 2x + y is piecewise linear in x over the rows, so its extremes over
  // rows lie at the rows' ends or where a bound on y changes.
  low = INT64_MAX;
  high = INT64_MIN;
  const int64_t rows[] = {m.x_min(), m.x_max(), m.n1 - m.nBB, m.n1 - m.nAB};
  for (int64_t x : rows) {
    if (x < m.x_min() || x > m.x_max()) continue;
    low = tesmora::min64(low, 2 * x + m.y_low(x));
    high = tesmora::max64(high, 2 * x + m.y_high(x));
  }
}

// The probability that a stratum's group-1 allele count is v.
ScaledValue count_mass(const Stratum &s, const Margins &m, int64_t v) {
  if (s.ploidy == 2) return tesmora::line_mass_by_blocks(m, v);
  if (v < m.x_min() || v > m.x_max()) return {0.0, 0};
  return tesmora::scaled_row_probability(m, v);
}

// log2 of a positive scaled value, and a value in units of another.
double log2_of(const ScaledValue &v) { return log2(v.mantissa) + static_cast<double>(v.exponent); }
double ratio_of(const ScaledValue &a, const ScaledValue &b, int shift = 0) {
  if (a.mantissa == 0.0) return 0.0;
  int ea, eb;
  const double fa = frexp(a.mantissa, &ea), fb = frexp(b.mantissa, &eb);
  const int64_t e = a.exponent + ea - b.exponent - eb + shift;
  return e < -1100 ? 0.0 : ldexp(fa / fb, static_cast<int>(e > 1100 ? 1100 : e));
}

// A window's masses are held in units of 2^-kHeadroom of its mode: the
// products of two of them stay below 2^960 and sums of their products (at
// most 2^28 of them) below the largest double, while masses down to
// 2^-kDeepestFloor of the mode stay normal.
constexpr int kHeadroom = 480;
constexpr double kModeUnits = 0x1p480;
constexpr double kDeepestFloor = 1450.0;

// One stratum's distribution over a window: mass[i] is the probability of
// count first + i in units of `unit`.
struct Window {
  int64_t first, size;
  ScaledValue unit;
};

// The first reach of a diploid stratum's recurrence, in units of the normal
// approximation's distance to the floor.
constexpr double kReachMargin = 1.05;

// A haploid stratum's neighbouring probabilities, exactly as ratios:
// P(x + 1) / P(x) = (nA - x)(N1 - x) / ((x + 1)(nB - N1 + x + 1)), for x,
// x + 1, x + 2, x + 3 (dir 1), or P(x) / P(x + 1) for x, x - 1, x - 2,
// x - 3 (dir -1): each factor an exact integer, one division a count, the
// four through the divider together.  Lanes past the support are not read.
void haploid_steps(const Margins &m, int64_t x, int dir, tesmora::Four &ratios) {
  const double d = static_cast<double>(dir);
  const tesmora::Four lanes = {0.0, d, 2.0 * d, 3.0 * d};
  const tesmora::Four xv = static_cast<double>(x) + lanes;
  const tesmora::Four away = (static_cast<double>(m.nAA) - xv) * (static_cast<double>(m.n1) - xv);
  const tesmora::Four back = (xv + 1.0) * (static_cast<double>(m.nBB - m.n1 + 1) + xv);
  ratios = dir > 0 ? away / back : back / away;
}

double null_variance(const Stratum &s);

// Fills mass[] with the stratum's distribution from its mode outwards,
// each side ending where what is left, bounded by the geometric series of
// the last ratio (the distributions are log-concave), is below
// 2^leave_out_log2.  False when that needs more than kStratumWindow values.
bool fill_window(const Stratum &s, const Margins &m, double leave_out_log2, double *mass, Window &w) {
  int64_t low, high;
  count_range(s, m, low, high);
  // The mode: from the mean, uphill.
  const double mean = static_cast<double>(m.n1) * static_cast<double>(alleles_a(s)) / static_cast<double>(m.n);
  // A diploid stratum without heterozygotes has even counts only.
  const int64_t step = s.ploidy == 2 && m.nAB == 0 ? 2 : 1;
  int64_t mode = tesmora::clamp64(static_cast<int64_t>(mean), low, high);
  mode -= (mode - low) % step;
  ScaledValue at = count_mass(s, m, mode);
  // The masses one step either side of the mode, as the search finds them
  // (neighbours[0] below, [1] above; known[] whether found).
  ScaledValue neighbours[2] = {{0.0, 0}, {0.0, 0}};
  bool known[2] = {false, false};
  for (int dir = 1; dir >= -1; dir -= 2) {
    const int side = dir > 0 ? 1 : 0;
    for (;;) {
      const int64_t next = mode + dir * step;
      if (next < low || next > high) break;
      const ScaledValue there = known[side] ? neighbours[side] : count_mass(s, m, next);
      if (ratio_of(there, at) <= 1.0) {
        neighbours[side] = there;
        known[side] = true;
        break;
      }
      neighbours[1 - side] = at;
      known[1 - side] = true;
      known[side] = false;
      mode = next;
      at = there;
    }
  }
  // What may be left out, in units of the mode.  The masses are held in
  // units of 2^-kHeadroom of the mode, so that those down to 2^-1,450 of it
  // stay normal doubles; a floor deeper than that is beyond the window.
  const double floor_log2 = leave_out_log2 - log2_of(at);
  if (floor_log2 < -kDeepestFloor) return false;
  const double floor_units = floor_log2 > 0.0 ? kModeUnits : exp2(floor_log2 + kHeadroom);
  // Both sides into a scratch order: the upper side from the middle of the
  // buffer, the lower side below it, then moved down.
  const int64_t middle = kStratumWindow / 2;
  mass[middle] = kModeUnits;
  int64_t top = middle, bottom = middle;
  // The recurrence's reach on each side: the normal approximation's
  // distance to the floor, a little more, and extended by a quarter while
  // the walk below finds it short (each extension a run of its own from
  // its far end, three line sums).
  const bool by_recurrence = s.ploidy == 2 && tesmora::recurrence_serves(m);
  const double depth = floor_log2 < 0.0 ? -floor_log2 * 0.6931471805599453 : 0.0;
  const double first_reach = sqrt(null_variance(s)) * sqrt(2.0 * depth) * kReachMargin + 8.0;
  // The farthest each side may go: the support's end or the buffer's.
  const int64_t most_of[2] = {tesmora::min64(mode - low, middle), tesmora::min64(high - mode, kStratumWindow - 1 - middle)};
  int64_t reach_of[2] = {-1, -1};
  if (by_recurrence) {
    for (int side = 0; side < 2; ++side) reach_of[side] = tesmora::min64(static_cast<int64_t>(first_reach), most_of[side]);
    tesmora::tabulate_sides(m, mode, at, known[0] ? &neighbours[0] : nullptr, known[1] ? &neighbours[1] : nullptr,
                            reach_of[0], reach_of[1], kHeadroom, mass + middle);
  }
  for (int dir = 1; dir >= -1; dir -= 2) {
    double *side = mass + middle;
    const int64_t most = most_of[dir > 0 ? 1 : 0];
    int64_t reach = reach_of[dir > 0 ? 1 : 0];
    double term = kModeUnits;
    // A diploid stratum with few heterozygotes has masses that alternate
    // with the count's parity: each parity's chain is bounded on its own,
    // by the ratio over two steps, and the walk ends when both bounds do.
    double two_back = 0.0, one_back = kModeUnits, one_back_bound = HUGE_VAL;
    // A haploid stratum's ratios, four counts at a time.
    tesmora::Four ratios;
    int lane = 4;
    int64_t first = 1;
    if (by_recurrence && step == 1) {
      // The tabulated entries, in place already, while each is above the
      // floor and at least half the one two counts back: the walk below
      // takes no bound there and ends at none of them, so they are passed
      // over by a plain scan, and the walk goes on from the first other.
      int64_t k = 1;
      while (k <= reach && side[dir * k] > floor_units && side[dir * k] + side[dir * k] >= (k > 1 ? side[dir * (k - 2)] : 0.0))
        ++k;
      const int64_t passed = k - 1;
      if (passed > 0) {
        (dir > 0 ? top : bottom) += dir * passed;
        two_back = passed > 1 ? side[dir * (passed - 1)] : kModeUnits;
        one_back = side[dir * passed];
        first = passed + 1;
      }
    }
    for (int64_t v = mode + dir * step * first; v >= low && v <= high; v += dir * step) {
      bool ends;
      if (s.ploidy == 1) {
        if (lane == 4) {
          haploid_steps(m, dir > 0 ? v - 1 : v, dir, ratios);
          lane = 0;
        }
        const double ratio = ratios[lane++];
        term *= ratio;
        ends = ratio < 1.0 && term * ratio <= floor_units * (1.0 - ratio);
      } else {
        const int64_t k = dir * (v - mode);
        if (by_recurrence && k > reach) {
          if (reach >= most) return false;
          const int64_t further = tesmora::min64(reach + reach / 4 + 8, most);
          tesmora::extend_counts(m, mode, at, dir, reach + 1, further, kHeadroom, side);
          reach = further;
        }
        term = by_recurrence ? side[dir * k] : ratio_of(count_mass(s, m, v), at, kHeadroom);
        const double chain = step == 2 ? one_back : two_back;
        // The bound term r / (1 - r) is at least the term where r >= 1/2:
        // while the term is above the floor and falls no faster, no bound
        // is taken (two divisions a count saved; a chain whose last bound
        // is left infinite ends at most a step later).
        double bound = HUGE_VAL;
        if (!(term > floor_units && term + term >= chain)) {
          const double r = chain > 0.0 ? term / chain : HUGE_VAL;
          bound = r < 1.0 ? term * r / (1.0 - r) : HUGE_VAL;
        }
        ends = step == 2 ? bound <= floor_units : bound + one_back_bound <= floor_units;
        two_back = one_back;
        one_back = term;
        one_back_bound = bound;
      }
      if (step == 2) {
        const int64_t gap = dir > 0 ? ++top : --bottom;
        if (gap < 0 || gap >= kStratumWindow) return false;
        mass[gap] = 0.0;
      }
      const int64_t slot = dir > 0 ? ++top : --bottom;
      if (slot < 0 || slot >= kStratumWindow) return false;
      mass[slot] = term;
      if (ends) break;
      if (term == 0.0) break;
    }
  }
  const int64_t size = top - bottom + 1;
  for (int64_t i = 0; i < size; ++i) mass[i] = mass[bottom + i];
  w.first = mode - (middle - bottom);
  w.size = size;
  w.unit = {at.mantissa, at.exponent - kHeadroom};
  return true;
}

// Exact unsigned integers of a fixed number of 32-bit words, enough for the
// product of kMaxVaryingStrata stratum sizes times a small factor.
constexpr int kWords = kMaxVaryingStrata + 4;
struct Wide {
  uint32_t w[kWords];
};
void set_small(Wide &a, uint64_t v) {
  for (uint32_t &x : a.w) x = 0;
  a.w[0] = static_cast<uint32_t>(v);
  a.w[1] = static_cast<uint32_t>(v >> 32);
}
void multiply(Wide &a, uint64_t k) {  // k < 2^32
  uint64_t carry = 0;
  for (uint32_t &x : a.w) {
    const uint64_t t = uint64_t{x} * k + carry;
    x = static_cast<uint32_t>(t);
    carry = t >> 32;
  }
}
void add(Wide &a, const Wide &b) {
  uint64_t carry = 0;
  for (int i = 0; i < kWords; ++i) {
    const uint64_t t = uint64_t{a.w[i]} + b.w[i] + carry;
    a.w[i] = static_cast<uint32_t>(t);
    carry = t >> 32;
  }
}
int compare(const Wide &a, const Wide &b) {
  for (int i = kWords - 1; i >= 0; --i)
    if (a.w[i] != b.w[i]) return a.w[i] < b.w[i] ? -1 : 1;
  return 0;
}

// floor(2C) and whether 2C is an integer, exactly.
struct Centre {
  int64_t floor_2c;
  bool integral;
};
Centre twice_centre(const Stratum *strata, int count) {
  int64_t whole = 0;
  long double fraction = 0.0L;
  for (int i = 0; i < count; ++i) {
    const Stratum &s = strata[i];
    const int128 num = static_cast<int128>(2) * (int64_t{s.c[0]} + s.c[1] + s.c[2]) * alleles_a(s);
    const int64_t den = allele_units(s) / s.ploidy;  // people
    whole += static_cast<int64_t>(num / den);
    fraction += static_cast<long double>(static_cast<int64_t>(num % den)) / static_cast<long double>(den);
  }
  const long double nearest = roundl(fraction);
  if (fabsl(fraction - nearest) > 1e-6L) return {whole + static_cast<int64_t>(floorl(fraction)), false};
  // F = P / Q exactly, compared with the nearest integer k.
  Wide p, q, term;
  set_small(p, 0);
  set_small(q, 1);
  for (int i = 0; i < count; ++i) {
    const Stratum &s = strata[i];
    const int128 num = static_cast<int128>(2) * (int64_t{s.c[0]} + s.c[1] + s.c[2]) * alleles_a(s);
    const int64_t den = allele_units(s) / s.ploidy;
    const int64_t r = static_cast<int64_t>(num % den);
    if (r == 0) continue;
    multiply(p, static_cast<uint64_t>(den));
    term = q;
    multiply(term, static_cast<uint64_t>(r));
    add(p, term);
    multiply(q, static_cast<uint64_t>(den));
  }
  const int64_t k = static_cast<int64_t>(nearest);
  Wide kq = q;
  multiply(kq, static_cast<uint64_t>(k));
  const int order = compare(p, kq);
  if (order == 0) return {whole + k, true};
  return {whole + (order > 0 ? k : k - 1), false};
}

constexpr double kInverseLn10 = 0.43429448190325182765;
constexpr double kLn2 = 0.69314718055994530942;

double neg_log10(const ScaledValue &v) {
  int e;
  const double f = frexp(v.mantissa, &e);
  return -(log(f) + static_cast<double>(v.exponent + e) * kLn2) * kInverseLn10 + 0.0;
}

ScaledValue times(const ScaledValue &a, const ScaledValue &b) {
  int ea, eb;
  const double fa = frexp(a.mantissa, &ea), fb = frexp(b.mantissa, &eb);
  return {fa * fb, a.exponent + b.exponent + ea + eb};
}

void finish(const ScaledValue &v, tesmora_result *out) {
  if (!(v.mantissa > 0.0)) {
    out->p = 0.0;
    out->neg_log10_p = HUGE_VAL;
    return;
  }
  const double p = tesmora::scaled_to_double(v);
  out->p = p < 1.0 ? p : 1.0;
  out->neg_log10_p = p >= 1.0 ? 0.0 : p >= DBL_MIN ? -log(p) * kInverseLn10 + 0.0 : neg_log10(v);
}


// The windows, in the caller's workspace: the convolution of all strata but
// one, and the two buffers of that last stratum (its masses, then their
// running sums).
struct Buffers {
  double *sum;
  double *stratum;
  double *last;
};
static_assert(sizeof(tesmora_strata_workspace) == sizeof(double) * (kSumWindow + 2 * kStratumWindow),
              "the workspace holds the three windows");

struct Sums {
  ScaledValue p, ties, total;
};

// A stratum's null variance of its group-1 count: N1 N2 / (N (N - 1)) times
// the sum of squared deviations of the people's allele counts.
double null_variance(const Stratum &s) {
  const double n1 = static_cast<double>(int64_t{s.c[0]} + s.c[1] + s.c[2]);
  const double n = static_cast<double>(people(s));
  const double nA = static_cast<double>(alleles_a(s));
  const double squares = s.ploidy == 2 ? 4.0 * (s.c[0] + s.c[3]) + (s.c[1] + s.c[4]) : nA;
  return n1 * (n - n1) / (n * (n - 1.0)) * (squares - nA * nA / n);
}

// log2 of the normal approximation to p, less a margin of 4 bits.
double normal_log2_estimate(const Stratum *strata, int count, int64_t y_obs) {
  double variance = 0.0, centre = 0.0;
  for (int i = 0; i < count; ++i) {
    variance += null_variance(strata[i]);
    centre += static_cast<double>(int64_t{strata[i].c[0]} + strata[i].c[1] + strata[i].c[2]) *
              static_cast<double>(alleles_a(strata[i])) / static_cast<double>(people(strata[i]));
  }
  const double z = fabs(static_cast<double>(y_obs) - centre) / sqrt(variance > 0 ? variance : 1.0);
  const double ln_p = z < 30.0 ? log(erfc(z / sqrt(2.0))) : -0.5 * z * z - log(z * 2.5066282746310002);
  return ln_p / kLn2 - 4.0;
}

// The stratum of largest variance (the last of those in canonical order) is
// summed against the convolution of the others through its running sums.
int last_stratum(const Stratum *strata, int count) {
  int last = 0;
  for (int i = 1; i < count; ++i)
    if (null_variance(strata[i]) >= null_variance(strata[last])) last = i;
  return last;
}

// sum[0 .. sum_size + size - 1) becomes the convolution of sum[] with
// window[], in place.  Each input entry is scattered, from the top down,
// into the entries above it: entry m then receives window[j] sum[m - j] in
// increasing j, the order of the plain sum over j, so the bits are the
// same; and the inner loop is a scaled add over contiguous doubles with no
// reduction, which the compiler vectorises: also for AVX2 where the
// loader can pick the version by the processor (ELF on x86-64).  Products
// are never fused into adds (-ffp-contract=off), so both give the same bits.
// ThreadSanitizer's runtime is not set up yet when the loader runs an ifunc
// resolver, which then crashes the process: its builds keep the one loop.
#if defined(__SANITIZE_THREAD__)
#define TESMORA_NO_IFUNC 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TESMORA_NO_IFUNC 1
#endif
#endif
#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__) && !defined(TESMORA_NO_IFUNC)
#define TESMORA_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define TESMORA_WIDE_VECTORS
#endif
TESMORA_WIDE_VECTORS
void scatter_add(double *__restrict out, const double *__restrict window, int64_t size, double v) {
  for (int64_t j = 0; j < size; ++j) out[j] += window[j] * v;
}
void scatter_product(double *sum, int64_t sum_size, const double *window, int64_t size) {
  for (int64_t k = sum_size; k < sum_size + size - 1; ++k) sum[k] = 0.0;
  for (int64_t k = sum_size - 1; k >= 0; --k) {
    const double v = sum[k];
    // Entry k is read; from here on it is an output, its first term j = 0.
    sum[k] = window[0] * v;
    scatter_add(sum + k + 1, window + 1, size - 1, v);
  }
}

// The convolution of the strata whose group[] is `which`, into out[] of
// `capacity` values, each window filled in scratch[] first; false where
// it does not fit.  Each trim of its ends leaves out at most 2^leave_out_log2.
bool accumulate(const Stratum *varying, const Margins *margins, int count, const unsigned char *group, int which,
                double leave_out_log2, double *out, int64_t capacity, double *scratch, Window &result) {
  int64_t sum_first = 0, sum_size = 0;
  ScaledValue sum_unit = {1.0, 0};
  bool started = false;
  for (int i = 0; i < count; ++i) {
    if (group[i] != which) continue;
    Window w;
    if (!fill_window(varying[i], margins[i], leave_out_log2, scratch, w)) return false;
    if (!started) {
      for (int64_t k = 0; k < w.size; ++k) out[k] = scratch[k];
      sum_first = w.first;
      sum_size = w.size;
      sum_unit = w.unit;
      started = true;
      continue;
    }
    const int64_t size = sum_size + w.size - 1;
    if (size > capacity) return false;
    scatter_product(out, sum_size, scratch, w.size);
    sum_first += w.first;
    sum_size = size;
    // A power of two keeps the largest entry near 2^kHeadroom, exactly.
    double largest_entry = 0.0;
    for (int64_t k = 0; k < size; ++k) largest_entry = largest_entry > out[k] ? largest_entry : out[k];
    int e;
    frexp(largest_entry, &e);
    e -= kHeadroom;
    for (int64_t k = 0; k < size; ++k) out[k] = ldexp(out[k], -e);
    sum_unit = times(sum_unit, w.unit);
    sum_unit.exponent += e;
    // The ends of the convolution carry no more than a stratum may leave
    // out: trimmed, they keep its width near that of the strata's spread.
    const double trim_log2 = leave_out_log2 - log2_of(sum_unit);
    const double trim = trim_log2 < -1000.0 ? 0.0 : exp2(trim_log2 < 1000.0 ? trim_log2 : 1000.0);
    double trimmed = 0.0;
    int64_t low = 0, high = sum_size - 1;
    while (low < high && trimmed + out[low] + out[high] <= trim) trimmed += out[low++] + out[high--];
    for (int64_t k = low; k <= high; ++k) out[k - low] = out[k];
    sum_first += low;
    sum_size = high - low + 1;
  }
  result.first = sum_first;
  result.size = sum_size;
  result.unit = sum_unit;
  return started;
}

int convolve(const Stratum *varying, const Margins *margins, int count, int64_t upper_from, int64_t lower_to,
             int64_t y_obs, const Centre &centre, double floor_log2, bool with_ties, const Buffers &b, Sums &out) {
  // What each stratum may leave out: 2^-50 of the floor, shared out, and
  // never less than the observed counts' probability allows.
  // The observed counts' probability counts only where it exceeds the
  // floor: the haploid strata's (cheap) bound it from above, each diploid
  // one's being at most 1, and where they are below the floor the diploid
  // strata's line sums are not taken.
  ScaledValue bound = {1.0, 0};
  for (int i = 0; i < count; ++i)
    if (varying[i].ploidy == 1) bound = times(bound, count_mass(varying[i], margins[i], observed_count(varying[i])));
  if (log2_of(bound) > floor_log2)
    for (int i = 0; i < count; ++i)
      if (varying[i].ploidy == 2) bound = times(bound, count_mass(varying[i], margins[i], observed_count(varying[i])));
  const double bound_log2 = log2_of(bound);
  const double leave_out_log2 =
      (floor_log2 > bound_log2 ? floor_log2 : bound_log2) - 50.0 - log2(static_cast<double>(2 * count));
  const int last = last_stratum(varying, count);
  // Any window reaches some nine standard deviations each side: where that
  // cannot fit, the walk is not begun.
  for (int i = 0; i < count; ++i)
    if (16.0 * sqrt(null_variance(varying[i])) > static_cast<double>(kStratumWindow)) return TESMORA_BEYOND_WORKSPACE;

  // The strata in two groups of about equal variance, the last stratum's
  // and the others', each convolved on its own: the products cost the
  // widths of two sums of half the strata, not of a sum of all but one.
  // The second group's sum is held in the last window; where it does not
  // fit there, the last stratum is summed alone against all the others.
  unsigned char group[kMaxVaryingStrata];
  double variance[2] = {0.0, 0.0};
  for (int i = 0; i < count; ++i) group[i] = 0;
  group[last] = 1;
  variance[1] = null_variance(varying[last]);
  for (int i = 0; i < count; ++i) {
    if (i == last) continue;
    const double v = null_variance(varying[i]);
    group[i] = variance[1] + v <= variance[0] ? 1 : 0;
    variance[group[i]] += v;
  }
  Window w;
  if (!accumulate(varying, margins, count, group, 1, leave_out_log2, b.last, kStratumWindow, b.stratum, w)) {
    for (int i = 0; i < count; ++i) group[i] = i == last ? 1 : 0;
    if (!accumulate(varying, margins, count, group, 1, leave_out_log2, b.last, kStratumWindow, b.stratum, w))
      return TESMORA_BEYOND_WORKSPACE;
  }
  Window rest;
  if (!accumulate(varying, margins, count, group, 0, leave_out_log2, b.sum, kSumWindow, b.stratum, rest))
    return TESMORA_BEYOND_WORKSPACE;
  const int64_t sum_first = rest.first, sum_size = rest.size;
  const ScaledValue sum_unit = rest.unit;
  const ScaledValue unit = times(sum_unit, w.unit);
  const auto last_at = [&](int64_t v) { return v >= w.first && v < w.first + w.size ? b.last[v - w.first] : 0.0; };

  // The ties (Y = y_obs, and Y = 2C - y_obs where 2C is an integer) and
  // the total mass, which only the mid-p reads.
  double ties = 0.0, total_sum = 0.0, total_last = 0.0;
  if (with_ties) {
    for (int64_t k = 0; k < sum_size; ++k) ties += b.sum[k] * last_at(y_obs - sum_first - k);
    if (centre.integral && centre.floor_2c - y_obs != y_obs)
      for (int64_t k = 0; k < sum_size; ++k) ties += b.sum[k] * last_at(centre.floor_2c - y_obs - sum_first - k);
    for (int64_t k = 0; k < sum_size; ++k) total_sum += b.sum[k];
    for (int64_t k = 0; k < w.size; ++k) total_last += b.last[k];
  }

  // Y >= upper_from: for the sum's entry k, the last stratum's count at
  // least upper_from - sum_first - k, its entry A - k.  As k rises that
  // entry falls by one, so the last stratum's upper running sum grows by
  // one entry a step, summed from its far end inwards as it goes; the
  // lower tail likewise with k falling.  No running sums are stored.
  const int64_t upper_entry = upper_from - sum_first - w.first, lower_entry = lower_to - sum_first - w.first;
  double upper_tail = 0.0, lower_tail = 0.0;
  {
    double run = 0.0;
    int64_t from = w.size;  // run = sum of b.last[from .. w.size)
    for (int64_t k = 0; k < sum_size; ++k) {
      const int64_t target = tesmora::clamp64(upper_entry - k, 0, w.size);
      while (from > target) run += b.last[--from];
      upper_tail += b.sum[k] * run;
    }
  }
  {
    double run = 0.0;
    int64_t to = 0;  // run = sum of b.last[0 .. to)
    for (int64_t k = sum_size - 1; k >= 0; --k) {
      const int64_t target = tesmora::clamp64(lower_entry - k + 1, 0, w.size);
      while (to < target) run += b.last[to++];
      lower_tail += b.sum[k] * run;
    }
  }
  const double tails = upper_tail + lower_tail;
  out.p = {unit.mantissa * tails, unit.exponent};
  out.ties = {unit.mantissa * ties, unit.exponent};
  out.total = {unit.mantissa * total_sum * total_last, unit.exponent};
  return TESMORA_OK;
}

// Where the windows cannot hold the sums (masses below 2^-1,450 of a mode,
// as p below about 1e-420 needs, or wider than they hold), the tilted sums
// answer.
int far_tail(const Stratum *varying, const Margins *margins, int count, int64_t upper_from, int64_t lower_to,
             int64_t y_obs, const Centre &centre, unsigned flags, tesmora_strata_workspace *workspace,
             tesmora_result *out) {
  unsigned char haploid[kMaxVaryingStrata];
  for (int i = 0; i < count; ++i) haploid[i] = varying[i].ploidy == 1;
  const tesmora::FarTailQuery q = {margins, haploid, count, upper_from, lower_to, y_obs, centre.floor_2c,
                                   centre.integral};
  return tesmora::far_tail_strata_test(q, flags, workspace->cells, sizeof workspace->cells / sizeof(double), out);
}

}  // namespace

extern "C" int tesmora_strata_test(const tesmora_stratum *strata, int32_t n_strata, unsigned flags,
                                   tesmora_strata_workspace *workspace, tesmora_result *out) {
  if (out == nullptr || workspace == nullptr || (flags & ~TESMORA_MIDP) != 0 || n_strata < 0 || (n_strata > 0 && strata == nullptr))
    return TESMORA_BAD_ARGUMENT;
  for (int32_t i = 0; i < n_strata; ++i) {
    const tesmora_stratum &s = strata[i];
    if (s.ploidy != 1 && s.ploidy != 2) return TESMORA_BAD_ARGUMENT;
    if (s.ploidy == 1 && (s.counts[1] != 0 || s.counts[4] != 0)) return TESMORA_BAD_ARGUMENT;
  }
  int64_t largest = 0;
  for (int32_t i = 0; i < n_strata; ++i) {
    int64_t n = 0;
    for (int32_t v : strata[i].counts) {
      if (v < 0) return TESMORA_NEGATIVE_COUNT;
      n += v;
    }
    largest = tesmora::max64(largest, n);
  }
  if (largest > kLargestStratum) return TESMORA_SAMPLE_TOO_LARGE;

  // The strata that can vary, in canonical order (insertion sort: few).
  Stratum varying[kMaxVaryingStrata];
  int count = 0;
  for (int32_t i = 0; i < n_strata; ++i) {
    Stratum s;
    for (int k = 0; k < 6; ++k) s.c[k] = strata[i].counts[k];
    s.ploidy = strata[i].ploidy;
    if (!varies(s)) continue;
    if (count == kMaxVaryingStrata) return TESMORA_BEYOND_WORKSPACE;
    int at = count++;
    while (at > 0 && precedes(s, varying[at - 1])) {
      varying[at] = varying[at - 1];
      --at;
    }
    varying[at] = s;
  }
  // None: the one possible table, p 1 and mid-p 1/2 as the single-stratum
  // test gives them (its own -log10, so the bits agree).  One: that test.
  if (count == 0) {
    out->p = (flags & TESMORA_MIDP) ? 0.5 : 1.0;
    out->neg_log10_p = -log(out->p) * kInverseLn10 + 0.0;
    return TESMORA_OK;
  }
  if (count == 1) return tesmora_allele_test_ex(varying[0].c, flags, out);

  const Centre centre = twice_centre(varying, count);
  int64_t y_obs = 0;
  for (int i = 0; i < count; ++i) y_obs += observed_count(varying[i]);
  const int64_t ceil_2c = centre.integral ? centre.floor_2c : centre.floor_2c + 1;
  const int64_t upper_from = tesmora::max64(y_obs, ceil_2c - y_obs);
  const int64_t lower_to = tesmora::min64(y_obs, centre.floor_2c - y_obs);
  // Where no value of Y lies strictly between, every table is as extreme.
  const bool all_extreme = upper_from <= lower_to + 1;
  if (all_extreme && (flags & TESMORA_MIDP) == 0) {
    out->p = 1.0;
    out->neg_log10_p = 0.0;
    return TESMORA_OK;
  }

  Margins margins[kMaxVaryingStrata];
  for (int i = 0; i < count; ++i) margins[i] = margins_of(varying[i]);
  const Buffers buffers = {workspace->cells, workspace->cells + kSumWindow,
                           workspace->cells + kSumWindow + kStratumWindow};
  Sums sums;
  // The windows are set against a floor on p: the larger of the observed
  // counts' own probability (a lower bound) and a normal estimate.  Where
  // the estimate proves too high the sums are taken again against the p
  // found, which the narrower windows can only have underestimated.
  double floor_log2 = normal_log2_estimate(varying, count, y_obs);
  const bool with_ties = (flags & TESMORA_MIDP) != 0;
  const int first = convolve(varying, margins, count, upper_from, lower_to, y_obs, centre, floor_log2, with_ties,
                             buffers, sums);
  if (first != TESMORA_OK)
    return far_tail(varying, margins, count, upper_from, lower_to, y_obs, centre, flags, workspace, out);
  const double found_log2 = log2_of(sums.p);
  if (!(found_log2 >= floor_log2 - 3.0)) {
    floor_log2 = found_log2 - 1.0;
    const int second = convolve(varying, margins, count, upper_from, lower_to, y_obs, centre, floor_log2, with_ties,
                                buffers, sums);
    if (second != TESMORA_OK)
      return far_tail(varying, margins, count, upper_from, lower_to, y_obs, centre, flags, workspace, out);
  }
  if ((flags & TESMORA_MIDP) == 0) {
    finish(all_extreme ? ScaledValue{1.0, 0} : sums.p, out);
    return TESMORA_OK;
  }
  if (all_extreme) {
    // Every value is extreme: 1 less half the ties, in units of the total.
    finish({1.0 - 0.5 * ratio_of(sums.ties, sums.total), 0}, out);
    return TESMORA_OK;
  }
  finish(tesmora::scaled_sum(sums.p, 1.0, sums.ties, -0.5), out);
  return TESMORA_OK;
}
