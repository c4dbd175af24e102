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

}  // namespace
