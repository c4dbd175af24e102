// The numbers a row gives beside the counts: P (and -log10 P) written so
// that no p is ever 0, the allelic odds ratio's standard error and Woolf
// confidence interval, and the 1-d.f. chi-square whose upper tail is P.
#ifndef TESMORA_SCAN_STAT_COLUMNS_H
#define TESMORA_SCAN_STAT_COLUMNS_H

#include <stdint.h>

#include <string>

#include "output/allele_columns.h"

namespace tesmora_scan {

// Appends p as 17 significant digits (reading back as the same double)
// where p is at least the smallest normal double; below it, in decimal
// scientific notation from -log10 p ("3.1e-5000"), with as many digits as
// -log10 p carries.  NA when p is NaN.  No separator is added.
void append_p_text(std::string &out, double p, double neg_log10_p);
// -log10 p with 15 significant digits (of which the module's are good to
// 1e-12 of it, aiming at 3e-14); NA for
// NaN or an infinity (p = 0 from a module without -log10 p).
void append_log10_text(std::string &out, double neg_log10_p);
// %.6g, NA for NaN or an infinity.
void append_g6(std::string &out, double value);

// Woolf's standard error of ln OR from the 2x2 allele table; NaN when a
// cell is 0 (the odds ratio is then 0, infinite or undefined).
double log_odds_ratio_se(const AlleleTable &table);

// The standard normal quantile z with P(Z <= z) = q, 0 < q < 1.
double normal_quantile(double q);

// The 1-d.f. chi-square x with P(X > x) = 10^-neg_log10_p, right for every
// p (also far below the range of a double); 0 for neg_log10_p <= 0.
double chi_square_from_neg_log10(double neg_log10_p);

}  // namespace tesmora_scan

#endif
