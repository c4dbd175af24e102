// The p-value as lower tail + upper tail, each summed over rows x with the
// row's tail carried from row to row.  The upper tail is the lower tail of
// group 2's allele count, so both tails are walked along the count of the
// same homozygote, the rarer one, whose rows are the fewest.
//
// A table is P(x, y) = w(x) h(y), where w is the hypergeometric probability
// of x group-1 AA individuals and h that of y AB individuals among the
// n = N1 - x other group-1 individuals (drawn from the M = nAB + nBB AB and BB
// individuals, K = nAB of them AB).  The lower tail 2x + y <= lo is the sum
// over x of the row masses S(x) = sum over y <= k of P(x, y), k = lo - 2x.
// Drawing one more individual gives, with Y(n) the row's AB count,
//
//   P(Y(n+1) <= k+2) = P(Y(n) <= k) + h(k+1) + h(k+2) (M - n - K + k + 2) / (M - n),
//
// every term non-negative: walking x downwards, each row's mass follows from
// the row above in a few operations and without subtraction, from
//
//   S(x-1) = x / (D (n+1)) ((M - n) (S(x) + A(x)) + (nBB - n + k + 2) B(x)),
//   A(x-1) = x (K - k - 2) / (D (k+3)) B(x),
//   B(x-1) = A(x-1) (K - k - 3) (n - k - 2) / ((k+4) (nBB - n + k + 3)),
//
// where A(x) = P(x, k+1), B(x) = P(x, k+2), D = nAA - x + 1, and n, k are
// row x's.  Each factor is an exact ratio of integers rounded once or twice,
// and a product of them vanishes exactly where the tables end.
//
// The row masses rise to one peak along x and fall (the table probabilities
// are log-concave and a tail is a half-plane), so the walk starts on a row
// above the peak whose mass is negligible and stops below it once the rows
// left are provably negligible: both ends are bounded by the geometric series
// of the ratio of their last two rows.  The starting row is summed directly
// from one table whose probability comes from the saddle-point form, kept as
// mantissa and exponent so that tails far below the smallest double keep
// their value.
#include "row_tail_sum.h"

#include <math.h>
#include <string.h>

#include <atomic>

#include "line_mass.h"
#include "portability.h"
#include "saddle_point.h"
#include "walk_counters.h"

namespace tesmora {
namespace {


// Sums are kept below this by moving powers of two into their exponent.
constexpr double kRescaleAbove = 0x1p500;
constexpr int kRescaleBits = 500;

// The starting row lies this many spreads above the estimated peak, where a
// normal curve has fallen by 2^-58: with the tail's sum some 2.5 spreads
// times its peak, what lies above is then far below kNegligible of it, with
// room for the estimate's error.  A start found too close is moved up and
// walked again.
constexpr double kStartSpreads = 9.0;
constexpr int64_t kStartSlack = 2;

// Where the lower tail's mass lies along x, by the normal approximation: X'
// normal and truncated at lo, x normal given X'.  The mean and spread of x
// are those of the truncated distribution: for a far tail, x given X' = lo;
// for a tail that holds the bulk, nearer the unconditional ones.
struct TailEstimate {
  double peak_row;
  double spread;
};

// For X' normal, standardised, and truncated at alpha: the inverse Mills
// ratio phi(alpha) / Phi(alpha) and the truncated variance's share
// 1 - alpha lambda - lambda^2, at alpha = -5, -5 + 1/8, ..., 8 (from erfc and
// exp in double precision).  Interpolated linearly they are within 6e-4 of
// the truth, far closer than the start needs; beyond 8 they are 0 and 1 to
// within 1e-14.
struct TruncatedNormal {
  double mills, variance_share;
};
constexpr double kTruncationFirst = -5.0, kTruncationLast = 8.0, kTruncationSteps = 8.0;
constexpr TruncatedNormal kTruncatedNormal[] = {
    {5.1865039671258302, 0.03269643461717564}, {5.0656772851661733, 0.034090407736563577},
    {4.9450301392146789, 0.035570083528178031}, {4.824573656610708, 0.037142193762509379},
    {4.7043198448277321, 0.038814099284774528}, {4.5842816741781656, 0.040593856323710042},
    {4.4644731692661974, 0.042490290283573984}, {4.3449095101755537, 0.044513077860187877},
    {4.2256071444894658, 0.046672838397444849}, {4.1065839113592961, 0.048981235482258967},
    {3.987859178967859, 0.051451089851264342}, {3.869453996872338, 0.05409650475091432},
    {3.7513912648577001, 0.056933004951293498}, {3.6336959200844188, 0.059977690646762838},
    {3.5163951444687487, 0.063249407480041597}, {3.3995185943860684, 0.066768933879833625},
    {3.2830986549304342, 0.070559186785276395}, {3.1671707210852156, 0.074645446620550615},
    {3.0517735082480661, 0.079055602037472639}, {2.9369493945875202, 0.083820414424240042},
    {2.8227447976639057, 0.08897380142111988}, {2.7092105875893888, 0.094553137618357042},
    {2.596402538686962, 0.10059956914556345}, {2.4843818210792161, 0.10715833688445198},
    {2.3732155328228401, 0.11427910041408307}, {2.2629772720136718, 0.12201625137519478},
    {2.1537477466092252, 0.13042920054182794}, {2.0456154174171788, 0.13958261732805699},
    {1.9386771666225429, 0.14954659355020361}, {1.8330389801943765, 0.16039669485522756},
    {1.7288166273310537, 0.17221385322749772}, {1.6261363135735758, 0.18508404244761367},
    {1.5251352761609811, 0.19909766557034869}, {1.425962280496496, 0.21434857003566643},
    {1.3287779652212071, 0.23093259305849401}, {1.2337549705205599, 0.2489455292911622},
    {1.1410777703680648, 0.26848040715587818}, {1.0509421152991769, 0.28962396352768272},
    {0.96355397941640408, 0.31245222360491298}, {0.87912789575663408, 0.33702512987209199},
    {0.79788456080286541, 0.36338022763241862}, {0.72004759550252539, 0.39152551077321585},
    {0.64583937101681743, 0.42143166409039728}, {0.57547584713617306, 0.45302410668683912},
    {0.50916043383703358, 0.48617543569636701}, {0.44707697400716229, 0.5206990705581227},
    {0.38938205673592707, 0.55634507134015387}, {0.33619699946454029, 0.59279920301956701},
    {0.28759997093917838, 0.62968628577660546}, {0.24361884563285971, 0.66657865671554573},
    {0.2042254588986768, 0.70301013831427883}, {0.16933194358468801, 0.73849527045288599},
    {0.13878975045885078, 0.77255277947929368}, {0.11239177559955833, 0.80473145342829622},
    {0.08987774553340025, 0.83463593617438292}, {0.070942675041859651, 0.8619496211544182},
    {0.05524786267898997, 0.8864519483114236}, {0.04243358546068636, 0.90802802172099206},
    {0.032132454142674016, 0.92666948356975243}, {0.023982333215450475, 0.9424668063068482},
    {0.017637825486916739, 0.9555943433948012}, {0.012779548330074103, 0.96629036877803476},
    {0.0091207401477598343, 0.97483477669281748}, {0.0064110715567260263, 0.98152706743590723},
    {0.0044378390421256639, 0.98666678845825917}, {0.0030249472898679183, 0.99053788941305632},
    {0.0020302195448186795, 0.99339766468793911}, {0.0013416140343244, 0.99547025270593803},
    {0.00087288575365473606, 0.99694413793266956}, {0.00055914230751862612, 0.99797279649512494},
    {0.00035262686067715539, 0.99867752492675788}, {0.00021894331014693833, 0.99915154673700757},
    {0.00013383446446857517, 0.99946464423046177}, {8.0541941540450098e-05, 0.99966775800414132},
    {4.7719146588533218e-05, 0.99979719134988176}, {2.7834203228028751e-05, 0.99987822458613451},
    {1.598379541461759e-05, 0.99992807266515249}, {9.0364048141653496e-06, 0.99995820654607792},
    {5.0295124040252301e-06, 0.99997610979078488}, {2.7559440969000699e-06, 0.99998656476493231},
    {1.4867199409049061e-06, 0.99999256639808509}, {7.8959089153594667e-07, 0.9999959533460574},
    {4.1284713025986109e-07, 0.99999783255239572}, {2.1251548196853161e-07, 0.99999885772923924},
    {1.0769760247056311e-07, 0.99999940766317486}, {5.373232700408026e-08, 0.99999969775565767},
    {2.6392432153473318e-08, 0.9999998482435144}, {1.276254623051923e-08, 0.99999992502004076},
    {6.075882855817677e-09, 0.99999996354470289}, {2.8477089795880242e-09, 0.99999998255778255},
    {1.3140018184255519e-09, 0.99999999178748866}, {5.9691222919803875e-10, 0.99999999619468449},
    {2.6695566148700612e-10, 0.99999999826478825}, {1.1753898699254375e-10, 0.99999999922130423},
    {5.0949379588813474e-11, 0.99999999965609165}, {2.1742526357257062e-11, 0.99999999985052013},
    {9.1347204083762873e-12, 0.99999999993605693}, {3.7782845456660564e-12, 0.99999999997307976},
    {1.5385379505615957e-12, 0.99999999998884559}, {6.167879968538565e-13, 0.99999999999545119},
    {2.4343205330290879e-13, 0.99999999999817424}, {9.4587502807866394e-14, 0.9999999999992788},
    {3.6182944511125343e-14, 0.99999999999971956}, {1.3626621759770074e-14, 0.99999999999989264},
    {5.0522710835368959e-15, 0.99999999999995959},
};
static_assert(sizeof kTruncatedNormal / sizeof kTruncatedNormal[0] ==
                  (kTruncationLast - kTruncationFirst) * kTruncationSteps + 1,
              "one entry per step");

TruncatedNormal truncated_normal(double alpha) {
  if (!(alpha < kTruncationLast)) return {0.0, 1.0};
  const double position = (alpha - kTruncationFirst) * kTruncationSteps;
  const int i = static_cast<int>(position);
  const double t = position - i;
  const TruncatedNormal &a = kTruncatedNormal[i], &b = kTruncatedNormal[i + 1];
  return {a.mills + t * (b.mills - a.mills), a.variance_share + t * (b.variance_share - a.variance_share)};
}

// An estimate whose distance from the edge's peak, by the slope of the
// edge's log-probability there, is within this many of its spreads is kept.
constexpr double kTrustedSpreads = 6.0;

TailEstimate lower_tail_estimate(const Margins &m) {
  const double n = static_cast<double>(m.n), n1 = static_cast<double>(m.n1);
  const double aa = static_cast<double>(m.nAA) / n, ab = static_cast<double>(m.nAB) / n;
  const double mean = 2 * aa + ab;  // one individual's allele-A count
  const double variance = 4 * aa + ab - mean * mean;
  const double finite = n1 * static_cast<double>(m.n2) / (n - 1);
  const double expected = n1 * mean;
  const double slope = variance > 0 ? aa * (2 - mean) / variance : 0.0;  // of x on X'
  const double var_total = finite * (variance > 0 ? variance : 0.0);
  const double var_x = finite * aa * (1 - aa);
  const double var_given = var_x - finite * aa * (2 - mean) * slope;
  const double lo = static_cast<double>(m.lo);
  // X' <= lo for X' normal: its mean and variance, through the inverse
  // Mills ratio; beyond five spreads, X' = lo.
  const double sd_total = sqrt(var_total);
  const double alpha = sd_total > 0 ? (lo - expected) / sd_total : 0.0;
  double target = lo, v = var_given;
  if (alpha > kTruncationFirst) {
    const TruncatedNormal truncated = truncated_normal(alpha);
    target = expected - sd_total * truncated.mills;
    v = var_given + slope * slope * var_total * truncated.variance_share;
    return {n1 * aa + slope * (target - expected), sqrt(v > 0 ? v : 0.0)};
  }
  // A far tail's mass lies along its edge X' = lo.  Where the edge's tables
  // still rise or fall steeply at the estimate (it lies more than a few
  // spreads from their peak: on strongly separated markers the normal curve
  // can miss the rows by millions), the edge's largest table and its spread
  // there, found exactly, place the tail instead.
  const TailEstimate normal = {n1 * aa + slope * (target - expected), sqrt(v > 0 ? v : 0.0)};
  const RowRange edge_rows = rows_of_band(m, m.lo, m.lo);
  if (edge_rows.empty()) return normal;
  if (normal.peak_row >= static_cast<double>(edge_rows.first) &&
      normal.peak_row < static_cast<double>(edge_rows.last) &&
      line_ratio_within(m, m.lo, static_cast<int64_t>(normal.peak_row), kTrustedSpreads, normal.spread))
    return normal;
  // The rows' masses spread at least as far as the edge's tables: the lines
  // inside it hold their peaks elsewhere.
  const LinePeak edge = line_peak(m, m.lo);
  return {static_cast<double>(edge.x), edge.spread > normal.spread ? edge.spread : normal.spread};
}

// ldexp and frexp without a call where the exponents allow, with the same
// bits: a product by an exact power of two is rounded once, as ldexp's
// result is, and a normal double's fraction is its bits with another
// exponent.
inline double times_power_of_two(double x, int64_t e) {
  if (e < -1022 || e > 1023) {
    // Far beyond the doubles' range either way, the result is 0 or infinite
    // alike; ldexp takes an int.
    constexpr int64_t kBeyondRange = 4000;
    return ldexp(x, static_cast<int>(clamp64(e, -kBeyondRange, kBeyondRange)));
  }
  const uint64_t bits = static_cast<uint64_t>(e + 1023) << 52;
  double power;
  memcpy(&power, &bits, sizeof power);
  return x * power;
}
inline double fraction_and_exponent(double x, int *e) {
  uint64_t bits;
  memcpy(&bits, &x, sizeof bits);
  const int field = static_cast<int>((bits >> 52) & 0x7ff);
  if (field == 0 || field == 0x7ff) return frexp(x, e);
  *e = field - 1022;
  bits = (bits & ~(uint64_t{0x7ff} << 52)) | (uint64_t{1022} << 52);
  memcpy(&x, &bits, sizeof x);
  return x;
}

// Rows whose factors are formed together, in one vectorisable loop: two
// vectors of four pairs.  Longer blocks form more factors past a tail's end
// than they save in loop overhead (32 rows measured 3-12 % slower).
constexpr int kRowBlock = 8;
constexpr int kPairVectors = kRowBlock / 8;

// The factors that take one row of a lower tail to the next:
//   S' = sum_row (S + A) + sum_after B,  A' = next B,  B' = after B,
// and, so that the sum's chain of dependent operations has one multiply and
// one add per two rows, those that take a row to the second one after it:
//   S'' = two_row (S + A) + two_after B,  A'' = two_next B,  B'' = two_after_after B.
// Rows come in pairs: lane j of `first` is row 2j of the block, of `second`
// row 2j + 1; four pairs to a vector of the processor's width or two (to
// four doubles in a struct where the compiler has no vector extension).

//
// For the mid-p, the tail's edge, the table E = P(x, k) of each row: drawing
// one more individual gives the next row's as its share of the sum's step,
//   E' = edge_next A + sum_after B,  edge_next = (K - k - 1) x / (D (n + 1)),
// and the second row's E'' = two_edge B.
struct Steps {
  // The first row of each pair, and both rows of the pair.
  Four sum_row[kPairVectors], sum_after[kPairVectors], next[kPairVectors], after[kPairVectors];
  Four two_row[kPairVectors], two_after[kPairVectors], two_next[kPairVectors],
      two_after_after[kPairVectors];
  Four edge_next[kPairVectors], two_edge[kPairVectors];  // filled for the mid-p only
  static double at(const Four (&v)[kPairVectors], int j) { return v[j / 4][j % 4]; }
};

// Each lane does the same IEEE operations in every build, so all give the
// same bits.  The edge's factor comes beside the others' and changes none.
template <bool kEdge>
TESMORA_ALWAYS_INLINE void one_step(const Margins &m, const Four &xi, const Four &ni, const Four &ki,
                                    Four &sum_row, Four &sum_after, Four &next, Four &after,
                                    Four &edge_next) {
  const double ab = static_cast<double>(m.nAB), pool = static_cast<double>(m.nAB + m.nBB);
  const double aa1 = static_cast<double>(m.nAA + 1), bb = static_cast<double>(m.nBB);
  const Four d = aa1 - xi;        // D: group 2's AA count once row x is left
  const Four take = ab - ki - 2;  // AB left for the table k + 3
  const Four z = ni - ki - 2;     // BB of the table (x, k + 2)
  const Four to_row_den = d * (ni + 1);
  const Four next_den = d * (ki + 3);
  const Four after_den = (ki + 4) * (bb - ni + ki + 3);
  const Four inverse = 1.0 / (to_row_den * next_den * after_den);
  const Four to_row = xi * (next_den * after_den) * inverse;  // x / (D (n + 1))
  sum_row = (pool - ni) * to_row;
  sum_after = (bb - ni + ki + 2) * to_row;
  next = TESMORA_WHERE_ABOVE(take, 0, take) * xi * (to_row_den * after_den) * inverse;
  after = next * ((TESMORA_WHERE_ABOVE(take, 1, take - 1) * TESMORA_WHERE_ABOVE(z, 0, z)) *
                  (to_row_den * next_den) * inverse);
  if (kEdge) edge_next = TESMORA_WHERE_ABOVE(take, -1, take + 1) * to_row;
}

template <bool kEdge>
TESMORA_ALWAYS_INLINE void fill_steps_body(const Margins &m, Steps &step, double x, double n,
                                           double k) {
  const Four even0 = {0.0, 2.0, 4.0, 6.0};
  for (int v = 0; v < kPairVectors; ++v) {
    const Four even = even0 + 8.0 * v, odd = even + 1.0;
    const Four x_even = x - even, n_even = n + even, k_even = k + 2.0 * even;
    const Four x_odd = x - odd, n_odd = n + odd, k_odd = k + 2.0 * odd;
    one_step<kEdge>(m, x_even, n_even, k_even, step.sum_row[v], step.sum_after[v], step.next[v],
                    step.after[v], step.edge_next[v]);
    Four row2, after2, next2, after_after2, edge2;
    one_step<kEdge>(m, x_odd, n_odd, k_odd, row2, after2, next2, after_after2, edge2);
    // S'' = row2 (S' + A') + after2 B' with S' = sum_row (S + A) + sum_after B.
    step.two_row[v] = row2 * step.sum_row[v];
    step.two_after[v] = row2 * step.sum_after[v] + (row2 * step.next[v] + after2 * step.after[v]);
    step.two_next[v] = next2 * step.after[v];
    step.two_after_after[v] = after_after2 * step.after[v];
    // E'' = edge2 A' + after2 B' with A' = next B, B' = after B.
    if (kEdge) step.two_edge[v] = edge2 * step.next[v] + after2 * step.after[v];
  }
}

template <bool kEdge>
void fill_steps(const Margins &m, Steps &step, double x, double n, double k) {
  fill_steps_body<kEdge>(m, step, x, n, k);
}

// The AVX2 build needs the vector extensions and a per-function target.
// Other compilers (MSVC) take the portable build on every processor.
#if (defined(__x86_64__) || defined(__i386__)) && TESMORA_VECTOR_EXTENSIONS
#define TESMORA_ROW_STEPS_AVX2 1
template <bool kEdge>
__attribute__((target("avx2"))) void fill_steps_avx2(const Margins &m, Steps &step, double x,
                                                     double n, double k) {
  fill_steps_body<kEdge>(m, step, x, n, k);
}
#else
#define TESMORA_ROW_STEPS_AVX2 0
#endif

// One build of the rows' factors (the one body above, compiled for an
// instruction set) and its name.  The walk calls the build directly, on
// the flag: through a pointer the compiler must assume the call touches
// every sum of the walk, and the walk is 4-5 % slower (measured at N =
// 49,999 to 1,000,000).
struct RowSteps {
  const char *name;
  bool avx2;
};
// "generic": the vector extensions at the baseline instruction set;
// "portable": four doubles in a struct, for compilers without them.
constexpr RowSteps kGenericSteps = {TESMORA_VECTOR_EXTENSIONS ? "generic" : "portable", false};
#if TESMORA_ROW_STEPS_AVX2
constexpr RowSteps kAvx2Steps = {"avx2", true};
#endif

// The build this processor takes, chosen on first use and kept: every
// thread that races to choose it stores the same pointer.
std::atomic<const RowSteps *> chosen_steps{nullptr};

const RowSteps &row_steps() {
  const RowSteps *steps = chosen_steps.load(std::memory_order_relaxed);
  if (steps != nullptr) return *steps;
#if TESMORA_ROW_STEPS_AVX2
  // libgcc reads the processor's features (and whether the system saves
  // AVX state) when the module loads.
  steps = __builtin_cpu_supports("avx2") ? &kAvx2Steps : &kGenericSteps;
#else
  steps = &kGenericSteps;
#endif
  chosen_steps.store(steps, std::memory_order_relaxed);
  return *steps;
}

// The mass of the lower tail 2x + y <= m.lo as mantissa * 2^exponent.
class LowerTail {
 public:
  LowerTail(const Margins &m, const RowSteps &steps) : m_(m), avx2_(steps.avx2) {}

  // From the estimate of where the tail's mass lies; with kEdge, the mass of
  // the tail's edge 2x + y = m.lo in *edge, summed in the same walk.
  template <bool kEdge>
  ScaledValue mass(const TailEstimate &estimate, ScaledValue *edge = nullptr) const {
    const RowRange rows = rows_of_band(m_, 0, m_.lo);
    if (kEdge) *edge = {0.0, 0};
    if (rows.empty()) return {0.0, 0};
    ScaledValue result;
    double offset = kStartSpreads * estimate.spread + static_cast<double>(kStartSlack);
    // On strongly separated markers the estimate can lie far outside the
    // rows (tens of thousands of rows below the first): the rows' masses
    // rise to one peak, so the peak is then at the nearer end, and the start
    // is placed above that end rather than at the far one.
    const double first = static_cast<double>(rows.first), last = static_cast<double>(rows.last);
    const double peak = estimate.peak_row < first ? first : estimate.peak_row > last ? last : estimate.peak_row;
    for (;;) {
      const double start = peak + offset;
      const int64_t x0 = start >= static_cast<double>(rows.last)     ? rows.last
                         : !(start > static_cast<double>(rows.first)) ? rows.first
                                                                      : static_cast<int64_t>(start);
      if (walk_from<kEdge>(x0, rows, result, edge)) return result;
      TESMORA_COUNT(restarts, 1);
      offset = 2 * offset + 16;
    }
  }

 private:
  struct Row {
    double below;  // S: the row's tables with y <= k
    double next;   // A: the table y = k + 1
    double after;  // B: the table y = k + 2
  };

  int64_t row_mode(int64_t x) const {
    const int64_t rest = m_.n1 - x;
    const double mode = static_cast<double>(rest + 1) * static_cast<double>(m_.nAB + 1) /
                        static_cast<double>(m_.nAB + m_.nBB + 2);
    return clamp64(static_cast<int64_t>(mode), m_.y_low(x), m_.y_high(x));
  }

  // Row x's tail and its next two tables, in units of the table (x, anchor),
  // and its edge table (x, k), 0 where the row has none.
  Row first_row(int64_t x, int64_t &anchor, double &edge) const {
    const int64_t k = m_.lo - 2 * x, low = m_.y_low(x), high = m_.y_high(x);
    anchor = min64(k, row_mode(x));
    double below = 1.0;
    // Below the mode the tables fall ever faster: once the next ratio times
    // the table is negligible beside the sum, so is all that follows.
    // P(x, y - 1) / P(x, y) (a group-1 AB individual becomes BB) is formed
    // four tables at a time, with one division for the four; each is the
    // rounded quotient of the rounded products, as one at a time.
    double term = 1.0;
    const double rest = static_cast<double>(m_.n1 - x), ab1 = static_cast<double>(m_.nAB + 1);
    const double bb = static_cast<double>(m_.nBB);
    const Four lanes = {0.0, 1.0, 2.0, 3.0};
    for (int64_t y = anchor; y > low; y -= 4) {
      const Four yv = static_cast<double>(y) - lanes, zv = rest - yv;
      const Four ratios = (yv * (bb - zv)) / ((ab1 - yv) * (zv + 1.0));
      const int steps = static_cast<int>(min64(4, y - low));
      bool ended = false;
      TESMORA_UNROLL_4
      for (int j = 0; j < steps; ++j) {
        const double ratio = ratios[j];
        term *= ratio;
        below += term;
        TESMORA_COUNT(tables, 1);
        if (term * ratio <= kNegligible * below * (1.0 - ratio)) {
          ended = true;
          break;
        }
      }
      if (ended) break;
    }
    // Between the mode and the cut every table counts.
    term = 1.0;
    const int64_t last = min64(k, high);
    for (int64_t y = anchor; y < last; ++y) {
      term *= m_.ratio_up(x, y);
      below += term;
      TESMORA_COUNT(tables, 1);
    }
    const double next = k + 1 <= high ? term * m_.ratio_up(x, k) : 0.0;
    const double after = k + 2 <= high ? next * m_.ratio_up(x, k + 1) : 0.0;
    edge = k <= high ? term : 0.0;
    return {below, next, after};
  }

  // The factors for the kRowBlock rows after row x (whose n and k are
  // given), from exact integers rounded in their products and one division.
  // Rows beyond the tail's last give finite factors that are not used.
  template <bool kEdge>
  void fill(Steps &step, double x, double n, double k) const {
#if TESMORA_ROW_STEPS_AVX2
    if (avx2_) return fill_steps_avx2<kEdge>(m_, step, x, n, k);
#endif
    fill_steps<kEdge>(m_, step, x, n, k);
  }
  // Moves 2^kRescaleBits of the sums into their exponent.
  template <bool kEdge>
  static void rescale(double &total, Row &row, int64_t &shift, double &largest_now, double &edge) {
    total = ldexp(total, -kRescaleBits);
    if (kEdge) edge = ldexp(edge, -kRescaleBits);
    row = {ldexp(row.below, -kRescaleBits), ldexp(row.next, -kRescaleBits), ldexp(row.after, -kRescaleBits)};
    shift += kRescaleBits;
    largest_now = ldexp(largest_now, -kRescaleBits);
  }

  // Sums the tail from row x0 downwards; false when x0 turns out too close
  // to the peak for the rows above it to be negligible.  The edge's tables
  // are part of the tail, so what the walk leaves out of it is negligible
  // beside the tail too.
  template <bool kEdge>
  bool walk_from(int64_t x0, const RowRange &rows, ScaledValue &result, ScaledValue *edge_result) const {
    int64_t anchor;
    double edge;
    Row row = first_row(x0, anchor, edge);
    double total = row.below;
    int64_t shift = 0;  // total and the rows are in units of 2^shift tables (x0, anchor)
    // The largest row, where the unit is fixed, and its mass in the units
    // of the rows being walked.
    Row largest = row;
    int64_t largest_x = x0;
    int64_t largest_shift = 0;
    double largest_now = row.below;
    // Rows above x0 are negligible when they fall at least as fast as from
    // the first row below x0 to x0: their sum is then at most
    // S(x0)^2 / (S(x0 - 1) - S(x0)).
    double above_bound = 0.0;
    bool above_known = x0 == rows.last;
    int64_t x = x0;
    bool done = x <= rows.first;
    // The next block's factors are formed before this block is walked: they
    // do not depend on the walk, so the two overlap.
    Steps blocks[2];
    int current = 0;
    if (!done) fill<kEdge>(blocks[0], static_cast<double>(x), static_cast<double>(m_.n1 - x),
                           static_cast<double>(m_.lo - 2 * x));
    while (!done) {
      const Steps &step = blocks[current];
      const int64_t count = min64(kRowBlock, x - rows.first);
      const int64_t x_next = x - count;
      if (x_next > rows.first)
        fill<kEdge>(blocks[current ^ 1], static_cast<double>(x_next), static_cast<double>(m_.n1 - x_next),
                    static_cast<double>(m_.lo - 2 * x_next));
      current ^= 1;
      // At most four pairs: unrolled, each lane is read at a constant index.
      TESMORA_UNROLL_4
      for (int j = 0; 2 * j < count; ++j) {
        // The first row of the pair, then the second from the pair's start.
        const double previous = row.below;
        const double first = Steps::at(step.sum_row, j) * row.below +
                             (Steps::at(step.sum_row, j) * row.next + Steps::at(step.sum_after, j) * row.after);
        TESMORA_COUNT(rows, 1);
        --x;
        total += first;
        if (kEdge) edge += Steps::at(step.edge_next, j) * row.next + Steps::at(step.sum_after, j) * row.after;
        if (!above_known) {
          if (!(first > previous)) return false;
          above_bound = previous * previous / (first - previous);
          above_known = true;
        }
        if (2 * j + 1 == count) {
          if (first > largest_now) {
            largest = {first, Steps::at(step.next, j) * row.after, 0.0};
            largest_x = x, largest_shift = shift, largest_now = first;
          }
          row = {first, Steps::at(step.next, j) * row.after, Steps::at(step.after, j) * row.after};
          done = first * first <= kNegligible * total * (previous - first);
          break;
        }
        const double second = Steps::at(step.two_row, j) * row.below +
                              (Steps::at(step.two_row, j) * row.next + Steps::at(step.two_after, j) * row.after);
        TESMORA_COUNT(rows, 1);
        --x;
        if (kEdge) edge += Steps::at(step.two_edge, j) * row.after;
        row = {second, Steps::at(step.two_next, j) * row.after, Steps::at(step.two_after_after, j) * row.after};
        total += second;
        if (second > largest_now) {
          largest = {second, row.next, 0.0};
          largest_x = x, largest_shift = shift, largest_now = second;
        }
        if (second * second <= kNegligible * total * (first - second)) {
          done = true;
          break;
        }
        // Checked every pair: on strongly separated markers one row can
        // exceed the one before by 2^120 and more, so a block of them
        // would pass the doubles' range.
        if (total > kRescaleAbove) rescale<kEdge>(total, row, shift, largest_now, edge);
      }
      if (x <= rows.first) done = true;
      if (total > kRescaleAbove) rescale<kEdge>(total, row, shift, largest_now, edge);
    }
    if (!above_known) return false;  // no row below x0, but rows above it
    if (times_power_of_two(above_bound, -shift) > kNegligible * total) return false;
    const Unit unit = unit_of(largest, largest_x);
    result = in_probability(total, shift, unit, largest_shift);
    if (kEdge) *edge_result = in_probability(edge, shift, unit, largest_shift);
    return true;
  }

  // The probability of one table of the largest row (row `x`): its table
  // k + 1 where it has one, else the whole row, which then lies in the tail;
  // and that table's value in the units the row was summed in.
  struct Unit {
    ScaledValue probability;
    double in_units;
  };
  Unit unit_of(const Row &largest, int64_t x) const {
    if (largest.next > 0) return {scaled_probability(m_, x, m_.lo - 2 * x + 1), largest.next};
    return {scaled_row_probability(m_, x), largest.below};
  }

  // A sum of the walk, in units of 2^shift tables, as a probability, the
  // unit's row having been summed in units of 2^largest_shift.
  static ScaledValue in_probability(double total, int64_t shift, const Unit &unit, int64_t largest_shift) {
    int total_exponent, units_exponent;
    const double total_fraction = fraction_and_exponent(total, &total_exponent);
    const double units_fraction = fraction_and_exponent(unit.in_units, &units_exponent);
    return {total_fraction / units_fraction * unit.probability.mantissa,
            unit.probability.exponent + total_exponent - units_exponent + shift - largest_shift};
  }

  const Margins &m_;
  [[maybe_unused]] const bool avx2_;  // read only where the AVX2 build exists
};

Tails both_tails(const Margins &m, const RowSteps &steps) {
  const Margins exchanged = m.groups_exchanged();
  // Both estimates first: the second's chain of divisions and roots then
  // overlaps the first tail's walk.
  const TailEstimate lower_estimate = lower_tail_estimate(m);
  const TailEstimate upper_estimate = lower_tail_estimate(exchanged);
  const ScaledValue lower = LowerTail(m, steps).mass<false>(lower_estimate);
  const ScaledValue upper = LowerTail(exchanged, steps).mass<false>(upper_estimate);
  return {lower, upper};
}

// A tail whose edge is not wanted is walked without it: the edge's products
// are the mid-p's whole extra cost in the walk, and only one edge in most
// markers ties with the observed table.
TailsAndEdges both_tails_and_edges(const Margins &m, const RowSteps &steps, bool lower_edge, bool upper_edge) {
  const Margins exchanged = m.groups_exchanged();
  const TailEstimate lower_estimate = lower_tail_estimate(m);
  const TailEstimate upper_estimate = lower_tail_estimate(exchanged);
  TailsAndEdges t;
  const LowerTail lower(m, steps), upper(exchanged, steps);
  t.lower_edge = t.upper_edge = {0.0, 0};
  t.tails.lower = lower_edge ? lower.mass<true>(lower_estimate, &t.lower_edge) : lower.mass<false>(lower_estimate);
  t.tails.upper = upper_edge ? upper.mass<true>(upper_estimate, &t.upper_edge) : upper.mass<false>(upper_estimate);
  return t;
}

}  // namespace

double double_of(const ScaledValue &v) { return times_power_of_two(v.mantissa, v.exponent); }

double p_of_tails(const Tails &t) {
  return times_power_of_two(t.lower.mantissa, t.lower.exponent) +
         times_power_of_two(t.upper.mantissa, t.upper.exponent);
}

Tails row_tails(const Margins &m) { return both_tails(m, row_steps()); }

TailsAndEdges row_tails_and_edges(const Margins &m, bool lower_edge, bool upper_edge) {
  return both_tails_and_edges(m, row_steps(), lower_edge, upper_edge);
}

TailsAndEdges row_tails_and_edges_portable(const Margins &m) { return both_tails_and_edges(m, kGenericSteps, true, true); }

double row_tail_p(const Margins &m) { return p_of_tails(row_tails(m)); }

double row_tail_p_portable(const Margins &m) { return p_of_tails(both_tails(m, kGenericSteps)); }

bool row_tail_p_has_avx2_build() {
#if TESMORA_ROW_STEPS_AVX2
  return &row_steps() == &kAvx2Steps;
#else
  return false;
#endif
}

const char *row_steps_instruction_set() { return row_steps().name; }

}  // namespace tesmora
