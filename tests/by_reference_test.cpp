// The by-reference entry against the direct call.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "support/case_table.h"
#include "support/stderr_capture.h"
#include "tesmora.h"

namespace {

using tesmora_test::Sextet;

// Calls both entries on the same counts and compares results bit for bit. The counts go through a
// copy, so the direct call still sees the originals if the by-reference entry changes its
// arguments.
void expect_same_bits(const Sextet &s) {
  const int32_t before[6] = {s.g1AA, s.g1AB, s.g1BB, s.g2AA, s.g2AB, s.g2BB};
  int32_t counts[6];
  std::memcpy(counts, before, sizeof counts);
  // No p-value equals 12345, so an entry that stores nothing fails the comparison below.
  double by_reference = 12345.0;
  newtesmora(&counts[0], &counts[1], &counts[2], &counts[3], &counts[4], &counts[5],
             &by_reference);
  const double direct = approximatePearsonAllelicExactTestOnGenotypicData(
      before[0], before[1], before[2], before[3], before[4], before[5]);
  // Comparing bytes is stricter than ==: 0.0 and -0.0 would differ, while two NaNs with the same
  // bits would match.
  EXPECT_EQ(std::memcmp(&by_reference, &direct, sizeof direct), 0)
      << by_reference << " vs " << direct;
  EXPECT_EQ(std::memcmp(counts, before, sizeof counts), 0);
}

TEST(ByReference, SameBitsAsTheDirectCallOnTheCaseTable) {
  tesmora_test::StderrCapture quiet;
  for (const auto &c : tesmora_test::load_cases(TESMORA_CASE_TABLE)) {
    SCOPED_TRACE(c.name);
    expect_same_bits(c.counts);
  }
}

TEST(ByReference, SameBitsOnRandomCounts) {
  std::mt19937 rng(5);
  // Six counts of at most 400 sum to at most 2,400, far below the limit of 49,999, so no draw is
  // refused for its size.
  std::uniform_int_distribution<int32_t> count(0, 400);
  for (int i = 0; i < 500; ++i)
    expect_same_bits({count(rng), count(rng), count(rng), count(rng), count(rng), count(rng)});
}

// Exactly one double is written: its neighbours stay untouched.
TEST(ByReference, WritesOnlyTheResult) {
  const int32_t counts[6] = {3, 1, 0, 0, 1, 3};
  double out[3] = {-7.0, -7.0, -7.0};
  newtesmora(&counts[0], &counts[1], &counts[2], &counts[3], &counts[4], &counts[5],
             &out[1]);
  EXPECT_EQ(out[0], -7.0);
  EXPECT_NEAR(out[1], 2.0 / 35.0, 1e-13);
  EXPECT_EQ(out[2], -7.0);
}

}  // namespace
