// The row tails' factors have two builds, portable and AVX2, chosen by the
// processor.  Hosts see only the one their processor takes, so the portable
// build's results are checked here against the module's, bit for bit: every
// accuracy figure measured on one machine then holds on the other.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "row_tail_sum.h"
#include "small_sample_sum.h"
#include "support/central_range.h"
#include "support/marker_corpus.h"

namespace {

// The library's margins of a marker with its exact bounds; false where the
// row tails would not be called.
bool summed_by_row_tails(const tesmora_test::Sextet &s, tesmora::Margins &m) {
  const tesmora_test::Margins t = tesmora_test::margins_of(s);
  if (t.n < tesmora::kSmallSampleLimit || t.empty()) return false;
  m = tesmora::Margins{t.n1, t.n2, t.n, t.nAA, t.nAB, t.nBB, t.lo, t.hi};
  return !tesmora::rows_of_band(m, m.lo + 1, m.hi - 1).empty();
}

TEST(SumBuilds, PortableBuildGivesTheModulesBits) {
  if (!tesmora::row_tail_p_has_avx2_build()) GTEST_SKIP() << "this processor takes the portable build";
  std::vector<tesmora_test::Sextet> markers = tesmora_test::misplaced_bound_corpus(300, 2026);
  for (const auto &corpus : tesmora_test::accuracy_corpora())
    markers.insert(markers.end(), corpus.markers.begin(), corpus.markers.end());
  for (const auto &corpus : tesmora_test::large_sample_corpora(12))
    markers.insert(markers.end(), corpus.markers.begin(), corpus.markers.end());
  size_t compared = 0, large = 0;
  for (const auto &s : markers) {
    large += tesmora_test::margins_of(s).n >= tesmora::kSmallSampleLimit;
    tesmora::Margins m;
    if (!summed_by_row_tails(s, m)) continue;
    const double portable = tesmora::row_tail_p_portable(m), chosen = tesmora::row_tail_p(m);
    EXPECT_EQ(std::memcmp(&portable, &chosen, sizeof portable), 0)
        << tesmora_test::show(s) << ": portable " << portable << ", AVX2 " << chosen;
    // The mid-p's walks, which carry the tails' edges beside them: their
    // tails are the p-value's to the bit, and both builds agree on all.
    const tesmora::TailsAndEdges with = tesmora::row_tails_and_edges(m),
                                 with_portable = tesmora::row_tails_and_edges_portable(m);
    const double tails = tesmora::p_of_tails(with.tails);
    EXPECT_EQ(std::memcmp(&tails, &chosen, sizeof tails), 0) << tesmora_test::show(s);
    const tesmora::ScaledValue a[] = {with.tails.lower, with.tails.upper, with.lower_edge, with.upper_edge};
    const tesmora::ScaledValue b[] = {with_portable.tails.lower, with_portable.tails.upper,
                                      with_portable.lower_edge, with_portable.upper_edge};
    for (int i = 0; i < 4; ++i)
      EXPECT_TRUE(std::memcmp(&a[i].mantissa, &b[i].mantissa, sizeof(double)) == 0 && a[i].exponent == b[i].exponent)
          << tesmora_test::show(s) << " sum " << i;
    ++compared;
  }
  // The sets reach N = 1,000,000 in all their variety: nearly every marker
  // beyond the small samples counts, and they are many.
  EXPECT_GT(compared, large * 9 / 10);
  EXPECT_GT(large, markers.size() / 3);
}

// The mid-p of samples under 1,024 people walks both tails at once, one in
// each lane of a register: with no line tying, its result is the p-value's
// to the bit (every lane's operation is the one-tail walk's), and each tying
// edge is the line's mass that the walk carries.
TEST(SumBuilds, SmallSampleMidPWalksGiveThePValuesTails) {
  std::vector<tesmora_test::Sextet> markers;
  for (const auto &corpus : tesmora_test::accuracy_corpora())
    markers.insert(markers.end(), corpus.markers.begin(), corpus.markers.end());
  for (int n : {60, 200, 500, 1000, 1023}) {
    tesmora_test::CorpusSettings settings{n};
    for (double inbreeding : {0.0, 0.95, -0.5}) {
      settings.inbreeding = inbreeding;
      const auto part = tesmora_test::make_corpus(settings, 300, static_cast<uint64_t>(n) + 7);
      markers.insert(markers.end(), part.begin(), part.end());
    }
  }
  size_t compared = 0;
  for (const auto &s : markers) {
    const tesmora_test::Margins t = tesmora_test::margins_of(s);
    if (t.n < tesmora::kExactSampleLimit || t.n >= tesmora::kSmallSampleLimit || t.empty()) continue;
    const tesmora::Margins m{t.n1, t.n2, t.n, t.nAA, t.nAB, t.nBB, t.lo, t.hi};
    if (tesmora::rows_of_band(m, m.lo + 1, m.hi - 1).empty()) continue;
    const double p = tesmora::small_sample_p(m), untied = tesmora::small_sample_mid_p(m, false, false);
    EXPECT_EQ(std::memcmp(&p, &untied, sizeof p), 0) << tesmora_test::show(s) << ": p " << p << ", " << untied;
    const double lower = tesmora::small_sample_line(m, m.lo), upper = tesmora::small_sample_line(m, m.hi);
    const double cases[][3] = {{1, 0, p - 0.5 * lower}, {0, 1, p - 0.5 * upper}, {1, 1, p - 0.5 * (lower + upper)}};
    for (const auto &c : cases) {
      const double mid = tesmora::small_sample_mid_p(m, c[0] != 0, c[1] != 0);
      EXPECT_NEAR(mid, c[2], 1e-14 * p) << tesmora_test::show(s) << " ties " << c[0] << c[1];
    }
    ++compared;
  }
  EXPECT_GT(compared, markers.size() / 4);
}

}  // namespace
