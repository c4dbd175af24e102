// What a row says about the alleles beside the genotype counts: the
// frequency of A1 among the cases' and among the controls' alleles, and the
// allelic odds ratio of A1, cases against controls, from the 2x2 table of
// allele counts.  These are the F_A, F_U and OR of plink1.9 --assoc, with
// its NA where a group has no called allele or the odds ratio's
// denominator (case A2 x control A1 alleles) is 0; a zero numerator gives 0.
#ifndef TESMORA_SCAN_ALLELE_COLUMNS_H
#define TESMORA_SCAN_ALLELE_COLUMNS_H

#include <stdint.h>

#include <string>

#include "common/scan_common.h"

namespace tesmora_scan {

struct AlleleTable {
  int64_t case_a1 = 0, case_a2 = 0, control_a1 = 0, control_a2 = 0;
};

// From case AA, AB, BB, control AA, AB, BB, A being A1.
AlleleTable allele_table(const int32_t counts[6]);
// The same with X's males, one allele each (GenotypeCounts::male_alleles).
AlleleTable allele_table(const GenotypeCounts &counts);

// NaN when there are no alleles.
double a1_frequency(int64_t a1, int64_t a2);
// NaN when case A2 x control A1 is 0.
double allelic_odds_ratio(const AlleleTable &table);
// The rarer allele's frequency over both groups; NaN when nothing is
// called (which plink1.9's --maf lets through).
double minor_allele_frequency(const int32_t counts[6]);
double minor_allele_frequency(const GenotypeCounts &counts);

// Appends a tab and each of case frequency, control frequency and odds
// ratio, with six significant digits, NA for a NaN.
void append_allele_columns(std::string &out, const int32_t counts[6]);

}  // namespace tesmora_scan

#endif
