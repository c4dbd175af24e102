#include "output/allele_columns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace tesmora_scan {
namespace {

// Genotype counts with the F_A, F_U and OR that plink1.9
// --keep-allele-order --assoc printed for them (to its four digits), including
// its NA and 0 for the zero cells of the allele table.
TEST(AlleleColumns, MatchPlinkAssocIncludingZeroCells) {
  struct Case {
    int32_t counts[6];
    const char *columns;
  };
  const Case cases[] = {
      {{0, 1, 2, 1, 2, 0}, "\t0.166667\t0.666667\t0.1"},  // plink: 0.1667 0.6667 0.1
      {{2, 1, 0, 0, 0, 3}, "\t0.833333\t0\tNA"},          // no control A1: 0.8333 0 NA
      {{0, 0, 2, 0, 1, 1}, "\t0\t0.25\t0"},               // no case A1: 0 0.25 0
      {{0, 1, 1, 0, 0, 2}, "\t0.25\t0\tNA"},              // 0 x 0 over 0: NA
      {{0, 0, 0, 0, 1, 1}, "\tNA\t0.25\tNA"},             // every case missing: NA 0.25 NA
      {{1, 1, 0, 0, 1, 1}, "\t0.75\t0.25\t9"},            // 0.75 0.25 9
  };
  for (const Case &c : cases) {
    std::string out;
    append_allele_columns(out, c.counts);
    EXPECT_EQ(out, c.columns);
  }
}

TEST(AlleleColumns, MinorAlleleFrequencyOverBothGroups) {
  const int32_t common_a2[6] = {0, 1, 4, 0, 2, 3};  // 3 A1 of 20 alleles
  const int32_t common_a1[6] = {4, 1, 0, 3, 2, 0};
  const int32_t none_called[6] = {0, 0, 0, 0, 0, 0};
  EXPECT_DOUBLE_EQ(minor_allele_frequency(common_a2), 0.15);
  EXPECT_DOUBLE_EQ(minor_allele_frequency(common_a1), 0.15);
  EXPECT_TRUE(std::isnan(minor_allele_frequency(none_called)));
}

}  // namespace
}  // namespace tesmora_scan
