// The packages' stratified markers without R or Python: rows grouped by
// marker whatever their order, each marker's result the library's direct
// call on its strata on any number of threads (each thread with its own
// workspace; ThreadSanitizer in the sanitizer builds watches them), and the
// check of heterozygotes in haploid strata.
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "strata_markers.h"

namespace {

using tesmora_rows::kColumns;

struct Table {
  std::vector<int32_t> counts, ploidy, marker;
  int64_t rows() const { return static_cast<int64_t>(marker.size()); }
};

// 300 markers of 1 to 5 strata of up to 400 people, a third haploid, the
// rows shuffled so that each marker's rows are scattered.
Table random_table(int markers, unsigned seed) {
  std::mt19937 rng(seed);
  Table t;
  for (int m = 0; m < markers; ++m) {
    const int strata = 1 + static_cast<int>(rng() % 5);
    for (int s = 0; s < strata; ++s) {
      const bool haploid = rng() % 3 == 0;
      for (int c = 0; c < kColumns; ++c)
        t.counts.push_back(haploid && (c == 1 || c == 4) ? 0 : static_cast<int32_t>(rng() % 80));
      t.ploidy.push_back(haploid ? 1 : 2);
      t.marker.push_back(m);
    }
  }
  std::vector<int64_t> order(t.marker.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int64_t>(i);
  std::shuffle(order.begin(), order.end(), rng);
  Table shuffled;
  for (int64_t r : order) {
    shuffled.counts.insert(shuffled.counts.end(), t.counts.begin() + r * kColumns,
                           t.counts.begin() + (r + 1) * kColumns);
    shuffled.ploidy.push_back(t.ploidy[static_cast<size_t>(r)]);
    shuffled.marker.push_back(t.marker[static_cast<size_t>(r)]);
  }
  return shuffled;
}

// The library's answer for marker m, its strata in row order.
double direct(const Table &t, int32_t m, unsigned flags) {
  std::vector<tesmora_stratum> strata;
  for (int64_t r = 0; r < t.rows(); ++r) {
    if (t.marker[static_cast<size_t>(r)] != m) continue;
    tesmora_stratum s;
    memcpy(s.counts, &t.counts[static_cast<size_t>(r * kColumns)], sizeof s.counts);
    s.ploidy = t.ploidy[static_cast<size_t>(r)];
    strata.push_back(s);
  }
  static tesmora_strata_workspace workspace;
  tesmora_result result;
  EXPECT_EQ(tesmora_strata_test(strata.data(), static_cast<int32_t>(strata.size()), flags,
                                &workspace, &result),
            TESMORA_OK);
  return result.p;
}

uint64_t bits(double v) {
  uint64_t b;
  memcpy(&b, &v, sizeof b);
  return b;
}

TEST(StrataMarkers, EachMarkerIsTheDirectCallOnAnyNumberOfThreads) {
  const int markers = 300;
  const Table t = random_table(markers, 20270102);
  for (unsigned flags : {0u, static_cast<unsigned>(TESMORA_MIDP)}) {
    std::vector<uint64_t> expected;
    for (int32_t m = 0; m < markers; ++m) expected.push_back(bits(direct(t, m, flags)));
    for (int64_t threads : {1, 3, 8}) {
      tesmora_rows::StrataPlan plan;
      ASSERT_TRUE(plan.make(t.marker.data(), t.rows(), markers, threads));
      EXPECT_LE(plan.most_strata(), 5);
      std::vector<double> p(markers, -9.0);
      tesmora_rows::Chunks<tesmora_rows::StrataMarkers> job(
          markers, plan.body(t.counts.data(), t.ploidy.data(), false, flags, false, p.data()),
          tesmora_rows::kStrataChunk);
      job.start(threads);
      while (job.step()) {}
      job.join();
      for (int32_t m = 0; m < markers; ++m)
        ASSERT_EQ(bits(p[static_cast<size_t>(m)]), expected[static_cast<size_t>(m)])
            << "marker " << m << ", " << threads << " threads";
    }
  }
}

TEST(StrataMarkers, MissingCountsAndRefusalsAreToldApart) {
  // Marker 0: a missing count; 1: a stratum beyond 2^31 - 1 people; 2: more
  // strata that vary than the library holds; 3: no strata at all (p 1).
  Table t;
  const int32_t rows[][kColumns] = {{2, 0, 1, 0, tesmora_rows::MISSING, 3},
                                    {INT32_MAX, 0, 0, 0, 0, 1},
                                    {1, 0, 1, 1, 0, 1}};
  for (int r = 0; r < 2; ++r) {
    t.counts.insert(t.counts.end(), rows[r], rows[r] + kColumns);
    t.marker.push_back(r);
  }
  for (int s = 0; s <= TESMORA_STRATA_MAX; ++s) {
    t.counts.insert(t.counts.end(), rows[2], rows[2] + kColumns);
    t.marker.push_back(2);
  }
  const int32_t two = 2;
  tesmora_rows::StrataPlan plan;
  ASSERT_TRUE(plan.make(t.marker.data(), t.rows(), 4, 1));
  EXPECT_EQ(plan.most_strata(), TESMORA_STRATA_MAX + 1);
  std::vector<double> p(4, -9.0);
  const tesmora_rows::StrataMarkers body =
      plan.body(t.counts.data(), &two, true, 0u, false, p.data());
  body(0, 4, 0);
  EXPECT_TRUE(isnan(p[0]));
  EXPECT_EQ(p[1], tesmora_rows::kStratumTooLarge);
  EXPECT_EQ(p[2], tesmora_rows::kBeyondWorkspace);
  EXPECT_EQ(p[3], 1.0);
  tesmora_rows::StrataRefusals refused;
  refused.tally(p.data(), 4);
  EXPECT_EQ(refused.too_large, 1);
  EXPECT_EQ(refused.first_too_large, 1);
  EXPECT_EQ(refused.beyond, 1);
  EXPECT_EQ(refused.first_beyond, 2);
  EXPECT_EQ(refused.unexpected, 0);
  EXPECT_TRUE(isnan(p[1]) && isnan(p[2]));
  EXPECT_EQ(p[3], 1.0);
}

TEST(StrataMarkers, HeterozygotesInAHaploidStratumAreFound) {
  const int32_t counts[] = {3, 1, 2, 1, 0, 4,   // diploid: heterozygotes are fine
                            3, 0, 2, 1, 0, 4,   // haploid, none
                            3, 0, 2, 1, 2, 4};  // haploid, two in group 2
  const int32_t ploidy[] = {2, 1, 1};
  int column = 0;
  EXPECT_EQ(tesmora_rows::first_haploid_heterozygote(counts, ploidy, false, 3, &column), 2);
  EXPECT_EQ(column, 4);
  EXPECT_EQ(tesmora_rows::first_haploid_heterozygote(counts, ploidy, false, 2, &column), 2);
  const int32_t haploid = 1;
  EXPECT_EQ(tesmora_rows::first_haploid_heterozygote(counts, &haploid, true, 3, &column), 0);
  EXPECT_EQ(column, 1);
  const int32_t missing[] = {3, tesmora_rows::MISSING, 2, 1, 0, 4};
  EXPECT_EQ(tesmora_rows::first_haploid_heterozygote(missing, &haploid, true, 1, &column), 1);
}

}  // namespace
