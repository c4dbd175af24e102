// The scan's output rows: a header, then one row per tested variant.  A
// format turns a variant and its test results into a row; a new column is
// a change to one format alone.
#ifndef TESMORA_SCAN_ROW_FORMAT_H
#define TESMORA_SCAN_ROW_FORMAT_H

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "input/variant_source.h"
#include "output/chromosome_names.h"

namespace tesmora_scan {

// What the tests say of one variant.  NaN where a value was not computed
// (a variant too large for the test, or HWE columns not asked for).
struct VariantResult {
  double p = std::nan("");
  double neg_log10_p = std::nan("");  // finite where p is below the range of a double
  double hwe_case_p = std::nan(""), hwe_case_neg_log10 = std::nan("");
  double hwe_control_p = std::nan(""), hwe_control_neg_log10 = std::nan("");
};

// The table's optional columns (--cols), in the order they are written.
struct ColumnSet {
  bool missing = true;      // CASE_MISSING CTRL_MISSING
  bool obs_ct = true;       // OBS_CT
  bool a1_freq = true;      // A1_FREQ
  bool group_freqs = true;  // A1_CASE_FREQ A1_CTRL_FREQ
  bool odds_ratio = true;   // OR
  bool se = true;           // LOG(OR)_SE
  bool ci = false;          // L95 U95 (Lxx Uxx for another --ci level)
  bool hwe = false;         // HWE_P_CASE HWE_P_CTRL
  // CASE_MALE_A1 CASE_MALE_A2 CTRL_MALE_A1 CTRL_MALE_A2, after the six
  // counts: on by default where X is counted with its males.
  bool males = false;
  bool strata = false;      // STRATA, last: on by default with --strata
  // Whether --cols decided those two (named them, or replaced the default);
  // otherwise the scan's input does.
  bool males_chosen = false, strata_chosen = false;
};

enum class OutputFormat { kTable, kGwasSsf, kRegenie };

struct RowOptions {
  OutputFormat format = OutputFormat::kTable;
  ColumnSet columns;
  double ci_level = 0.95;  // of L95/U95 and the GWAS-SSF ci_lower/ci_upper
  ChromosomeStyle chromosomes = ChromosomeStyle::kInput;
  unsigned numeric_codes = 0;  // of kInput: see numeric_codes_of
  bool midp = false;       // names the regenie TEST
  bool catalog_neg_log10 = false;  // GWAS-SSF: neg_log_10_p_value in p_value's place
  std::vector<std::string> strata_names;  // of the STRATA column, in the strata's order
};

class RowFormat {
 public:
  virtual ~RowFormat() = default;
  // The header line, newline included.
  virtual const std::string &header() const = 0;
  // Appends the variant's row, newline included, and returns true; false
  // (nothing appended) for a variant the format cannot hold.
  virtual bool append(std::string &rows, const Variant &variant, const VariantResult &result) const = 0;
  // Whether the test results include the HWE p-values.
  virtual bool needs_hwe() const { return false; }
};

// Genotype files, the table: CHROM POS ID A1 A2, the six counts, then the
// columns of `options.columns`, P and LOG10_P.  Also GWAS-SSF and regenie
// rows, by `options.format`.
std::unique_ptr<RowFormat> make_genotype_rows(const RowOptions &options = RowOptions());
// Counts files: marker, the six counts, the frequencies and odds ratio, p,
// log10_p.
std::unique_ptr<RowFormat> make_counts_rows();

// The long table of a scan of several traits: `format`'s rows (which must
// outlive it) with a last column PHENO, the trait's name.
std::unique_ptr<RowFormat> make_trait_column_rows(const RowFormat &format, const std::string &trait);

}  // namespace tesmora_scan

#endif
