// The entry without a size limit: its sentinels, its silence, its agreement
// to the bit with the classic entry wherever that one computes, and the same
// bits for the four ways of writing one marker.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "support/case_table.h"
#include "support/library_calls.h"
#include "support/marker_corpus.h"
#include "support/quad_oracle.h"
#include "support/stderr_capture.h"
#include "tesmora.h"

namespace {

using tesmora_test::Sextet;
using tesmora_test::show;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every marker of the accuracy sets, the misplaced-bound set and the shared
// case table: N from 0 to 49,999.
std::vector<Sextet> markers_within_the_table() {
  std::vector<Sextet> markers = tesmora_test::misplaced_bound_corpus(300, 2026);
  for (const auto &corpus : tesmora_test::accuracy_corpora())
    markers.insert(markers.end(), corpus.markers.begin(), corpus.markers.end());
  for (const auto &c : tesmora_test::load_cases(TESMORA_CASE_TABLE)) {
    const auto m = tesmora_test::counts_of(c.counts);
    if (m.n <= 49999) markers.push_back(c.counts);
  }
  return markers;
}

TEST(UnlimitedEntry, SentinelsAndNoOutput) {
  tesmora_test::StderrCapture capture;
  const struct {
    Sextet s;
    double expected;
  } cases[] = {
      {{-1, 0, 0, 0, 0, 5}, -1.0},
      {{3, 1, 0, 0, 1, INT32_MIN}, -1.0},
      {{INT32_MAX, 0, 0, 0, 0, 1}, -1.0},                     // N = 2^31
      {{INT32_MAX, 0, 0, 0, 0, INT32_MAX}, -1.0},
      {{INT32_MAX, INT32_MAX, INT32_MAX, 0, 0, 0}, -1.0},     // -1 even with nothing less extreme
      {{0, 0, 0, 0, 0, 0}, 1.0},
      {{0, 0, 60000, 0, 0, 60000}, 1.0},                      // no allele A
      {{0, 0, 0, 300000, 400000, 300000}, 1.0},               // empty group 1
      {{100000, 200000, 100000, 100000, 200000, 100000}, 1.0},  // X = E
      {{1, 0, 0, 0, 0, 1}, 1.0},                              // nothing in the central range
      {{12501, 0, 12500, 12500, 0, 12501}, 1.0},              // the same beyond the classic table
  };
  for (const auto &c : cases)
    EXPECT_TRUE(same_bits(tesmora_test::unlimited_p_value(c.s), c.expected)) << show(c.s);
  EXPECT_EQ(capture.text(), "");
}

// Where the classic entry refuses for size, this one computes.
TEST(UnlimitedEntry, ComputesBeyondTheTable) {
  const Sextet s{10, 0, 0, 0, 0, 49990};  // N = 50,000: 1 / C(50000, 10)
  tesmora_test::StderrCapture quiet;
  const double p = tesmora_test::unlimited_p_value(s);
  EXPECT_EQ(quiet.text(), "");
  EXPECT_LE(tesmora_test::relative_error(p, tesmora_test::quad_p(s)), 1e-12) << p;
  tesmora_test::StderrCapture refusal;
  EXPECT_EQ(tesmora_test::p_value(s), -1.0);
  EXPECT_EQ(refusal.text(),
            tesmora_test::refusal_message("approximatePearsonAllelicExactTestOnGenotypicData", 50000));

  // A central range that holds no table: the classic entry still refuses
  // the size (its table is requested once the range is known not empty).
  const Sextet no_central_table{12501, 0, 12500, 12500, 0, 12501};
  tesmora_test::StderrCapture empty_range;
  EXPECT_EQ(tesmora_test::p_value(no_central_table), -1.0);
  EXPECT_EQ(empty_range.text(),
            tesmora_test::refusal_message("approximatePearsonAllelicExactTestOnGenotypicData", 50002));

  // The largest sample that both entries compute, in one orientation each.
  const Sextet largest{7500, 10000, 7500, 7000, 10500, 7499};
  EXPECT_TRUE(same_bits(tesmora_test::unlimited_p_value(largest), tesmora_test::p_value(largest)));
}

TEST(UnlimitedEntry, SameBitsAsTheClassicEntryWithinItsTable) {
  tesmora_test::StderrCapture capture;
  size_t compared = 0;
  for (const Sextet &s : markers_within_the_table()) {
    const double classic = tesmora_test::p_value(s), unlimited = tesmora_test::unlimited_p_value(s);
    EXPECT_TRUE(same_bits(classic, unlimited)) << show(s) << ": " << classic << " and " << unlimited;
    ++compared;
  }
  EXPECT_GT(compared, 1000u);
  EXPECT_EQ(capture.text(), "");
}

// Alleles exchanged, groups exchanged, both: the same tables, the same bits.
void expect_orientations_agree(const Sextet &s) {
  const Sextet alleles{s.g1BB, s.g1AB, s.g1AA, s.g2BB, s.g2AB, s.g2AA};
  const Sextet groups{s.g2AA, s.g2AB, s.g2BB, s.g1AA, s.g1AB, s.g1BB};
  const Sextet both{s.g2BB, s.g2AB, s.g2AA, s.g1BB, s.g1AB, s.g1AA};
  const double p = tesmora_test::unlimited_p_value(s);
  for (const Sextet &o : {alleles, groups, both}) {
    const double q = tesmora_test::unlimited_p_value(o);
    EXPECT_TRUE(same_bits(p, q)) << show(s) << " gives " << p << ", " << show(o) << " gives " << q;
  }
}

TEST(UnlimitedEntry, FourOrientationsGiveTheSameBits) {
  for (const Sextet &s : markers_within_the_table()) expect_orientations_agree(s);
  for (const auto &corpus : tesmora_test::large_sample_corpora(12))
    for (const Sextet &s : corpus.markers) expect_orientations_agree(s);
}

}  // namespace
