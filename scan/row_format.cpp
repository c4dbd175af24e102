#include "row_format.h"

#include "allele_columns.h"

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

class GenotypeRows : public RowFormat {
 public:
  const std::string &header() const override { return header_; }
  void append(std::string &rows, const Variant &v, double p) const override {
    rows.append(v.chromosome.data(), v.chromosome.size());
    append_field(rows, v.position);
    append_field(rows, v.id);
    append_field(rows, v.a1);
    append_field(rows, v.a2);
    append_counts(rows, v.genotypes);
    rows += '\t';
    append_int(rows, v.genotypes.missing);
    append_allele_columns(rows, v.genotypes.counts);
    append_p_value(rows, p);
    rows += '\n';
  }

 private:
  const std::string header_ =
      "#CHROM\tPOS\tID\tA1\tA2\tCASE_A1A1\tCASE_A1A2\tCASE_A2A2\tCTRL_A1A1\tCTRL_A1A2\tCTRL_A2A2\tMISSING\t"
      "A1_CASE_FREQ\tA1_CTRL_FREQ\tOR\tP\n";
};

class CountsRows : public RowFormat {
 public:
  const std::string &header() const override { return header_; }
  void append(std::string &rows, const Variant &v, double p) const override {
    rows.append(v.id.data(), v.id.size());
    append_counts(rows, v.genotypes);
    append_allele_columns(rows, v.genotypes.counts);
    append_p_value(rows, p);
    rows += '\n';
  }

 private:
  const std::string header_ =
      "marker\tgroup1AA\tgroup1AB\tgroup1BB\tgroup2AA\tgroup2AB\tgroup2BB\tgroup1Afreq\tgroup2Afreq\toddsratio\tp\n";
};

}  // namespace

std::unique_ptr<RowFormat> make_genotype_rows() { return std::unique_ptr<RowFormat>(new GenotypeRows); }
std::unique_ptr<RowFormat> make_counts_rows() { return std::unique_ptr<RowFormat>(new CountsRows); }

}  // namespace tesmora_scan
