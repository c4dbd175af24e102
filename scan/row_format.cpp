/*
 * Formats one variant's result as a line of tab-separated text in either of two layouts, picked by
 * which factory at the end makes the object. append adds a whole row, newline included, to the
 * string it is given and leaves what is there alone. The order of the appends has to stay in step
 * with the names in the layout's header.
 */
#include "row_format.h"

#include "allele_columns.h"

namespace tesmora_scan {

namespace {

// Puts the tab before the text, so a row's first column has to be appended without it.
void append_field(std::string &rows, std::string_view text) {
  rows += '\t';
  rows.append(text.data(), text.size());
}

// Relies on the counts being in the header's order, the cases' (or group 1's) three before the
// controls'.
void append_counts(std::string &rows, const GenotypeCounts &genotypes) {
  for (int32_t count : genotypes.counts) {
    rows += '\t';
    append_int(rows, count);
  }
}

// The columns every row ends with: A1's frequencies, the odds ratio and P.
void append_statistics(std::string &rows, const GenotypeCounts &genotypes, double p) {
  append_allele_columns(rows, genotypes.counts);
  append_p_value(rows, p);
  rows += '\n';
}

// Holds the header as a string so that header() can return a reference that lasts as long as the
// object.
class FixedHeaderRows : public RowFormat {
 public:
  explicit FixedHeaderRows(const char *header) : header_(header) {}
  const std::string &header() const override { return header_; }

 private:
  const std::string header_;
};

class GenotypeRows : public FixedHeaderRows {
 public:
  GenotypeRows()
      : FixedHeaderRows("#CHROM\tPOS\tID\tA1\tA2\tCASE_A1A1\tCASE_A1A2\tCASE_A2A2\tCTRL_A1A1\tCTRL_A1A2\tCTRL_A2A2\t"
                        "MISSING\tA1_CASE_FREQ\tA1_CTRL_FREQ\tOR\tP\n") {}
  void append(std::string &rows, const Variant &v, double p) const override {
    rows.append(v.chromosome.data(), v.chromosome.size());
    for (std::string_view field : {v.position, v.id, v.a1, v.a2}) append_field(rows, field);
    append_counts(rows, v.genotypes);
    rows += '\t';
    append_int(rows, v.genotypes.missing);
    append_statistics(rows, v.genotypes, p);
  }
};

class CountsRows : public FixedHeaderRows {
 public:
  CountsRows()
      : FixedHeaderRows("marker\tgroup1AA\tgroup1AB\tgroup1BB\tgroup2AA\tgroup2AB\tgroup2BB\tgroup1Afreq\t"
                        "group2Afreq\toddsratio\tp\n") {}
  void append(std::string &rows, const Variant &v, double p) const override {
    rows.append(v.id.data(), v.id.size());
    append_counts(rows, v.genotypes);
    append_statistics(rows, v.genotypes, p);
  }
};

}  // namespace

std::unique_ptr<RowFormat> make_genotype_rows() { return std::unique_ptr<RowFormat>(new GenotypeRows); }
std::unique_ptr<RowFormat> make_counts_rows() { return std::unique_ptr<RowFormat>(new CountsRows); }

}  // namespace tesmora_scan
