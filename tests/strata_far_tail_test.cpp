// The stratified test beyond its windows (p below about 1e-420, or windows
// too wide): -log10 p against a quadruple-precision sum over every
// stratum's tables, p from 1e-400 to what a stratum of 2^31 - 2 people
// gives at its support's end; the mid-p; p itself where the tilted sums
// answer nearer 1; the switch from the windows held in units of each mode
// to the tilted sums; one stratum that varies, bit for bit.
#include "strata_far_tail.h"

#include <gmpxx.h>
#include <gtest/gtest.h>
#include <quadmath.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "margins.h"
#include "support/strata_cases.h"
#include "tesmora.h"

namespace {

using tesmora::Margins;

using tesmora_test::diploid;
using tesmora_test::haploid;
using tesmora_test::show;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

tesmora_strata_workspace *workspace() {
  static std::unique_ptr<tesmora_strata_workspace> held(new tesmora_strata_workspace);
  return held.get();
}

// ---- The question as the stratified test poses it, from exact rationals. ----

struct Sizes {
  int64_t n1, n, nA, x_obs, nAA, nAB, nBB;
};
Sizes sizes_of(const tesmora_stratum &s) {
  const int32_t *c = s.counts;
  Sizes z;
  z.n1 = int64_t{c[0]} + c[1] + c[2];
  z.n = z.n1 + c[3] + c[4] + c[5];
  z.nAA = int64_t{c[0]} + c[3];
  z.nAB = int64_t{c[1]} + c[4];
  z.nBB = int64_t{c[2]} + c[5];
  z.nA = s.ploidy == 2 ? 2 * z.nAA + z.nAB : z.nAA;
  z.x_obs = s.ploidy == 2 ? 2 * int64_t{c[0]} + c[1] : c[0];
  return z;
}

struct Question {
  std::vector<Margins> margins;
  std::vector<unsigned char> haploid;
  int64_t upper_from, lower_to, y_obs, floor_2c;
  bool integral;
  tesmora::FarTailQuery query() const {
    return {margins.data(), haploid.data(), static_cast<int>(margins.size()), upper_from, lower_to, y_obs,
            floor_2c,       integral};
  }
};

// Every stratum given must vary; they are taken in the library's canonical
// order (ploidy, then counts), as the export takes them.
Question question_of(std::vector<tesmora_stratum> strata) {
  std::sort(strata.begin(), strata.end(), [](const tesmora_stratum &a, const tesmora_stratum &b) {
    if (a.ploidy != b.ploidy) return a.ploidy < b.ploidy;
    return std::lexicographical_compare(a.counts, a.counts + 6, b.counts, b.counts + 6);
  });
  Question q;
  mpq_class twice_centre = 0;
  q.y_obs = 0;
  for (const tesmora_stratum &s : strata) {
    const Sizes z = sizes_of(s);
    Margins m;
    m.n1 = z.n1;
    m.n = z.n;
    m.n2 = z.n - z.n1;
    m.nAA = z.nAA;
    m.nAB = z.nAB;
    m.nBB = z.nBB;
    m.lo = m.hi = 0;
    q.margins.push_back(m);
    q.haploid.push_back(s.ploidy == 1);
    twice_centre += mpq_class(mpz_class(2) * z.n1 * z.nA, z.n);
    q.y_obs += z.x_obs;
  }
  twice_centre.canonicalize();
  mpz_class floor_2c;
  mpz_fdiv_q(floor_2c.get_mpz_t(), twice_centre.get_num_mpz_t(), twice_centre.get_den_mpz_t());
  q.floor_2c = floor_2c.get_si();
  q.integral = twice_centre.get_den() == 1;
  const int64_t ceil_2c = q.integral ? q.floor_2c : q.floor_2c + 1;
  q.upper_from = std::max(q.y_obs, ceil_2c - q.y_obs);
  q.lower_to = std::min(q.y_obs, q.floor_2c - q.y_obs);
  return q;
}

// The tilted sums alone, at any p.
double forced_neg_log10(const std::vector<tesmora_stratum> &strata, unsigned flags, int *status = nullptr) {
  const Question q = question_of(strata);
  tesmora::ScaledValue p = {0.0, 0};
  const int s = tesmora::far_tail_p(q.query(), flags, workspace()->cells, sizeof workspace()->cells / sizeof(double),
                                    HUGE_VAL, p);
  if (status) *status = s;
  if (s != TESMORA_OK) return NAN;
  int e;
  const double f = std::frexp(p.mantissa, &e);
  return -(std::log(f) + static_cast<double>(p.exponent + e) * std::log(2.0)) / std::log(10.0);
}

// ---- The oracle: each stratum's ln P per count in quad, from lgamma. ----

// ln k!: a running sum of quad logarithms below 2^17, lgamma beyond.
__float128 ln_factorial(int64_t k) {
  static std::vector<__float128> table;
  if (table.empty()) {
    table.resize(size_t{1} << 17);
    table[0] = 0;
    for (size_t i = 1; i < table.size(); ++i) table[i] = table[i - 1] + logq(static_cast<__float128>(i));
  }
  return k < static_cast<int64_t>(table.size()) ? table[static_cast<size_t>(k)]
                                                : lgammaq(static_cast<__float128>(k) + 1);
}
__float128 ln_choose(int64_t n, int64_t k) { return ln_factorial(n) - ln_factorial(k) - ln_factorial(n - k); }

const __float128 kNone = -static_cast<__float128>(HUGE_VAL);

__float128 ln_add(__float128 a, __float128 b) {
  if (a == kNone) return b;
  if (b == kNone) return a;
  const __float128 top = a > b ? a : b, low = a > b ? b : a;
  return top + log1pq(expq(low - top));
}

// ln P(X_s = v): a hypergeometric for a haploid stratum; for a diploid one
// the line of tables 2x + y = v, each P(x, y) from its factorials.
__float128 ln_mass(const tesmora_stratum &s, int64_t v) {
  const Sizes z = sizes_of(s);
  const __float128 all = ln_choose(z.n, z.n1);
  if (s.ploidy == 1) {
    if (v < std::max<int64_t>(0, z.nAA - (z.n - z.n1)) || v > std::min(z.nAA, z.n1)) return kNone;
    return ln_choose(z.nAA, v) + ln_choose(z.nBB, z.n1 - v) - all;
  }
  __float128 sum = kNone;
  for (int64_t x = std::max<int64_t>(0, (v - z.nAB + 1) / 2); 2 * x <= v && x <= z.nAA; ++x) {
    const int64_t y = v - 2 * x, w = z.n1 - x - y;
    if (y < 0 || y > z.nAB || w < 0 || w > z.nBB) continue;
    sum = ln_add(sum, ln_choose(z.nAA, x) + ln_choose(z.nAB, y) + ln_choose(z.nBB, w) - all);
  }
  return sum;
}

int64_t support_low(const tesmora_stratum &s) {
  const Sizes z = sizes_of(s);
  const int64_t n2 = z.n - z.n1;
  if (s.ploidy == 1) return std::max<int64_t>(0, z.nAA - n2);
  // Group 1 takes as few A alleles as it can: BB first, then AB.
  const int64_t bb = std::min(z.n1, z.nBB), ab = std::min(z.n1 - bb, z.nAB);
  return ab + 2 * (z.n1 - bb - ab);
}
int64_t support_high(const tesmora_stratum &s) {
  const Sizes z = sizes_of(s);
  if (s.ploidy == 1) return std::min(z.nAA, z.n1);
  const int64_t aa = std::min(z.n1, z.nAA), ab = std::min(z.n1 - aa, z.nAB);
  return 2 * aa + ab;
}

struct Oracle {
  __float128 ln_p, ln_mid_p;
};

// ln p and ln mid-p.  A count of stratum s can reach the upper tail only
// if the others' largest counts take the sum to upper_from, the lower one
// likewise; and a count whose own mass is below e^-120 of the observed
// configuration's (a lower bound on p) adds less than that to p.  Only the
// counts left are summed: the first strata convolved in logs, the last
// through its tail sums.
Oracle oracle(const std::vector<tesmora_stratum> &strata) {
  const Question q = question_of(strata);
  const size_t count = strata.size();
  int64_t low_all = 0, high_all = 0;
  __float128 ln_floor = 0;
  for (const tesmora_stratum &s : strata) {
    low_all += support_low(s);
    high_all += support_high(s);
    ln_floor += ln_mass(s, sizes_of(s).x_obs);
  }
  ln_floor -= 120;
  std::vector<std::map<int64_t, __float128>> kept(count);
  for (size_t i = 0; i < count; ++i) {
    const int64_t lo = support_low(strata[i]), hi = support_high(strata[i]);
    const int64_t lower_reach = q.lower_to - (low_all - lo), upper_reach = q.upper_from - (high_all - hi);
    const int64_t ranges[2][2] = {{lo, std::min(hi, lower_reach)}, {std::max(lo, upper_reach), hi}};
    for (const auto &r : ranges)
      for (int64_t v = r[0]; v <= r[1]; ++v) {
        if (kept[i].count(v)) continue;
        const __float128 l = ln_mass(strata[i], v);
        if (l != kNone && l >= ln_floor) kept[i][v] = l;
      }
    EXPECT_FALSE(kept[i].empty());
  }
  // The stratum of most counts kept is summed last, through its tails.
  std::sort(kept.begin(), kept.end(),
            [](const std::map<int64_t, __float128> &a, const std::map<int64_t, __float128> &b) {
              return a.size() < b.size();
            });
  const auto tie = [&](int64_t y) { return y == q.y_obs || (q.integral && y == q.floor_2c - q.y_obs); };
  const bool both_ties = q.upper_from == q.lower_to;
  // Where each stratum's kept masses lie within e^-11,000 of its largest
  // and span under a million counts, as long doubles in units of the
  // largest: the convolution runs in hardware.
  bool dense = true;
  for (const auto &k : kept) {
    __float128 top = kNone, bottom = -kNone;
    for (const auto &e : k) {
      top = fmaxq(top, e.second);
      bottom = fminq(bottom, e.second);
    }
    dense = dense && top - bottom < 11000 && k.rbegin()->first - k.begin()->first < 1000000;
  }
  Oracle o = {kNone, kNone};
  if (dense) {
    __float128 shift = 0;
    int64_t first = 0;
    std::vector<long double> sum(1, 1.0L);
    std::vector<long double> last;
    int64_t last_first = 0;
    for (size_t i = 0; i < count; ++i) {
      __float128 top = kNone;
      for (const auto &e : kept[i]) top = fmaxq(top, e.second);
      shift += top;
      const int64_t lo = kept[i].begin()->first, hi = kept[i].rbegin()->first;
      std::vector<long double> mass(static_cast<size_t>(hi - lo + 1), 0.0L);
      for (const auto &e : kept[i])
        mass[static_cast<size_t>(e.first - lo)] = static_cast<long double>(expq(e.second - top));
      if (i + 1 == count) {
        last = mass;
        last_first = lo;
        break;
      }
      std::vector<long double> next(sum.size() + mass.size() - 1, 0.0L);
      for (size_t a = 0; a < sum.size(); ++a)
        if (sum[a] != 0)
          for (size_t b = 0; b < mass.size(); ++b) next[a + b] += sum[a] * mass[b];
      sum.swap(next);
      first += lo;
    }
    // The last stratum's tails, from each end.
    std::vector<long double> up(last.size() + 1, 0.0L), down(last.size() + 1, 0.0L);
    for (size_t k = last.size(); k-- > 0;) up[k] = up[k + 1] + last[k];
    for (size_t k = 0; k < last.size(); ++k) down[k + 1] = down[k] + last[k];
    const auto at = [&](int64_t v) {
      return v >= last_first && v < last_first + static_cast<int64_t>(last.size())
                 ? last[static_cast<size_t>(v - last_first)]
                 : 0.0L;
    };
    long double p = 0, ties = 0;
    for (size_t a = 0; a < sum.size(); ++a) {
      if (sum[a] == 0) continue;
      const int64_t y = first + static_cast<int64_t>(a);
      const int64_t from = std::clamp<int64_t>(q.upper_from - y - last_first, 0, static_cast<int64_t>(last.size()));
      const int64_t to = std::clamp<int64_t>(q.lower_to - y - last_first + 1, 0, static_cast<int64_t>(last.size()));
      p += sum[a] * (up[static_cast<size_t>(from)] + down[static_cast<size_t>(to)]);
      for (int64_t edge : {q.upper_from, q.lower_to})
        if (tie(edge) && !(both_ties && edge == q.lower_to)) ties += sum[a] * at(edge - y);
    }
    o.ln_p = logq(static_cast<__float128>(p)) + shift;
    o.ln_mid_p = logq(static_cast<__float128>(p - ties / 2)) + shift;
    return o;
  }
  std::map<int64_t, __float128> sum = {{0, 0}};
  for (size_t i = 0; i + 1 < count; ++i) {
    std::map<int64_t, __float128> next;
    for (const auto &a : sum)
      for (const auto &b : kept[i]) {
        const __float128 l = a.second + b.second;
        if (l < ln_floor) continue;
        auto at = next.find(a.first + b.first);
        if (at == next.end())
          next[a.first + b.first] = l;
        else
          at->second = ln_add(at->second, l);
      }
    sum.swap(next);
  }
  // The last stratum's tails from each end, then each sum entry's share.
  const std::map<int64_t, __float128> &last = kept[count - 1];
  std::map<int64_t, __float128> up, down;  // ln P(X >= v), ln P(X <= v) over the kept counts
  __float128 run = kNone;
  for (auto it = last.rbegin(); it != last.rend(); ++it) up[it->first] = run = ln_add(run, it->second);
  run = kNone;
  for (const auto &e : last) down[e.first] = run = ln_add(run, e.second);
  __float128 ties = kNone;
  for (const auto &a : sum) {
    auto u = up.lower_bound(q.upper_from - a.first);
    if (u != up.end()) o.ln_p = ln_add(o.ln_p, a.second + u->second);
    auto d = down.upper_bound(q.lower_to - a.first);
    if (d != down.begin()) o.ln_p = ln_add(o.ln_p, a.second + std::prev(d)->second);
    for (int64_t edge : {q.upper_from, q.lower_to}) {
      if (!tie(edge) || (both_ties && edge == q.lower_to)) continue;
      auto at = last.find(edge - a.first);
      if (at != last.end()) ties = ln_add(ties, a.second + at->second);
    }
  }
  // mid-p = p - ties / 2, ties at most p.
  o.ln_mid_p = ties == kNone ? o.ln_p : o.ln_p + log1pq(-expq(ties - o.ln_p) / 2);
  return o;
}

double neg_log10_of(__float128 ln_p) { return static_cast<double>(-ln_p / logq(10)); }

// ---- The far tails against the oracle. ----

struct Region {
  const char *name;
  double from, to;  // -log10 p
  double worst;
  int cases;
};

TEST(StrataFarTail, NegLog10AgainstTheQuadSum) {
  const int32_t big = 1073741823;  // two groups of it: 2^31 - 2 people
  const std::vector<std::vector<tesmora_stratum>> cases = {
      // Just beyond the windows: masses below 2^-1,450 of a mode.
      {diploid(800, 150, 50, 50, 150, 800), diploid(300, 150, 50, 60, 140, 300), haploid(90, 10, 10, 90)},
      // Haploid strata, every allele of a kind in one group.
      {haploid(1000, 0, 0, 1000), haploid(500, 20, 30, 490)},
      {haploid(600, 0, 0, 600), haploid(590, 10, 10, 590), haploid(300, 300, 0, 600)},
      // 2,000 to 20,000 people, the minor alleles all in group 1.
      {diploid(50, 300, 1650, 0, 0, 18000), haploid(300, 1700, 0, 2000)},
      {diploid(20, 200, 780, 0, 0, 9000), diploid(10, 150, 840, 0, 1, 3999), haploid(100, 900, 2, 998)},
      {diploid(0, 1500, 500, 0, 0, 2000), diploid(0, 300, 700, 0, 0, 1000)},  // heterozygotes only
      // Few heterozygotes (masses alternate with parity) and no heterozygotes.
      {diploid(300, 1, 0, 0, 0, 1200), diploid(250, 0, 50, 0, 2, 700), haploid(80, 20, 5, 95)},
      // Deeper: 1e-1,000 to 1e-10,000.
      {haploid(3000, 0, 0, 3000), haploid(500, 20, 30, 490)},
      {diploid(0, 10, 4990, 2000, 2000, 1000), haploid(0, 3000, 3000, 0)},
      {diploid(1000, 0, 0, 0, 0, 1000), haploid(700, 300, 300, 700), diploid(1500, 1, 0, 0, 0, 1500)},
      {haploid(12000, 0, 0, 12000), diploid(3000, 0, 0, 0, 0, 3000)},
      // Eight strata, haploid and diploid, each a strong effect.
      {diploid(190, 10, 0, 0, 10, 190), diploid(180, 20, 0, 0, 20, 180), diploid(150, 50, 0, 0, 50, 150),
       haploid(200, 0, 0, 200), haploid(190, 10, 5, 195), diploid(160, 40, 0, 2, 38, 160), haploid(180, 20, 20, 180),
       diploid(195, 5, 0, 0, 5, 195)},
      // X-like: a haploid stratum of 60,000 beside a diploid one of 20,000.
      {haploid(9000, 21000, 3000, 27000), diploid(200, 1600, 8200, 50, 900, 9050)},
      // Below 1e-10,000.
      {haploid(30000, 0, 0, 30000), diploid(0, 3000, 0, 0, 0, 3000)},
      // The opposite direction and unequal groups.
      {diploid(5, 50, 445, 400, 500, 100), haploid(20, 480, 900, 600), diploid(0, 10, 290, 150, 100, 50)},
      // A stratum of 2^31 - 2 people at its support's end, small ones beside.
      {haploid(big, 0, 0, big), haploid(30, 10, 10, 30)},
      {haploid(big - 5, 5, 3, big - 3), diploid(20, 10, 0, 0, 10, 20)},
      {diploid(big - 900, 900, 0, 0, 3, big - 3), haploid(12, 3, 2, 13), diploid(8, 4, 0, 1, 3, 8)},
  };
  std::vector<Region> regions = {{"1e-400 .. 1e-1000", 400, 1000, 0, 0},
                                 {"1e-1000 .. 1e-10000", 1000, 1e4, 0, 0},
                                 {"below 1e-10000", 1e4, HUGE_VAL, 0, 0}};
  for (const auto &strata : cases) {
    const Oracle o = oracle(strata);
    for (unsigned flags : {0u, unsigned{TESMORA_MIDP}}) {
      const double exact = neg_log10_of(flags ? o.ln_mid_p : o.ln_p);
      tesmora_result r{-7.0, -7.0};
      ASSERT_EQ(tesmora_strata_test(strata.data(), static_cast<int32_t>(strata.size()), flags, workspace(), &r),
                TESMORA_OK)
          << show(strata) << " -log10 p " << exact;
      const double error = std::fabs(r.neg_log10_p - exact) / std::max(1.0, exact);
      EXPECT_LE(error, 1e-12) << show(strata) << " flags " << flags << " -log10 p " << exact << " got "
                              << r.neg_log10_p;
      // p as the single-stratum test writes one that far out.
      if (exact > 330) {
        EXPECT_EQ(r.p, 0.0) << show(strata);
      }
      for (Region &g : regions)
        if (exact >= g.from && exact < g.to) {
          g.worst = std::max(g.worst, error);
          ++g.cases;
        }
    }
  }
  for (const Region &g : regions) {
    EXPECT_GT(g.cases, 0) << g.name;
    std::printf("-log10 p in %s: %d results, worst |error| / max(1, -log10 p) %.3g\n", g.name, g.cases, g.worst);
  }
}

// Across the switch: a family whose p runs from about 1e-380, which the
// windows in units of each mode hold, to about 1e-470, which they do not.
// Where both answer they agree within the contract; where the windows
// refuse, the export gives the tilted sums' bits.
TEST(StrataFarTail, BothSidesOfTheSwitchAgree) {
  int by_windows = 0, by_tilt = 0;
  double worst = 0.0;
  for (int k = 0; k <= 24; ++k) {
    const std::vector<tesmora_stratum> strata = {haploid(90, 10, 10, 90), diploid(300, 150, 50, 60, 140, 300),
                                                 diploid(700 + 5 * k, 150, 50, 50, 150, 800)};
    for (unsigned flags : {0u, unsigned{TESMORA_MIDP}}) {
      int status = -9;
      const double tilted = forced_neg_log10(strata, flags, &status);
      ASSERT_EQ(status, TESMORA_OK) << show(strata);
      tesmora_result r{-7.0, -7.0};
      ASSERT_EQ(tesmora_strata_test(strata.data(), 3, flags, workspace(), &r), TESMORA_OK) << show(strata);
      const double error = std::fabs(r.neg_log10_p - tilted) / std::max(1.0, tilted);
      EXPECT_LE(error, 1e-12) << show(strata) << " " << r.neg_log10_p << " " << tilted;
      if (same_bits(r.neg_log10_p, tilted)) {
        ++by_tilt;
      } else {
        ++by_windows;
        worst = std::max(worst, error);
      }
    }
  }
  EXPECT_GT(by_windows, 4);
  EXPECT_GT(by_tilt, 4);
  std::printf("switch: %d results by the windows, %d by the tilted sums; where both answer, worst %.3g\n", by_windows,
              by_tilt, worst);
}

// One stratum that varies, however far out, is the single-stratum test.
TEST(StrataFarTail, OneVaryingStratumIsTheAlleleTestBitForBit) {
  const std::vector<std::array<int32_t, 6>> markers = {{{1500, 300, 100, 100, 300, 1500}},
                                                       {{100000, 0, 0, 0, 0, 100000}},
                                                       {{0, 2000, 0, 0, 0, 2000}},
                                                       {{1073741823, 0, 0, 0, 0, 1073741823}},
                                                       {{5000, 40000, 5000, 1000, 30000, 19000}}};
  for (const auto &c : markers)
    for (unsigned flags : {0u, unsigned{TESMORA_MIDP}}) {
      tesmora_result single{0, 0}, r{-7.0, -7.0};
      ASSERT_EQ(tesmora_allele_test_ex(c.data(), flags, &single), TESMORA_OK);
      const std::vector<tesmora_stratum> strata = {haploid(4, 0, 6, 0), diploid(c[0], c[1], c[2], c[3], c[4], c[5]),
                                                   diploid(0, 9, 0, 0, 3, 0)};
      ASSERT_EQ(tesmora_strata_test(strata.data(), 3, flags, workspace(), &r), TESMORA_OK) << show(strata);
      EXPECT_GT(single.neg_log10_p, 400.0);
      EXPECT_TRUE(same_bits(r.p, single.p)) << show(strata);
      EXPECT_TRUE(same_bits(r.neg_log10_p, single.neg_log10_p)) << show(strata);
    }
}

// Random sets of 2 to 8 strata (haploid and diploid, 100 to 20,000 people,
// groups of 5 % to 95 %, heterozygote deficits), strong effects mostly in
// one direction: those of p below 1e-400 against the oracle.
TEST(StrataFarTail, RandomFarSetsAgainstTheQuadSum) {
  std::mt19937_64 random(2627);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  double worst = 0;
  int far = 0;
  for (int trial = 0; trial < 40; ++trial) {
    const int count = trial % 4 == 3 ? 6 + trial % 3 : 2 + trial % 3;
    std::vector<tesmora_stratum> strata;
    for (int i = 0; i < count; ++i) {
      const bool hap = u(random) < 0.4;
      const int largest = count > 5 ? 800 : hap && trial % 5 == 0 ? 20000 : 4000;
      const int n = 100 + static_cast<int>(u(random) * largest);
      const double share = trial % 3 == 0 ? 0.05 + 0.9 * u(random) : 0.3 + 0.4 * u(random);
      double f1 = 0.3 + 0.69 * u(random), f2 = f1 * (0.02 + 0.6 * u(random));
      if (u(random) < 0.1) std::swap(f1, f2);
      const int n1 = std::max(1, static_cast<int>(n * share)), n2 = n - n1;
      if (hap) {
        const int a1 = static_cast<int>(std::lround(n1 * f1)), a2 = static_cast<int>(std::lround(n2 * f2));
        strata.push_back(haploid(a1, n1 - a1, a2, n2 - a2));
      } else {
        const double h = u(random) < 0.2 ? 0.003 : 1.0;  // heterozygote deficit now and then
        const auto split = [&](int m, double q, int32_t *c) {
          const double het = 2 * q * (1 - q) * h;
          c[0] = static_cast<int32_t>(std::lround(m * (q * q + (1 - h) * q * (1 - q))));
          c[1] = static_cast<int32_t>(std::lround(m * het));
          c[2] = m - c[0] - c[1];
          if (c[2] < 0) {
            c[1] += c[2];
            c[2] = 0;
          }
        };
        tesmora_stratum st = {{0, 0, 0, 0, 0, 0}, 2};
        split(n1, f1, st.counts);
        split(n2, f2, st.counts + 3);
        strata.push_back(st);
      }
    }
    tesmora_result screen{-7.0, -7.0};
    const int screened =
        tesmora_strata_test(strata.data(), static_cast<int32_t>(strata.size()), 0, workspace(), &screen);
    if (screened == TESMORA_OK && screen.neg_log10_p < 400) continue;
    const Oracle o = oracle(strata);
    ++far;
    for (unsigned flags : {0u, unsigned{TESMORA_MIDP}}) {
      const double want = neg_log10_of(flags ? o.ln_mid_p : o.ln_p);
      tesmora_result r{-7.0, -7.0};
      ASSERT_EQ(tesmora_strata_test(strata.data(), static_cast<int32_t>(strata.size()), flags, workspace(), &r),
                TESMORA_OK)
          << show(strata);
      const double error = std::fabs(r.neg_log10_p - want) / std::max(1.0, want);
      EXPECT_LE(error, 1e-12) << show(strata) << " flags " << flags << " -log10 p " << want;
      worst = std::max(worst, error);
    }
  }
  EXPECT_GT(far, 8);
  std::printf("%d random sets with -log10 p beyond 400: worst |error| / -log10 p %.3g\n", far, worst);
}

// Where the windows refuse nearer 1 (too wide), the tilted sums answer too:
// there the contract is on p itself.  Random sets of 2 to 4 strata, p from
// e^-2 to e^-700, the tilted sums alone against the quad sum.
TEST(StrataFarTail, TiltedSumsNearerOneKeepPRelative) {
  std::mt19937_64 random(77);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  double worst = 0;
  int results = 0;
  for (int trial = 0; trial < 40; ++trial) {
    const int count = 2 + trial % 3;
    std::vector<tesmora_stratum> strata;
    for (int i = 0; i < count; ++i) {
      const int size = 100 + static_cast<int>(u(random) * 1500);
      const double share = 0.2 + 0.6 * u(random), f1 = 0.1 + 0.8 * u(random), f2 = f1 * (0.5 + 0.5 * u(random));
      const int n1 = std::max(1, static_cast<int>(size * share)), n2 = size - n1;
      if (u(random) < 0.4) {
        const int a1 = static_cast<int>(std::lround(n1 * f1)), a2 = static_cast<int>(std::lround(n2 * f2));
        strata.push_back(haploid(a1, n1 - a1, a2, n2 - a2));
        continue;
      }
      const auto split = [](int m, double q, int32_t *c) {
        c[0] = static_cast<int32_t>(std::lround(m * q * q));
        c[1] = std::min(m - c[0], static_cast<int32_t>(std::lround(m * 2 * q * (1 - q))));
        c[2] = m - c[0] - c[1];
      };
      tesmora_stratum st = {{0, 0, 0, 0, 0, 0}, 2};
      split(n1, f1, st.counts);
      split(n2, f2, st.counts + 3);
      strata.push_back(st);
    }
    const Question q = question_of(strata);
    for (unsigned flags : {0u, unsigned{TESMORA_MIDP}}) {
      tesmora::ScaledValue p = {0.0, 0};
      const int status = tesmora::far_tail_p(q.query(), flags, workspace()->cells,
                                             sizeof workspace()->cells / sizeof(double), HUGE_VAL, p);
      if (status == TESMORA_BEYOND_WORKSPACE && q.upper_from <= q.lower_to + 1) continue;  // p is 1
      ASSERT_EQ(status, TESMORA_OK) << show(strata);
      int e;
      const double f = std::frexp(p.mantissa, &e);
      const __float128 ln_got = logq(f) + static_cast<__float128>(p.exponent + e) * logq(2);
      if (ln_got < -700 || ln_got > -2) continue;
      const Oracle o = oracle(strata);
      const double error = std::fabs(static_cast<double>(expq(ln_got - (flags ? o.ln_mid_p : o.ln_p)) - 1));
      EXPECT_LE(error, 1e-12) << show(strata) << " flags " << flags;
      worst = std::max(worst, error);
      ++results;
    }
  }
  EXPECT_GT(results, 30);
  std::printf("tilted sums at p from e^-2 to e^-700: %d results, worst relative error %.3g\n", results, worst);
}

}  // namespace
