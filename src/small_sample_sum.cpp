// Small samples from binomial coefficients: a table's probability is
// C(nAA, x) C(nAB, y) C(nBB, z) / C(N, N1), so a row's tables are a dot
// product of two rows of Pascal's triangle, scaled by a third, and a band's
// mass takes no division until its end.  Markers of many tables walk their
// tails row by row instead.
#include "small_sample_sum.h"

#include "binomial_table.h"
#include "portability.h"
#include "walk_counters.h"

namespace tesmora {
namespace {

// One minus the central mass is kept when it is at least this large: its
// rounding error relative to the p-value is then at most 16 times the
// central mass's, a few ulps.  Smaller p-values are summed over the extreme
// tables themselves.
constexpr double kComplementFloor = 1.0 / 16;

// The sum over y = first..last of ab[y] bb[rest - y], with ab and bb rows
// nAB and nBB of Pascal's triangle: by its symmetry bb[rest - y] is
// bb[nBB - rest + y], so both rows are read forwards.  Four running sums let
// the additions overlap; on integers below 2^53 (the exact sums) every
// partial sum is exact, whatever the order.
TESMORA_ALWAYS_INLINE double row_sum(const double *ab, const double *bb, int64_t nBB, int64_t rest,
                                     int64_t first, int64_t last) {
  const double *a = ab + first, *b = bb + (nBB - rest + first);
  const int64_t count = last - first + 1;
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  int64_t i = 0;
  for (; i + 4 <= count; i += 4) {
    s0 += a[i] * b[i];
    s1 += a[i + 1] * b[i + 1];
    s2 += a[i + 2] * b[i + 2];
    s3 += a[i + 3] * b[i + 3];
  }
  for (; i < count; ++i) s0 += a[i] * b[i];
  return (s0 + s1) + (s2 + s3);
}

// The same for the short rows of the exact sums, in two running sums.
double exact_row_sum(const double *ab, const double *bb, int64_t rest, int64_t first, int64_t last) {
  double even = 0.0, odd = 0.0;
  int64_t y = first;
  for (; y < last; y += 2) {
    even += ab[y] * bb[rest - y];
    odd += ab[y + 1] * bb[rest - y - 1];
  }
  if (y == last) even += ab[y] * bb[rest - y];
  return even + odd;
}

// N! / (nAA! nAB! nBB! N1! N2!) times the mass of the tables with
// a <= 2x + y <= b: the sum over its rows of C(nAA, x) times the row's
// products C(nAB, y) C(nBB, z).
double band_numerator(const Margins &m, const double *table, int64_t a, int64_t b) {
  const RowRange rows = rows_of_band(m, a, b);
  const double *aa = table + binomial_index(m.nAA, 0);
  const double *ab = table + binomial_index(m.nAB, 0), *bb = table + binomial_index(m.nBB, 0);
  double sum = 0.0;
  for (int64_t x = rows.first; x <= rows.last; ++x) {
    const int64_t first = band_y_min(m, a, x), last = band_y_max(m, b, x);
    TESMORA_COUNT(rows, 1);
    TESMORA_COUNT(tables, last - first + 1);
    sum += aa[x] * row_sum(ab, bb, m.nBB, m.n1 - x, first, last);
  }
  return sum;
}

// 1 / i for i = 1..kBinomialRows, each correctly rounded.
struct Reciprocals {
  double of[kBinomialRows + 1];
  constexpr Reciprocals() : of() {
    for (int64_t i = 1; i <= kBinomialRows; ++i) of[i] = 1.0 / static_cast<double>(i);
  }
};
constexpr Reciprocals kReciprocals{};

// The rows of a walked tail lie between 1 and C(N, N1) < 2^1018, so the
// test that what is left is below kNegligible of the sum, which squares a
// row, is taken on rows scaled by 2^-512 (and the share by 2^-512 more).
constexpr double kRowScale = 0x1p-512;
constexpr double kNegligibleScaled = kNegligible * kRowScale;

// N! / (nAA! nAB! nBB! N1! N2!) times the mass of the lower tail
// 2x + y <= lo, walked row by row.  Row x (n = N1 - x, k = lo - 2x) holds
// C(nAA, x) T(x) with T(x) = sum over y <= k of C(K, y) C(L, n - y), K = nAB,
// L = nBB, M = K + L.  T(x) / C(M, n) is P(Y(n) <= k) for Y(n) the AB count
// of n draws from the M, and drawing one more,
//   P(Y(n+1) <= k+2) = P(Y(n) <= k) + h(k+1) + h(k+2) (L - n + k + 2) / (M - n),
// gives with C(M, n+1) = C(M, n) (M - n) / (n + 1)
//   T(x - 1) = (M - n) / (n + 1) (T(x) + a) + (L - n + k + 2) / (n + 1) b,
// a = C(K, k+1) C(L, n-k-1), b = C(K, k+2) C(L, n-k-2): non-negative terms
// only, two products of the table and no division a row.  A row with
// k >= min(K, n) lies wholly in the tail, T = C(M, n), and so do all below
// it: those are one dot product of C(nAA, x) and C(M, N1 - x).  The rows
// rise to one peak and fall, so once past it the walk stops where the
// geometric series of the last two rows' ratio bounds what is left.
//
double walked_lower_tail(const Margins &m, const double *table) {
  const RowRange rows = rows_of_band(m, 0, m.lo);
  if (rows.empty()) return 0.0;
  const int64_t K = m.nAB, L = m.nBB, M = m.nAB + m.nBB;
  const double *aa = table + binomial_index(m.nAA, 0), *ab = table + binomial_index(K, 0);
  const double *bb = table + binomial_index(L, 0), *pool = table + binomial_index(M, 0);
  int64_t x = rows.last;
  int64_t n = m.n1 - x, k = m.lo - 2 * x;
  // The first row's T, where it does not lie wholly in the tail.
  double t = k < K && k < n ? row_sum(ab, bb, L, n, m.y_low(x), min64(k, m.y_high(x))) : 0.0;
  double sum = 0.0, previous = 0.0;  // previous: the row above, scaled
  // Rows whose tables k + 1 and k + 2 both exist, and a row below: the step
  // needs no bounds, and the integers in it move by one a row.
  const int64_t x_both = max64(max64(ceil_half(m.lo + 2 - K), m.lo + 2 - m.n1), rows.first + 1);
  if (x >= x_both) {
    const double *next = ab + (k + 1), *other = bb + (n - k - 2), *reciprocal = kReciprocals.of + (n + 1);
    double undrawn = static_cast<double>(M - n), bb_left = static_cast<double>(L - n + k + 2);
    for (; x >= x_both; --x, ++n, k += 2) {
      const double row = aa[x] * t;
      TESMORA_COUNT(rows, 1);
      sum += row;
      const double scaled = row * kRowScale;
      if (scaled < previous && scaled * scaled <= kNegligibleScaled * sum * (previous - scaled)) return sum;
      previous = scaled;
      const double a = next[0] * other[1], b = next[1] * other[0];
      // t times its growth plus the new tables: one multiply and one add
      // on the chain from row to row.
      const double growth = undrawn * *reciprocal;
      t = growth * t + (growth * a + (bb_left * *reciprocal) * b);
      next += 2, --other, ++reciprocal;
      undrawn -= 1.0, bb_left += 1.0;
    }
  }
  // Below x_both the table k + 2 is gone (k + 2 > min(K, n)) or row x is the
  // tail's last: row x is the last that may not lie wholly in the tail, and
  // all below it do.
  if (k < K && k < n) {
    TESMORA_COUNT(rows, 1);
    sum += aa[x] * t;
    if (x == rows.first) return sum;
    --x;
  }
  return sum + row_sum(aa, pool, M, m.n1, rows.first, x);
}

// The same walk with the tail's edge 2x + y = lo beside it, held between
// its steps, so that the mid-p can walk both tails at once: the same
// multiple of the edge's mass, row x's table C(nAA, x) C(K, k) C(L, n - k),
// is summed with the rows.  The edge is part of the tail, so what the walk
// leaves out of it is negligible too.  Of the rows wholly in the tail only
// the first can hold it (k then rises by two a row and the row's last table
// by one at most).  Every operation on the tail is walked_lower_tail's, in
// its order, so the tail has its bits.
struct TailWalk {
  const Margins &m;
  const double *aa, *ab, *bb, *pool;
  RowRange rows;
  int64_t x, n, k, x_both;
  double t, sum, previous, edges;
  // Within the rows from x_both up: the step's tables and factors, and the
  // row's edge table without its C(nAA, x).
  const double *next, *other, *reciprocal;
  double undrawn, bb_left, edge_t;
  bool stopped;  // the sum is complete

  TailWalk(const Margins &margins, const double *table)
      : m(margins), aa(table + binomial_index(margins.nAA, 0)), ab(table + binomial_index(margins.nAB, 0)),
        bb(table + binomial_index(margins.nBB, 0)), pool(table + binomial_index(margins.nAB + margins.nBB, 0)),
        rows(rows_of_band(margins, 0, margins.lo)), x(rows.last), n(m.n1 - x), k(m.lo - 2 * x), x_both(0),
        t(0.0), sum(0.0), previous(0.0), edges(0.0), next(nullptr), other(nullptr), reciprocal(nullptr),
        undrawn(0.0), bb_left(0.0), edge_t(0.0), stopped(rows.empty()) {
    if (stopped) return;
    const int64_t K = m.nAB, L = m.nBB;
    if (k < K && k < n) t = row_sum(ab, bb, L, n, m.y_low(x), min64(k, m.y_high(x)));
    x_both = max64(max64(ceil_half(m.lo + 2 - K), m.lo + 2 - m.n1), rows.first + 1);
    if (x < x_both) return;
    next = ab + (k + 1), other = bb + (n - k - 2), reciprocal = kReciprocals.of + (n + 1);
    undrawn = static_cast<double>(K + L - n), bb_left = static_cast<double>(L - n + k + 2);
    edge_t = next[-1] * other[2];
  }
  bool stepping() const { return !stopped && x >= x_both; }
  // The integers and the table pointers, `rows` rows on.
  void move(int64_t rows_on) {
    x -= rows_on, n += rows_on, k += 2 * rows_on;
    next += 2 * rows_on, other -= rows_on, reciprocal += rows_on;
  }
  void step_rows() {
    for (; x >= x_both; move(1), undrawn -= 1.0, bb_left += 1.0) {
      const double row = aa[x] * t;
      TESMORA_COUNT(rows, 1);
      sum += row;
      edges += aa[x] * edge_t;
      const double scaled = row * kRowScale;
      if (scaled < previous && scaled * scaled <= kNegligibleScaled * sum * (previous - scaled)) {
        stopped = true;
        return;
      }
      previous = scaled;
      const double a = next[0] * other[1], b = next[1] * other[0];
      edge_t = next[1] * other[1];
      const double growth = undrawn * *reciprocal;
      t = growth * t + (growth * a + (bb_left * *reciprocal) * b);
    }
  }
  // Row x's edge table, where it has one.
  double edge_of(int64_t row_x) const {
    const int64_t row_n = m.n1 - row_x, row_k = m.lo - 2 * row_x;
    return row_k >= m.y_low(row_x) && row_k <= m.y_high(row_x) ? aa[row_x] * (ab[row_k] * bb[row_n - row_k]) : 0.0;
  }
  // The tail, with its edge in *edge, once the stepping rows are done.
  double finish(double *edge) {
    if (stopped) {
      *edge = edges;
      return sum;
    }
    if (k < m.nAB && k < n) {
      TESMORA_COUNT(rows, 1);
      sum += aa[x] * t;
      edges += edge_of(x);
      if (x == rows.first) {
        *edge = edges;
        return sum;
      }
      --x;
    }
    *edge = edges + edge_of(x);
    return sum + row_sum(aa, pool, m.nAB + m.nBB, m.n1, rows.first, x);
  }
};

#if TESMORA_VECTOR_EXTENSIONS
typedef double Two __attribute__((vector_size(16)));
typedef int64_t TwoMask __attribute__((vector_size(16)));

// Both tails' steps in the two lanes of one register while both are within
// their stepping rows: the walk's chain from row to row is its bound, and
// the two chains then run side by side.  Each lane does TailWalk's
// operations, in its order.
void step_both(TailWalk &l, TailWalk &u) {
  if (!l.stepping() || !u.stepping()) return;
  // The rows both lanes step through, and each lane's tables as pointers
  // that move by a constant a row.
  const int64_t rows = min64(l.x - l.x_both, u.x - u.x_both) + 1;
  const double *l_aa = l.aa + l.x, *u_aa = u.aa + u.x;
  const double *l_next = l.next, *u_next = u.next, *l_other = l.other, *u_other = u.other;
  const double *l_reciprocal = l.reciprocal, *u_reciprocal = u.reciprocal;
  Two t = {l.t, u.t}, sum = {l.sum, u.sum}, previous = {l.previous, u.previous}, edges = {l.edges, u.edges};
  Two edge_t = {l.edge_t, u.edge_t}, undrawn = {l.undrawn, u.undrawn}, bb_left = {l.bb_left, u.bb_left};
  TwoMask stop = {0, 0};
  int64_t stepped = 0;  // rows whose step both lanes took
  for (; stepped < rows; ++stepped) {
    const Two factor = {*l_aa, *u_aa};
    const Two row = factor * t;
    TESMORA_COUNT(rows, 2);
    sum += row;
    edges += factor * edge_t;
    const Two scaled = row * kRowScale;
    stop = (scaled < previous) & (scaled * scaled <= kNegligibleScaled * sum * (previous - scaled));
    // The step to the next row, which a lane that stops leaves unused.
    const Two next0 = {l_next[0], u_next[0]}, next1 = {l_next[1], u_next[1]};
    const Two other0 = {l_other[0], u_other[0]}, other1 = {l_other[1], u_other[1]};
    const Two reciprocal = {*l_reciprocal, *u_reciprocal};
    const Two a = next0 * other1, b = next1 * other0;
    const Two growth = undrawn * reciprocal;
    previous = scaled;
    t = growth * t + (growth * a + (bb_left * reciprocal) * b);
    edge_t = next1 * other1;
    if (stop[0] | stop[1]) break;
    --l_aa, --u_aa, l_next += 2, u_next += 2, --l_other, --u_other, ++l_reciprocal, ++u_reciprocal;
    undrawn -= 1.0, bb_left += 1.0;
  }
  TailWalk *lanes[2] = {&l, &u};
  const bool broke = stepped < rows;
  for (int i = 0; i < 2; ++i) {
    TailWalk &w = *lanes[i];
    w.sum = sum[i], w.edges = edges[i];
    if (stop[i]) {
      w.stopped = true;  // its sums are complete
      continue;
    }
    w.t = t[i], w.previous = previous[i], w.edge_t = edge_t[i];
    w.undrawn = undrawn[i], w.bb_left = bb_left[i];
    w.move(stepped);
    // Where the other lane stopped, this one took that row's step too.
    if (broke) w.move(1), w.undrawn -= 1.0, w.bb_left += 1.0;
  }
}
#else
void step_both(TailWalk &, TailWalk &) {}
#endif

// Both tails of a marker and their edges (the lower tail of m and of its
// groups exchanged), each as walked_lower_tail sums it.
double walked_tails_and_edges(const Margins &m, const double *table, double &lower_edge, double &upper_edge) {
  const Margins exchanged = m.groups_exchanged();
  TailWalk lower(m, table), upper(exchanged, table);
  step_both(lower, upper);
  if (lower.stepping()) lower.step_rows();
  if (upper.stepping()) upper.step_rows();
  return lower.finish(&lower_edge) + upper.finish(&upper_edge);
}

// The mass of the line 2x + y = c, times N! / (nAA! nAB! nBB! N1! N2!), from
// rows nAA, nAB and nBB of Pascal's triangle: row x's table is
// aa[x] ab[c - 2x] bb[N1 - c + x].  Four running sums let the additions
// overlap.
double line_numerator(const Margins &m, const double *aa, const double *ab, const double *bb, int64_t c) {
  const RowRange rows = rows_of_band(m, c, c);
  if (rows.empty()) return 0.0;
  const double *a = aa + rows.first, *y = ab + (c - 2 * rows.first), *z = bb + (m.n1 - c + rows.first);
  const int64_t count = rows.last - rows.first + 1;
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  int64_t i = 0;
  for (; i + 4 <= count; i += 4) {
    s0 += a[i] * (y[-2 * i] * z[i]);
    s1 += a[i + 1] * (y[-2 * i - 2] * z[i + 1]);
    s2 += a[i + 2] * (y[-2 * i - 4] * z[i + 2]);
    s3 += a[i + 3] * (y[-2 * i - 6] * z[i + 3]);
  }
  for (; i < count; ++i) s0 += a[i] * (y[-2 * i] * z[i]);
  return (s0 + s1) + (s2 + s3);
}

// Whether p is plainly below kComplementFloor, by the normal approximation
// of X': its distance from the mean beyond 1.6 spreads (p about 0.11, twice
// the floor, to leave room for the approximation's error).  The tails are
// then summed at once rather than after a central mass that cannot serve.
bool plainly_small_p(const Margins &m) {
  // half_width^2 > 2.56 N1 N2 / (N - 1) (E[c^2] - E[c]^2), with c one
  // individual's allele-A count, multiplied out by N^2 (N - 1): every term
  // is an integer below 2^53 for small samples, so no division is needed.
  const double n = static_cast<double>(m.n);
  const double nA = static_cast<double>(2 * m.nAA + m.nAB);
  const double sum_squares = static_cast<double>(4 * m.nAA + m.nAB);
  const double spread = static_cast<double>(m.n1) * static_cast<double>(m.n2) * (n * sum_squares - nA * nA);
  const double width = static_cast<double>(m.hi - m.lo);  // twice the half-width
  return width * width * (n * n * (n - 1)) > 4 * 2.56 * spread;
}

// Beyond about this many tables the walked tails, whose work grows with the
// number of rows alone, are quicker than a sum table by table (measured at
// N = 60 to 1,023: 250 to 450 serve alike); a row costs about as much as
// kTablesPerRow tables.
constexpr double kTableBudget = 300;
// Up to this many rows the exact sums visit every one rather than find
// those of the tails.
constexpr int64_t kRowsVisitedAll = 16;
constexpr double kTablesPerRow = 8;

template <bool kEdges>
double exact_small_sum(const Margins &m, double *lower_edge, double *upper_edge) {
  // A table's numerator C(nAA, x) C(nAB, y) C(nBB, z) and any sum of them is
  // an integer at most C(N, N1) < 2^53.  A row's tail is its total
  // C(nAB + nBB, N1 - x) less its central tables, or its tail tables
  // themselves, whichever are fewer.  Where rows are many only those with
  // tables in a tail are visited: the lower tail's, then the upper tail's
  // not already seen.
  const double *aa = kPascal.row(m.nAA), *ab = kPascal.row(m.nAB), *bb = kPascal.row(m.nBB);
  const double *pool = kPascal.row(m.nAB + m.nBB);
  double tails = 0.0, lower_edges = 0.0, upper_edges = 0.0;
  auto add_row = [&](int64_t x) {
    const int64_t rest = m.n1 - x, low = m.y_low(x), high = m.y_high(x);
    const int64_t first = max64(low, m.lo + 1 - 2 * x), last = min64(high, m.hi - 1 - 2 * x);
    const int64_t central = last >= first ? last - first + 1 : 0;
    TESMORA_COUNT(rows, 1);
    double row;
    if (2 * central <= high - low + 1) {
      TESMORA_COUNT(tables, central);
      row = central > 0 ? pool[rest] - exact_row_sum(ab, bb, rest, first, last) : pool[rest];
    } else {
      TESMORA_COUNT(tables, high - low + 1 - central);
      row = exact_row_sum(ab, bb, rest, low, first - 1) + exact_row_sum(ab, bb, rest, last + 1, high);
    }
    tails += aa[x] * row;
    if (kEdges) {
      // The row's tables on the lines X' = lo and X' = hi, where it has them.
      const int64_t y_lo = m.lo - 2 * x, y_hi = m.hi - 2 * x;
      if (y_lo >= low && y_lo <= high) lower_edges += aa[x] * (ab[y_lo] * bb[rest - y_lo]);
      if (y_hi >= low && y_hi <= high) upper_edges += aa[x] * (ab[y_hi] * bb[rest - y_hi]);
    }
  };
  const int64_t x_first = m.x_min(), x_last = m.x_max();
  if (x_last - x_first < kRowsVisitedAll) {
    for (int64_t x = x_first; x <= x_last; ++x) add_row(x);
  } else {
    const RowRange lower = rows_of_band(m, 0, m.lo), upper = rows_of_band(m, m.hi, 2 * m.n1);
    for (int64_t x = lower.first; x <= lower.last; ++x) add_row(x);
    const int64_t upper_first = lower.empty() ? upper.first : max64(upper.first, lower.last + 1);
    for (int64_t x = upper_first; x <= upper.last; ++x) add_row(x);
  }
  if (kEdges) *lower_edge = lower_edges, *upper_edge = upper_edges;
  return tails;
}

}  // namespace

double exact_small_p(const Margins &m) { return exact_small_sum<false>(m, nullptr, nullptr) / kPascal.row(m.n)[m.n1]; }

double exact_small_mid_p(const Margins &m, bool lower_ties, bool upper_ties) {
  double lower_edge, upper_edge;
  const double tails = exact_small_sum<true>(m, &lower_edge, &upper_edge);
  // Each sum is an integer below 2^53, exact; the half of the ties and the
  // difference round once, and so does the quotient.
  const double ties = (lower_ties ? lower_edge : 0.0) + (upper_ties ? upper_edge : 0.0);
  return (tails - 0.5 * ties) / kPascal.row(m.n)[m.n1];
}

double exact_small_line(const Margins &m, int64_t c) {
  return line_numerator(m, kPascal.row(m.nAA), kPascal.row(m.nAB), kPascal.row(m.nBB), c) / kPascal.row(m.n)[m.n1];
}

double small_sample_p(const Margins &m) {
  const bool small_p = plainly_small_p(m);
  // Tables per row are concave in x, so rows times the middle row's count
  // bounds the tables from above; the tails may hold nearly all of them.
  // The central band holds at most its width of each row.
  const int64_t x_mid = (m.x_min() + m.x_max()) / 2;
  const double rows = static_cast<double>(m.x_max() - m.x_min() + 1);
  const double row_tables = static_cast<double>(m.y_high(x_mid) - m.y_low(x_mid) + 1);
  const double band = static_cast<double>(m.hi - m.lo - 1);
  const double work = small_p ? rows * (row_tables + 2 * kTablesPerRow)
                              : rows * ((band < row_tables ? band : row_tables) + kTablesPerRow);
  const double *table = binomial_table();
  const double all = table[binomial_index(m.n, m.n1)];
  if (work > kTableBudget)
    return (walked_lower_tail(m, table) + walked_lower_tail(m.groups_exchanged(), table)) / all;

  if (!small_p) {
    const double p = 1.0 - band_numerator(m, table, m.lo + 1, m.hi - 1) / all;
    if (p >= kComplementFloor) return p;
  }
  return (band_numerator(m, table, 0, m.lo) + band_numerator(m, table, m.hi, 2 * m.n1)) / all;
}

double small_sample_mid_p(const Margins &m, bool lower_ties, bool upper_ties) {
  // As small_sample_p chooses.  The walked tails carry their edges; the
  // other sums serve markers of a few rows, whose lines cost a product a row.
  const bool small_p = plainly_small_p(m);
  const int64_t x_mid = (m.x_min() + m.x_max()) / 2;
  const double rows = static_cast<double>(m.x_max() - m.x_min() + 1);
  const double row_tables = static_cast<double>(m.y_high(x_mid) - m.y_low(x_mid) + 1);
  const double band = static_cast<double>(m.hi - m.lo - 1);
  const double work = small_p ? rows * (row_tables + 2 * kTablesPerRow)
                              : rows * ((band < row_tables ? band : row_tables) + kTablesPerRow);
  const double *table = binomial_table();
  const double all = table[binomial_index(m.n, m.n1)];
  if (work > kTableBudget) {
    double lower_edge, upper_edge;
    const double tails = walked_tails_and_edges(m, table, lower_edge, upper_edge);
    const double ties = (lower_ties ? lower_edge : 0.0) + (upper_ties ? upper_edge : 0.0);
    return (tails - 0.5 * ties) / all;
  }
  const double *aa = table + binomial_index(m.nAA, 0), *ab = table + binomial_index(m.nAB, 0);
  const double *bb = table + binomial_index(m.nBB, 0);
  const double ties = (lower_ties ? line_numerator(m, aa, ab, bb, m.lo) : 0.0) +
                      (upper_ties ? line_numerator(m, aa, ab, bb, m.hi) : 0.0);
  if (!small_p) {
    const double p = 1.0 - band_numerator(m, table, m.lo + 1, m.hi - 1) / all;
    if (p >= kComplementFloor) return p - 0.5 * ties / all;
  }
  return (band_numerator(m, table, 0, m.lo) + band_numerator(m, table, m.hi, 2 * m.n1) - 0.5 * ties) / all;
}

double small_sample_line(const Margins &m, int64_t c) {
  const double *table = binomial_table();
  return line_numerator(m, table + binomial_index(m.nAA, 0), table + binomial_index(m.nAB, 0),
                        table + binomial_index(m.nBB, 0), c) /
         table[binomial_index(m.n, m.n1)];
}

}  // namespace tesmora
