// The scan's output rows: a header, then one tab-separated row per tested
// variant.  A format turns a variant and its P into a row; a new column is a
// change to one format alone.
#ifndef TESMORA_SCAN_ROW_FORMAT_H
#define TESMORA_SCAN_ROW_FORMAT_H

#include <memory>
#include <string>

#include "input/variant_source.h"

namespace tesmora_scan {

class RowFormat {
 public:
  virtual ~RowFormat() = default;
  // The header line, newline included.
  virtual const std::string &header() const = 0;
  // Appends the variant's row, newline included; a NaN p is written NA.
  virtual void append(std::string &rows, const Variant &variant, double p) const = 0;
};

// Genotype files: CHROM POS ID A1 A2, the six counts, MISSING, A1_CASE_FREQ
// A1_CTRL_FREQ OR, P.
std::unique_ptr<RowFormat> make_genotype_rows();
// Counts files: marker, the six counts, the frequencies and odds ratio, p.
std::unique_ptr<RowFormat> make_counts_rows();

// The long table of a scan of several traits: `format`'s rows (which must
// outlive it) with a last column PHENO, the trait's name.
std::unique_ptr<RowFormat> make_trait_column_rows(const RowFormat &format, const std::string &trait);

}  // namespace tesmora_scan

#endif
