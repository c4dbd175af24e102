/*
 * Turns a variant's genotype counts into A1 frequencies, an odds ratio and a minor allele
 * frequency. The counts first become a 2x2 allele table, which the ratios are then taken from. An
 * undefined ratio travels as NaN and becomes NA only when it is written.
 */
#include "output/allele_columns.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace tesmora_scan {

namespace {

// As printf's %.6g writes it, without printf's cost.
void append_number(std::string &out, double value) {
  // to_chars would spell a NaN as nan, so NA is written by hand.
  if (std::isnan(value)) {
    out += "\tNA";
    return;
  }
  // Six digits in general form take at most 13 characters, as in -1.23457e-100, so the tab and
  // number fit.
  char text[32];
  text[0] = '\t';
  const std::to_chars_result end = std::to_chars(text + 1, text + sizeof text, value, std::chars_format::general, 6);
  out.append(text, static_cast<size_t>(end.ptr - text));
}

}  // namespace

AlleleTable allele_table(const int32_t c[6]) {
  AlleleTable table;
  // Cases 10, 20, 5 give 2*10+20 = 40 A1 and 2*5+20 = 30 A2. Widening before doubling keeps counts
  // of 2^30 or more from overflowing.
  table.case_a1 = 2 * int64_t{c[0]} + c[1];
  table.case_a2 = 2 * int64_t{c[2]} + c[1];
  table.control_a1 = 2 * int64_t{c[3]} + c[4];
  table.control_a2 = 2 * int64_t{c[5]} + c[4];
  return table;
}

AlleleTable allele_table(const GenotypeCounts &counts) {
  AlleleTable table = allele_table(counts.counts);
  table.case_a1 += counts.male_alleles[0];
  table.case_a2 += counts.male_alleles[1];
  table.control_a1 += counts.male_alleles[2];
  table.control_a2 += counts.male_alleles[3];
  return table;
}

double a1_frequency(int64_t a1, int64_t a2) {
  if (a1 + a2 == 0) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(a1) / static_cast<double>(a1 + a2);
}

double allelic_odds_ratio(const AlleleTable &t) {
  // Multiplied as doubles, since a product of two 64-bit counts could overflow.
  const double denominator = static_cast<double>(t.case_a2) * static_cast<double>(t.control_a1);
  if (denominator == 0) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(t.case_a1) * static_cast<double>(t.control_a2) / denominator;
}

namespace {

double minor_frequency(const AlleleTable &t) {
  // Groups are pooled before the rarer allele is picked.
  const int64_t a1 = t.case_a1 + t.control_a1, a2 = t.case_a2 + t.control_a2;
  if (a1 + a2 == 0) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(a1 < a2 ? a1 : a2) / static_cast<double>(a1 + a2);
}

}  // namespace

double minor_allele_frequency(const int32_t counts[6]) { return minor_frequency(allele_table(counts)); }
double minor_allele_frequency(const GenotypeCounts &counts) { return minor_frequency(allele_table(counts)); }

void append_allele_columns(std::string &out, const int32_t counts[6]) {
  const AlleleTable t = allele_table(counts);
  append_number(out, a1_frequency(t.case_a1, t.case_a2));
  append_number(out, a1_frequency(t.control_a1, t.control_a2));
  append_number(out, allelic_odds_ratio(t));
}

}  // namespace tesmora_scan
