// The extended allele test: its statuses, p to the bit the unlimited entry's,
// -log10 p and the mid-p against exact rationals (small samples) and the quad
// oracle (large ones, p far below the doubles), and the largest samples'
// strongly significant markers against bounds that need no oracle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/library_calls.h"
#include "support/marker_corpus.h"
#include "support/oracles.h"
#include "support/quad_oracle.h"
#include "tesmora.h"

namespace {

using tesmora_test::Sextet;
using tesmora_test::show;

constexpr double kContract = 1e-12;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

int call(const Sextet &s, unsigned flags, tesmora_result &out) {
  const int32_t counts[6] = {s.g1AA, s.g1AB, s.g1BB, s.g2AA, s.g2AB, s.g2BB};
  return tesmora_allele_test_ex(counts, flags, &out);
}

tesmora_result result_of(const Sextet &s, unsigned flags) {
  tesmora_result out{-7.0, -7.0};
  EXPECT_EQ(call(s, flags, out), TESMORA_OK) << show(s);
  return out;
}

// The mid-p as an exact rational: every table enumerated, those farther
// than the observed one counted whole, those as far counted half.
mpq_class exact_mid_p(const Sextet &s) {
  const tesmora_test::Margins m = tesmora_test::margins_of(s);
  const int64_t centre = 2 * m.n1 * m.nA, h = std::llabs(2 * m.n * m.x - centre);
  mpz_class farther = 0, as_far = 0, all = 0;
  auto binomial = [](int64_t n, int64_t k) {
    mpz_class r;
    mpz_bin_uiui(r.get_mpz_t(), static_cast<unsigned long>(n), static_cast<unsigned long>(k));
    return r;
  };
  for (int64_t x = 0; x <= m.nAA; ++x)
    for (int64_t y = 0; y <= m.nAB; ++y) {
      const int64_t z = m.n1 - x - y;
      if (z < 0 || z > m.nBB) continue;
      const mpz_class tables = binomial(m.nAA, x) * binomial(m.nAB, y) * binomial(m.nBB, z);
      const int64_t distance = std::llabs(2 * m.n * (2 * x + y) - centre);
      all += tables;
      if (distance > h) farther += tables;
      if (distance == h) as_far += tables;
    }
  mpq_class mid(2 * farther + as_far, 2 * all);
  mid.canonicalize();
  return mid;
}

// p within the contract where it is at least 1e-300, -log10 p everywhere.
void expect_within_contract(const Sextet &s, const tesmora_result &got,
                            const tesmora_test::QuadP &exact, const char *what) {
  if (!exact.below(1e-300)) {
    EXPECT_LE(tesmora_test::relative_error(got.p, exact), kContract) << what << " p " << show(s) << " " << got.p;
  }
  EXPECT_LE(tesmora_test::log10_error(got.neg_log10_p, exact), kContract)
      << what << " -log10 " << show(s) << " " << got.neg_log10_p << " for " << -exact.log10_p();
}

TEST(ExtendedEntry, StatusesLeaveTheResultUntouched) {
  const int32_t fine[6] = {10, 20, 30, 30, 20, 10};
  const struct {
    const int32_t *counts;
    unsigned flags;
    bool null_out;
    int status;
  } cases[] = {
      {nullptr, 0, false, TESMORA_BAD_ARGUMENT},
      {fine, 0, true, TESMORA_BAD_ARGUMENT},
      {fine, 2u, false, TESMORA_BAD_ARGUMENT},
      {fine, TESMORA_MIDP | 0x80000000u, false, TESMORA_BAD_ARGUMENT},
  };
  for (const auto &c : cases) {
    tesmora_result out{-7.0, -7.0};
    EXPECT_EQ(tesmora_allele_test_ex(c.counts, c.flags, c.null_out ? nullptr : &out), c.status);
    EXPECT_EQ(out.p, -7.0);
    EXPECT_EQ(out.neg_log10_p, -7.0);
  }
  const struct {
    Sextet s;
    int status;
  } counts[] = {
      {{-1, 0, 0, 0, 0, 5}, TESMORA_NEGATIVE_COUNT},
      {{INT32_MAX, 0, 0, 0, 0, INT32_MIN}, TESMORA_NEGATIVE_COUNT},
      {{INT32_MAX, 0, 0, 0, 0, 1}, TESMORA_SAMPLE_TOO_LARGE},
      {{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}, TESMORA_SAMPLE_TOO_LARGE},
  };
  for (const auto &c : counts)
    for (const unsigned flags : {0u, TESMORA_MIDP}) {
      tesmora_result out{-7.0, -7.0};
      EXPECT_EQ(call(c.s, flags, out), c.status) << show(c.s);
      EXPECT_EQ(out.p, -7.0);
    }
}

// Markers with a single table, or with nothing less extreme: p = 1 and
// -log10 p = +0; the mid-p from its definition.
TEST(ExtendedEntry, DegenerateMarkers) {
  const struct {
    Sextet s;
    double mid_p;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0}, 0.5},                  // one empty table
      {{0, 0, 7, 0, 0, 9}, 0.5},                  // no allele A
      {{0, 0, 0, 3, 4, 5}, 0.5},                  // group 1 empty
      {{1, 0, 0, 0, 0, 1}, 0.5},                  // two tables, both as extreme
      {{1, 0, 1, 1, 0, 1}, 1.0 - (4.0 / 6) / 2},  // X = E: P(X' = E) = 4/6
  };
  for (const auto &c : cases) {
    const tesmora_result p = result_of(c.s, 0), mid = result_of(c.s, TESMORA_MIDP);
    EXPECT_TRUE(same_bits(p.p, 1.0)) << show(c.s);
    EXPECT_TRUE(same_bits(p.neg_log10_p, 0.0)) << show(c.s);
    EXPECT_NEAR(mid.p, c.mid_p, 1e-15) << show(c.s);
    EXPECT_NEAR(mid.neg_log10_p, -std::log10(c.mid_p), 1e-15) << show(c.s);
  }
}

std::vector<Sextet> large_markers() {
  std::vector<Sextet> markers;
  for (const auto &corpus : tesmora_test::large_sample_corpora(6))
    markers.insert(markers.end(), corpus.markers.begin(), corpus.markers.end());
  // Far below the doubles, by half of group 1's BB made AA.
  for (Sextet s : tesmora_test::make_corpus(tesmora_test::CorpusSettings{200000}, 6, 41)) {
    s.g1AA += s.g1BB / 2;
    s.g1BB -= s.g1BB / 2;
    markers.push_back(s);
  }
  return markers;
}

TEST(ExtendedEntry, PIsTheUnlimitedEntrysBits) {
  std::vector<Sextet> markers = large_markers();
  for (const auto &corpus : tesmora_test::accuracy_corpora())
    markers.insert(markers.end(), corpus.markers.begin(), corpus.markers.end());
  for (const Sextet &s : markers) {
    const double p = tesmora_test::unlimited_p_value(s);
    EXPECT_TRUE(same_bits(result_of(s, 0).p, p)) << show(s);
  }
}

TEST(ExtendedEntry, SmallSamplesAgainstExactRationals) {
  for (const int n : {12, 56, 57, 120, 300}) {
    tesmora_test::CorpusSettings c{n};
    c.effect_share = 0.5;
    c.effect_size = 0.4;
    c.min_maf = 0.05;
    for (const Sextet &s : tesmora_test::make_corpus(c, 40, 300 + static_cast<uint64_t>(n))) {
      const mpq_class p = tesmora_test::exact_tail_rational(s), mid = exact_mid_p(s);
      const tesmora_result got = result_of(s, 0), got_mid = result_of(s, TESMORA_MIDP);
      EXPECT_LE(tesmora_test::relative_error(tesmora_test::exact_value(got.p), p), kContract) << show(s);
      EXPECT_LE(tesmora_test::relative_error(tesmora_test::exact_value(got_mid.p), mid), kContract)
          << show(s) << " mid-p " << got_mid.p;
      EXPECT_NEAR(got.neg_log10_p, -std::log10(p.get_d()), kContract * std::fmax(1.0, -std::log10(p.get_d())))
          << show(s);
      EXPECT_NEAR(got_mid.neg_log10_p, -std::log10(mid.get_d()),
                  kContract * std::fmax(1.0, -std::log10(mid.get_d())))
          << show(s);
    }
  }
}

TEST(ExtendedEntry, LargeSamplesAgainstTheQuadOracle) {
  size_t far = 0;
  for (const Sextet &s : large_markers()) {
    const tesmora_test::QuadP p = tesmora_test::quad_p(s), mid = tesmora_test::quad_mid_p(s);
    far += p.below(1e-308);
    expect_within_contract(s, result_of(s, 0), p, "p");
    expect_within_contract(s, result_of(s, TESMORA_MIDP), mid, "mid-p");
  }
  EXPECT_GE(far, 6u);  // the far markers lie below the doubles
}

// Strongly significant markers of 10 million to 2^31 - 1 individuals.  The
// quad oracle reaches the smaller; for all, -log10 p lies between Hoeffding's
// bound for sampling without replacement (each individual carries 0, 1 or 2
// copies of A, so P(|X' - E| >= t) <= 2 exp(-2 t^2 / (4 n)) for either
// group's n) and -log10 of the observed table's own probability.
const Sextet kHugeSignificant[] = {
    {9, 5124117, 15, 124710, 6, 4368476},
    {81165345, 633132092, 193805937, 891257606, 162704931, 319},
    {31251416, 132856827, 13023407, 44408206, 20357758, 3355177},
    {114954117, 4, 850957422, 88912217, 1086765523, 436},
    {1000000, 3000000, 2000000, 2000000, 3000000, 1000000},
    {400000000, 200000000, 400000000, 380000000, 200000000, 420000000},
    {10, 1017528121, 32766, 84017152, 110, 35},  // rows rising by 2^120 and more each
};

double neg_log10_of_table(const Sextet &s) {
  const tesmora_test::Margins m = tesmora_test::counts_of(s);
  auto lf = [](int64_t k) { return std::lgamma(static_cast<long double>(k) + 1); };
  const long double ln = lf(m.nAA) + lf(m.nAB) + lf(m.nBB) + lf(m.n1) + lf(m.n2) - lf(m.n) - lf(s.g1AA) -
                         lf(s.g1AB) - lf(s.g1BB) - lf(s.g2AA) - lf(s.g2AB) - lf(s.g2BB);
  return static_cast<double>(-ln / std::log(10.0L));
}

double hoeffding_neg_log10(const Sextet &s) {
  const tesmora_test::Margins m = tesmora_test::counts_of(s);
  const double expected = static_cast<double>(m.n1) * static_cast<double>(m.nA) / static_cast<double>(m.n);
  const double t = std::fabs(static_cast<double>(m.x) - expected);
  const double smaller = static_cast<double>(std::min(m.n1, m.n2));
  return (2 * t * t / (4 * smaller) - std::log(2.0)) / std::log(10.0);
}

TEST(ExtendedEntry, HugeSamplesStronglySignificant) {
  for (const Sextet &s : kHugeSignificant) {
    const tesmora_result got = result_of(s, 0), mid = result_of(s, TESMORA_MIDP);
    EXPECT_LE(got.p, 1e-300) << show(s);
    EXPECT_TRUE(same_bits(got.p, tesmora_test::unlimited_p_value(s))) << show(s);
    const double lower = hoeffding_neg_log10(s), upper = neg_log10_of_table(s);
    EXPECT_GT(lower, 300) << show(s);  // the fixture is as significant as meant
    EXPECT_GE(got.neg_log10_p, lower) << show(s);
    EXPECT_LE(got.neg_log10_p, upper * (1 + 1e-12)) << show(s);
    // Half the observed line at most: the mid-p lies in [p / 2, p].
    EXPECT_GE(mid.neg_log10_p, got.neg_log10_p) << show(s);
    EXPECT_LE(mid.neg_log10_p, got.neg_log10_p + std::log10(2.0) * (1 + 1e-12)) << show(s);
  }
  // Within the oracle's reach.
  const Sextet s = kHugeSignificant[0];
  expect_within_contract(s, result_of(s, 0), tesmora_test::quad_p(s), "p");
}

// Effects that grow step by step, at 10^7 and 2^31 - 1 individuals: -log10 p
// grows with them, from near 0 to far below the doubles.
TEST(ExtendedEntry, MonotoneEffectLadders) {
  for (const int32_t quarter : {2500000, 536870911}) {
    double previous = -1.0, previous_mid = -1.0;
    for (int step = 0; step <= 12; ++step) {
      // Group 1's AA and BB drift apart by a growing share of the quarter.
      const int32_t moved = static_cast<int32_t>(static_cast<double>(quarter) * (step * step) / 400.0);
      const Sextet s{quarter / 2 + moved, quarter, quarter / 2 - moved, quarter / 2, quarter, quarter / 2};
      const tesmora_result got = result_of(s, 0), mid = result_of(s, TESMORA_MIDP);
      EXPECT_GT(got.neg_log10_p, previous) << show(s);
      EXPECT_GT(mid.neg_log10_p, previous_mid) << show(s);
      EXPECT_GE(mid.neg_log10_p, got.neg_log10_p) << show(s);
      previous = got.neg_log10_p, previous_mid = mid.neg_log10_p;
    }
    EXPECT_GT(previous, 1e4) << "the ladder's last step lies far below the doubles";
  }
}

}  // namespace

namespace {

// The build in use is the one this processor supports, named as the scan's
// --version prints it, and the same at every call.
TEST(InstructionSet, NamesTheBuildThisProcessorTakes) {
#if defined(TESMORA_PORTABLE_ONLY)
  const char *expected = "portable";
#elif defined(__x86_64__) || defined(__i386__)
  const char *expected = __builtin_cpu_supports("avx2") ? "avx2" : "generic";
#else
  const char *expected = "generic";
#endif
  const char *name = tesmora_instruction_set();
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, expected);
  EXPECT_EQ(tesmora_instruction_set(), name);
}

}  // namespace
