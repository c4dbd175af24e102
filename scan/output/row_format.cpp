/*
 * Turns a variant's counts and test results into text rows in four layouts, with a wrapper that
 * adds a trait column to another layout's rows. Each object fixes its header when it is built, and
 * append() then adds one row to the caller's string without changing the object, so header and
 * append() must name the same columns in the same order. Frequencies, odds ratios and standard
 * errors are worked out from the counts for each row, while the p-values arrive ready in the
 * VariantResult. A layout that refuses a variant must do so before it touches the string.
 */
#include "output/row_format.h"

#include <cmath>
#include <cstdio>

#include "output/allele_columns.h"
#include "output/stat_columns.h"

namespace tesmora_scan {

namespace {

// The separator goes in front, so a row's first field has to be appended by other means.
void append_field(std::string &rows, std::string_view text, char separator = '\t') {
  rows += separator;
  rows.append(text.data(), text.size());
}

// The array runs in the header's order: the cases' A1A1, A1A2 and A2A2, then the controls'.
void append_counts(std::string &rows, const GenotypeCounts &genotypes) {
  for (int32_t count : genotypes.counts) {
    rows += '\t';
    append_int(rows, count);
  }
}

// People with a call: the six counts and, on X, the males.
int64_t observed(const GenotypeCounts &g) {
  // Summed in 64 bits, as 32-bit counts may together pass 2^31 - 1.
  int64_t total = 0;
  for (int32_t count : g.counts) total += count;
  for (int32_t count : g.male_alleles) total += count;
  return total;
}

// A chromosome as the rows spell it; X's pseudo-autosomal variants
// (--split-par) as plink2 writes them: PAR1, PAR2, or 25 in its numeric
// style.
void append_place(std::string &rows, const Variant &v, ChromosomeStyle style, unsigned numeric_codes) {
  if (v.par == 0) return append_chromosome(rows, v.chromosome, style, numeric_codes);
  rows += style == ChromosomeStyle::k26 ? "25" : v.par == 1 ? "PAR1" : "PAR2";
}

// The quantities every format draws on, from the counts (each male's one
// allele on X counted once).
struct AlleleStats {
  AlleleTable table;
  double case_freq, control_freq, overall_freq, odds_ratio, se;

  // The table is filled in the initializer list because every line of the body reads it.
  explicit AlleleStats(const GenotypeCounts &counts) : table(allele_table(counts)) {
    case_freq = a1_frequency(table.case_a1, table.case_a2);
    control_freq = a1_frequency(table.control_a1, table.control_a2);
    // Pools the alleles of both groups instead of averaging the two frequencies: 30 A1 and 70 A2
    // among the cases with 10 and 190 among the controls are passed on as 40 and 260.
    overall_freq = a1_frequency(table.case_a1 + table.control_a1, table.case_a2 + table.control_a2);
    odds_ratio = allelic_odds_ratio(table);
    se = log_odds_ratio_se(table);
  }
  // exp(ln OR +- z SE); NaN without an SE.
  double bound(double z) const { return std::isnan(se) ? se : std::exp(std::log(odds_ratio) + z * se); }
};

std::string level_name(double ci_level) {
  char text[16];
  // %g drops trailing zeros: 0.95 gives 95 and 0.999 gives 99.9, so the columns become L95 or
  // L99.9.
  std::snprintf(text, sizeof text, "%g", ci_level * 100.0);
  return text;
}

// The table of genotype files (tab-separated, plink2's names).
class TableRows : public RowFormat {
 public:
  // z_ leaves half of the remainder in each tail: a level of 0.95 asks for the 0.975 quantile,
  // about 1.96.
  explicit TableRows(const RowOptions &options)
      : columns_(options.columns), strata_names_(options.strata_names), style_(options.chromosomes),
        numeric_codes_(options.numeric_codes), z_(normal_quantile(0.5 + options.ci_level / 2.0)) {
    // Every optional name added below needs its value at the same place in append(), under the
    // same flag, or the later columns shift.
    header_ = "#CHROM\tPOS\tID\tA1\tA2\tCASE_A1A1\tCASE_A1A2\tCASE_A2A2\tCTRL_A1A1\tCTRL_A1A2\tCTRL_A2A2";
    if (columns_.males) header_ += "\tCASE_MALE_A1\tCASE_MALE_A2\tCTRL_MALE_A1\tCTRL_MALE_A2";
    if (columns_.missing) header_ += "\tCASE_MISSING\tCTRL_MISSING";
    if (columns_.obs_ct) header_ += "\tOBS_CT";
    if (columns_.a1_freq) header_ += "\tA1_FREQ";
    if (columns_.group_freqs) header_ += "\tA1_CASE_FREQ\tA1_CTRL_FREQ";
    if (columns_.odds_ratio) header_ += "\tOR";
    if (columns_.se) header_ += "\tLOG(OR)_SE";
    if (columns_.ci) {
      const std::string level = level_name(options.ci_level);
      header_ += "\tL" + level + "\tU" + level;
    }
    header_ += "\tP\tLOG10_P";
    if (columns_.hwe) header_ += "\tHWE_P_CASE\tHWE_P_CTRL";
    if (columns_.strata) header_ += "\tSTRATA";
    header_ += '\n';
  }
  const std::string &header() const override { return header_; }
  bool needs_hwe() const override { return columns_.hwe; }

  // The table refuses no variant: a value that is lacking still fills its column, so the result is
  // always true.
  bool append(std::string &rows, const Variant &v, const VariantResult &r) const override {
    append_place(rows, v, style_, numeric_codes_);
    for (std::string_view field : {v.position, v.id, v.a1, v.a2}) append_field(rows, field);
    append_counts(rows, v.genotypes);
    if (columns_.males) {
      for (int32_t count : v.genotypes.male_alleles) {
        rows += '\t';
        // NA sets a variant whose males were not counted apart from one whose males were counted
        // and came to 0.
        if (v.males_counted) append_int(rows, count);
        else rows += "NA";
      }
    }
    if (columns_.missing) {
      rows += '\t';
      append_int(rows, v.genotypes.case_missing);
      rows += '\t';
      // Only the total and the cases' share are stored, so the controls' is the difference: 12
      // missing with 5 among the cases leaves 7.
      append_int(rows, v.genotypes.missing - v.genotypes.case_missing);
    }
    if (columns_.obs_ct) {
      rows += '\t';
      append_int(rows, observed(v.genotypes));
    }
    // The derived figures are computed once, and only if one of their columns is wanted.
    if (columns_.a1_freq || columns_.group_freqs || columns_.odds_ratio || columns_.se || columns_.ci) {
      const AlleleStats s(v.genotypes);
      const auto number = [&rows](double value) {
        rows += '\t';
        append_g6(rows, value);
      };
      if (columns_.a1_freq) number(s.overall_freq);
      if (columns_.group_freqs) {
        number(s.case_freq);
        number(s.control_freq);
      }
      if (columns_.odds_ratio) number(s.odds_ratio);
      if (columns_.se) number(s.se);
      if (columns_.ci) {
        number(s.bound(-z_));
        number(s.bound(z_));
      }
    }
    rows += '\t';
    // Both forms are passed because p may lie below the range of a double while its logarithm is
    // still finite.
    append_p_text(rows, r.p, r.neg_log10_p);
    rows += '\t';
    append_log10_text(rows, r.neg_log10_p);
    if (columns_.hwe) {
      rows += '\t';
      append_p_text(rows, r.hwe_case_p, r.hwe_case_neg_log10);
      rows += '\t';
      append_p_text(rows, r.hwe_control_p, r.hwe_control_neg_log10);
    }
    if (columns_.strata) append_strata(rows, v);
    rows += '\n';
    return true;
  }

 private:
  // name:AA1,AB1,BB1,AA2,AB2,BB2 per stratum, joined by ';', and on X with
  // the males /A1_1,A2_1,A1_2,A2_2 after the others' six.
  void append_strata(std::string &rows, const Variant &v) const {
    rows += '\t';
    // A variant without strata still fills the column, so rows keep the header's width.
    if (v.strata_count == 0) {
      rows += "NA";
      return;
    }
    for (size_t s = 0; s < v.strata_count; ++s) {
      if (s > 0) rows += ';';
      // Names are matched to strata by index, so strata_names_ must have an entry for each of the
      // variant's strata, in the same order.
      rows += strata_names_[s];
      const GenotypeCounts &g = v.strata[s];
      // The first count follows a colon and the others commas: a stratum S with counts 1 to 6
      // gives S:1,2,3,4,5,6, and males of 7 to 10 add /7,8,9,10.
      for (int k = 0; k < 6; ++k) {
        rows += k == 0 ? ':' : ',';
        append_int(rows, g.counts[k]);
      }
      if (!v.males_counted) continue;
      for (int k = 0; k < 4; ++k) {
        rows += k == 0 ? '/' : ',';
        append_int(rows, g.male_alleles[k]);
      }
    }
  }

  std::string header_;
  const ColumnSet columns_;
  const std::vector<std::string> strata_names_;
  const ChromosomeStyle style_;
  const unsigned numeric_codes_;
  const double z_;
};

// Rows for input that has markers but no places: of the variant only the id and the genotype
// counts are read. The id opens the row, so it is appended without a separator.
class CountsRows : public RowFormat {
 public:
  const std::string &header() const override { return header_; }
  bool append(std::string &rows, const Variant &v, const VariantResult &r) const override {
    rows.append(v.id.data(), v.id.size());
    append_counts(rows, v.genotypes);
    append_allele_columns(rows, v.genotypes.counts);
    rows += '\t';
    append_p_text(rows, r.p, r.neg_log10_p);
    rows += '\t';
    append_log10_text(rows, r.neg_log10_p);
    rows += '\n';
    return true;
  }

 private:
  const std::string header_ =
      "marker\tgroup1AA\tgroup1AB\tgroup1BB\tgroup2AA\tgroup2AB\tgroup2BB\tgroup1Afreq\tgroup2Afreq\toddsratio\tp\t"
      "log10_p\n";
};

// True for one or more capital bases, such as A or CTG. An empty allele, lower case, N and
// symbolic alleles such as <DEL> are refused.
bool plain_bases(std::string_view allele) {
  if (allele.empty()) return false;
  for (char base : allele)
    if (base != 'A' && base != 'C' && base != 'G' && base != 'T') return false;
  return true;
}

// Up to 18 digits stay below 10^18 and so fit a signed 64-bit integer. Refusing a leading zero
// rules out 0 itself as well as spellings such as 007.
bool positive_integer(std::string_view text) {
  if (text.empty() || text.size() > 18 || text[0] == '0') return false;
  for (char digit : text)
    if (digit < '0' || digit > '9') return false;
  return true;
}

// Needs rs in lower case and at least one digit, with nothing after the digits: rs123 passes,
// while rs, RS123 and rs12;rs13 do not.
bool is_rsid(std::string_view id) {
  if (id.size() < 3 || id[0] != 'r' || id[1] != 's') return false;
  for (size_t k = 2; k < id.size(); ++k)
    if (id[k] < '0' || id[k] > '9') return false;
  return true;
}

// GWAS-SSF: the mandatory columns in their order, then ci_upper, ci_lower,
// n, rsid and variant_id; #NA for a missing value; a row only for variants
// on chromosomes 1-25 with alleles of plain bases.
class CatalogRows : public RowFormat {
 public:
  // Members are initialized in the order they are declared, so neg_log10_ must stay declared above
  // header_, whose text depends on it.
  explicit CatalogRows(const RowOptions &options)
      : z_(normal_quantile(0.5 + options.ci_level / 2.0)), neg_log10_(options.catalog_neg_log10),
        header_(std::string("chromosome\tbase_pair_location\teffect_allele\tother_allele\todds_ratio\t"
                            "standard_error\teffect_allele_frequency\t") +
                (neg_log10_ ? "neg_log_10_p_value" : "p_value") + "\tci_upper\tci_lower\tn\trsid\tvariant_id\n") {}
  const std::string &header() const override { return header_; }
  bool append(std::string &rows, const Variant &v, const VariantResult &r) const override {
    const int chromosome = catalog_chromosome(v.chromosome);
    // All the refusals stand before the first append, so a false result leaves rows as it was.
    if (chromosome == 0 || !positive_integer(v.position) || !plain_bases(v.a1) || !plain_bases(v.a2)) return false;
    const AlleleStats s(v.genotypes);
    const auto number = [&rows](double value) {
      rows += '\t';
      // Infinite values are written as missing too, not just NaN.
      if (std::isfinite(value)) append_g6(rows, value);
      else rows += "#NA";
    };
    append_int(rows, chromosome);
    for (std::string_view field : {v.position, v.a1, v.a2}) append_field(rows, field);
    // The format holds odds ratios above 0 only: one of 0 (no A1 among
    // the cases) is missing, as its standard error is.
    number(s.odds_ratio > 0 ? s.odds_ratio : std::nan(""));
    number(s.se);
    number(s.overall_freq);
    rows += '\t';
    // Tested on p for both kinds of column, so a variant without a result gets #NA in either.
    if (std::isnan(r.p)) rows += "#NA";
    else if (neg_log10_) append_log10_text(rows, r.neg_log10_p);
    else append_p_text(rows, r.p, r.neg_log10_p);
    // The upper bound comes first, as in the header.
    number(s.bound(z_));
    number(s.bound(-z_));
    rows += '\t';
    append_int(rows, observed(v.genotypes));
    rows += '\t';
    if (is_rsid(v.id)) rows.append(v.id.data(), v.id.size());
    else rows += "#NA";
    rows += '\t';
    append_int(rows, chromosome);
    // The variant_id puts the other allele before the effect allele: chromosome 7, position 1000,
    // A1 T and A2 C give 7_1000_C_T.
    for (std::string_view field : {v.position, v.a2, v.a1}) append_field(rows, field, '_');
    rows += '\n';
    return true;
  }

 private:
  const double z_;
  const bool neg_log10_;
  const std::string header_;
};

// regenie's binary-trait columns, space-separated; ALLELE1 is A1, the
// effect allele.
class RegenieRows : public RowFormat {
 public:
  explicit RegenieRows(const RowOptions &options)
      : style_(options.chromosomes), numeric_codes_(options.numeric_codes), test_(options.midp ? "ALLELIC-EXACT-MIDP" : "ALLELIC-EXACT") {}
  const std::string &header() const override { return header_; }
  bool append(std::string &rows, const Variant &v, const VariantResult &r) const override {
    const int32_t *c = v.genotypes.counts;
    const AlleleStats s(v.genotypes);
    const auto number = [&rows](double value) {
      rows += ' ';
      append_g6(rows, value);
    };
    append_place(rows, v, style_, numeric_codes_);
    // A2 precedes A1 here, the reverse of the table, because ALLELE0 is the other allele.
    for (std::string_view field : {v.position, v.id, v.a2, v.a1}) append_field(rows, field, ' ');
    number(s.overall_freq);
    number(s.case_freq);
    number(s.control_freq);
    rows += " NA ";
    append_int(rows, observed(v.genotypes));
    rows += ' ';
    append_int(rows, int64_t{c[0]} + c[1] + c[2]);
    rows += ' ';
    append_int(rows, int64_t{c[3]} + c[4] + c[5]);
    append_field(rows, test_, ' ');
    // BETA is the natural log of the odds ratio. A ratio of 0 would give minus infinity, so it
    // becomes NaN.
    number(s.odds_ratio > 0 ? std::log(s.odds_ratio) : std::nan(""));
    number(s.se);
    // Starts from the logarithm because p itself may have underflowed to 0; NaN is passed through
    // without a conversion.
    number(std::isnan(r.neg_log10_p) ? r.neg_log10_p : chi_square_from_neg_log10(r.neg_log10_p));
    rows += ' ';
    append_log10_text(rows, r.neg_log10_p);
    // EXTRA is the last column, so both texts carry the row's newline.
    rows += std::isnan(r.p) ? " TEST_FAIL\n" : " NA\n";
    return true;
  }

 private:
  const ChromosomeStyle style_;
  const unsigned numeric_codes_;
  const std::string test_;
  const std::string header_ =
      "CHROM GENPOS ID ALLELE0 ALLELE1 A1FREQ A1FREQ_CASES A1FREQ_CONTROLS INFO N N_CASES N_CONTROLS TEST BETA SE "
      "CHISQ LOG10P EXTRA\n";
};

}  // namespace

std::unique_ptr<RowFormat> make_genotype_rows(const RowOptions &options) {
  switch (options.format) {
    case OutputFormat::kGwasSsf:
      return std::make_unique<CatalogRows>(options);
    case OutputFormat::kRegenie:
      return std::make_unique<RegenieRows>(options);
    // The default also covers kTable, so every value of the enum yields a format.
    default:
      return std::make_unique<TableRows>(options);
  }
}

std::unique_ptr<RowFormat> make_counts_rows() { return std::make_unique<CountsRows>(); }

namespace {

// Adds one constant column to another format's rows. It holds that format by reference and keeps
// no row state, so several traits can share one inner format, each with its own wrapper.
class TraitColumnRows : public RowFormat {
 public:
  // The column is separated as the format separates its own (regenie's
  // format by spaces).
  TraitColumnRows(const RowFormat &format, const std::string &trait) : format_(format) {
    header_ = format.header();
    // The header alone tells the separator: a tab anywhere in it means tabs, otherwise spaces.
    const std::string separator = header_.find('\t') != std::string::npos ? "\t" : " ";
    column_ = separator + trait;
    // Inserts in front of the final newline, so the inner header must end in one: "A\tB\n" becomes
    // "A\tB\tPHENO\n".
    header_.insert(header_.size() - 1, separator + "PHENO");
  }
  const std::string &header() const override { return header_; }
  bool append(std::string &rows, const Variant &variant, const VariantResult &result) const override {
    if (!format_.append(rows, variant, result)) return false;
    // rows may hold earlier rows as well, but the newline just appended is its last character, so
    // the trait lands in the new row and only that character moves.
    rows.insert(rows.size() - 1, column_);
    return true;
  }
  bool needs_hwe() const override { return format_.needs_hwe(); }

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
