#include "output/row_format.h"

#include "output/allele_columns.h"

namespace tesmora_scan {

namespace {

void append_field(std::string &rows, std::string_view text) {
  rows += '\t';
  rows.append(text.data(), text.size());
}

void append_counts(std::string &rows, const GenotypeCounts &genotypes) {
  for (int32_t count : genotypes.counts) {
    rows += '\t';
    append_int(rows, count);
  }
}

// Both tables: the genotype files' rows start with the variant's place, ID
// and alleles and give MISSING after the counts; a counts file's start with
// the marker's name.  Every row ends with A1's frequencies, the odds ratio
// and P.
class TableRows : public RowFormat {
 public:
  TableRows(const char *header, bool genotype_rows) : header_(header), genotype_rows_(genotype_rows) {}
  const std::string &header() const override { return header_; }
  void append(std::string &rows, const Variant &v, double p) const override {
    if (genotype_rows_) {
      rows.append(v.chromosome.data(), v.chromosome.size());
      for (std::string_view field : {v.position, v.id, v.a1, v.a2}) append_field(rows, field);
    } else {
      rows.append(v.id.data(), v.id.size());
    }
    append_counts(rows, v.genotypes);
    if (genotype_rows_) {
      rows += '\t';
      append_int(rows, v.genotypes.missing);
    }
    append_allele_columns(rows, v.genotypes.counts);
    append_p_value(rows, p);
    rows += '\n';
  }

 private:
  const std::string header_;
  const bool genotype_rows_;
};

}  // namespace

std::unique_ptr<RowFormat> make_genotype_rows() {
  return std::make_unique<TableRows>(
      "#CHROM\tPOS\tID\tA1\tA2\tCASE_A1A1\tCASE_A1A2\tCASE_A2A2\tCTRL_A1A1\tCTRL_A1A2\tCTRL_A2A2\tMISSING\t"
      "A1_CASE_FREQ\tA1_CTRL_FREQ\tOR\tP\n",
      true);
}

std::unique_ptr<RowFormat> make_counts_rows() {
  return std::make_unique<TableRows>(
      "marker\tgroup1AA\tgroup1AB\tgroup1BB\tgroup2AA\tgroup2AB\tgroup2BB\tgroup1Afreq\tgroup2Afreq\toddsratio\tp\n",
      false);
}

namespace {

class TraitColumnRows : public RowFormat {
 public:
  TraitColumnRows(const RowFormat &format, const std::string &trait) : format_(format), column_("\t" + trait) {
    header_ = format.header();
    header_.insert(header_.size() - 1, "\tPHENO");
  }
  const std::string &header() const override { return header_; }
  void append(std::string &rows, const Variant &variant, double p) const override {
    format_.append(rows, variant, p);
    rows.insert(rows.size() - 1, column_);
  }

 private:
  const RowFormat &format_;
  std::string column_;
  std::string header_;
};

}  // namespace

std::unique_ptr<RowFormat> make_trait_column_rows(const RowFormat &format, const std::string &trait) {
  return std::unique_ptr<RowFormat>(new TraitColumnRows(format, trait));
}

}  // namespace tesmora_scan
