#include "output/stat_columns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "output/chromosome_names.h"
#include "output/inflation.h"

namespace tesmora_scan {
namespace {

// P as written: 17 digits down to the smallest normal double, below it from
// -log10 p with the digits -log10 p carries, rounding across a decade.
TEST(StatColumns, PTextNeverZero) {
  struct Case {
    double p, neg_log10_p;
    const char *text;
  };
  const Case cases[] = {
      {0.5, std::log10(2.0), "0.5"},
      {1.0, 0.0, "1"},
      {1e-300, 300.0, "1e-300"},
      {0.0, 5000.0 - std::log10(3.1), "3.100000e-5000"},
      {0.0, 4999.99999999999, "1.000000e-5000"},     // mantissa rounds to 1
      {0.0, 5000.000000000001, "1.000000e-5000"},    // mantissa rounds to 10: one decade higher
      {0.0, 1234567.0, "1.0000e-1234567"},            // fewer digits as -log10 p grows
      {1e-310, 310.0, "1.00000000e-310"},            // a subnormal double, written from -log10 p
      {std::nan(""), std::nan(""), "NA"},
  };
  for (const Case &c : cases) {
    std::string text;
    append_p_text(text, c.p, c.neg_log10_p);
    EXPECT_EQ(text, c.text) << "p " << c.p << ", -log10 p " << c.neg_log10_p;
  }
  std::string text;
  append_log10_text(text, std::numeric_limits<double>::infinity());
  EXPECT_EQ(text, "NA");
}

// CHISQ from -log10 p: the quantile of P itself where P is a double, and
// erfc's own value far below (long double reaches about 1e-4950).
TEST(StatColumns, ChiSquareFromNegLog10) {
  for (double p : {0.999, 0.5, 0.05, 1e-8, 1e-100, 1e-300}) {
    const double x = chi_square_from_neg_log10(-std::log10(p));
    EXPECT_NEAR(x, chi_square_1df_upper_quantile(p), 1e-12 * std::max(1.0, x)) << "p " << p;
  }
  for (long double neg_log10_p : {350.0L, 1000.0L, 4000.0L}) {
    const double x = chi_square_from_neg_log10(static_cast<double>(neg_log10_p));
    const long double back = -std::log10(std::erfc(std::sqrt(static_cast<long double>(x) / 2)));
    EXPECT_NEAR(static_cast<double>(back), static_cast<double>(neg_log10_p), 1e-12 * static_cast<double>(neg_log10_p));
  }
  EXPECT_EQ(chi_square_from_neg_log10(0.0), 0.0);
  EXPECT_NEAR(normal_quantile(0.975), 1.959963984540054, 1e-13);
}

TEST(ChromosomeNames, OneSpellingPerStyle) {
  struct Case {
    const char *name;
    ChromosomeStyle style;
    unsigned numeric_codes;
    const char *text;
  };
  const ChromosomeStyle kInput = ChromosomeStyle::kInput;
  const Case cases[] = {
      {"23", kInput, 0, "X"},          {"X", kInput, 0, "X"},           {"chrX", kInput, 0, "chrX"},
      {"23", kInput, 1, "23"},         {"26", kInput, 0, "MT"},         {"M", kInput, 0, "M"},
      {"chr25", kInput, 0, "chrXY"},   {"7", kInput, 0, "7"},           {"GL000192.1", kInput, 0, "GL000192.1"},
      {"X", ChromosomeStyle::k26, 0, "23"},      {"chrMT", ChromosomeStyle::k26, 0, "26"},
      {"chr7", ChromosomeStyle::k26, 0, "7"},    {"26", ChromosomeStyle::kM, 0, "M"},
      {"M", ChromosomeStyle::kMT, 0, "MT"},      {"MT", ChromosomeStyle::k0M, 0, "0M"},
      {"X", ChromosomeStyle::kChr26, 0, "chr23"}, {"7", ChromosomeStyle::kChrM, 0, "chr7"},
      {"26", ChromosomeStyle::kChrMT, 0, "chrMT"}, {"24", ChromosomeStyle::kChrM, 0, "chrY"},
  };
  for (const Case &c : cases) {
    std::string text;
    append_chromosome(text, c.name, c.style, c.numeric_codes);
    EXPECT_EQ(text, c.text) << c.name;
  }
  // Numbers stay numbers only where the input never spells the code otherwise.
  EXPECT_EQ(numeric_codes_of({"1", "23", "24", "26"}), 0xbu);
  EXPECT_EQ(numeric_codes_of({"1", "23", "X", "26", "MT"}), 0u);
  EXPECT_EQ(numeric_codes_of({"chr1", "chrX"}), 0u);
  for (const char *name : {"1", "22", "X", "chrY", "MT", "chrM"}) EXPECT_NE(catalog_chromosome(name), 0) << name;
  EXPECT_EQ(catalog_chromosome("X"), 23);
  EXPECT_EQ(catalog_chromosome("M"), 25);
  for (const char *name : {"XY", "25", "GL000192.1", "0"}) EXPECT_EQ(catalog_chromosome(name), 0) << name;
  ChromosomeStyle style;
  for (const char *code : {"26", "M", "MT", "0M", "chr26", "chrM", "chrMT"})
    EXPECT_TRUE(parse_chromosome_style(code, style)) << code;
  for (const char *code : {"", "23", "chrX", "mt"}) EXPECT_FALSE(parse_chromosome_style(code, style)) << code;
}

}  // namespace
}  // namespace tesmora_scan
