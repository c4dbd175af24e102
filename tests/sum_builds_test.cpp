// The larger samples' sum has two builds, portable and AVX2, chosen by the
// processor.  Hosts see only the one their processor takes, so the other's
// results are checked here against it, bit for bit: every accuracy figure
// measured on one machine then holds on the other.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "large_sample_sum.h"
#include "small_sample_sum.h"
#include "support/central_range.h"
#include "support/marker_corpus.h"

namespace {

// The library's margins of a marker with its exact bounds; false where the
// larger samples' sum would not be called.
bool summed_by_large_sample_p(const tesmora_test::Sextet &s, tesmora::Margins &m) {
  const tesmora_test::Margins t = tesmora_test::margins_of(s);
  if (t.n < tesmora::kSmallSampleLimit || t.n > 49999 || t.empty()) return false;
  m = tesmora::Margins{t.n1, t.n2, t.n, t.nAA, t.nAB, t.nBB, t.lo, t.hi};
  return !tesmora::rows_of_band(m, m.lo + 1, m.hi - 1).empty();
}

#if TESMORA_AVX2_SUM
TEST(SumBuilds, Avx2BuildGivesThePortableBuildsBits) {
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "this processor lacks AVX2";
  std::vector<tesmora_test::Sextet> markers = tesmora_test::misplaced_bound_corpus(300, 2026);
  for (const auto &corpus : tesmora_test::accuracy_corpora())
    markers.insert(markers.end(), corpus.markers.begin(), corpus.markers.end());
  size_t compared = 0;
  for (const auto &s : markers) {
    tesmora::Margins m;
    if (!summed_by_large_sample_p(s, m)) continue;
    const double portable = tesmora::large_sample_p(m), avx2 = tesmora::large_sample_p_avx2(m);
    EXPECT_EQ(std::memcmp(&portable, &avx2, sizeof portable), 0)
        << tesmora_test::show(s) << ": portable " << portable << ", AVX2 " << avx2;
    ++compared;
  }
  // The corpora reach N = 49,999 in all their variety: most markers count.
  EXPECT_GT(compared, markers.size() / 2);
}
#endif

}  // namespace
