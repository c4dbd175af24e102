// libFuzzer target for the PLINK fileset reader: the .fam, the --pheno file,
// the .bim and the .bed, as tesmora-scan reads them, from arbitrary bytes.
//
// Input: a byte choosing a --chr / --region selection and whether the
// --pheno bytes are also read as a sex file, a --remove list and an
// --exclude list, then the .fam, the .bim, a --pheno file (empty for none)
// and the .bed, separated by NUL bytes.  Whatever the bytes, the readers
// must either refuse them with a ScanError or produce rows whose six counts
// and MISSING add up to the people with a phenotype (without the males on
// X; no row for Y or MT), with frequencies in [0, 1], odds ratios of at
// least 0 and P in [0, 1].
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "input/fileset.h"
#include "input/trait_counts.h"
#include "people/id_list.h"
#include "output/row_order.h"
#include "people/sex_chromosomes.h"
#include "people/strata.h"
#include "output/row_format.h"
#include "tesmora.h"

using namespace tesmora_scan;

namespace {

[[noreturn]] void finding(const std::string &what, const std::string &row) {
  std::fprintf(stderr, "fuzz_fileset: %s: %s\n", what.c_str(), row.c_str());
  std::abort();
}

// A frequency in [0, 1], an odds ratio of at least 0, or NA.
void check_allele_column(const std::string &field, bool frequency, const std::string &row) {
  if (field == "NA") return;
  const double value = std::strtod(field.c_str(), nullptr);
  if (!(value >= 0.0) || (frequency && value > 1.0)) finding("frequency or odds ratio out of range", row);
}

// Rows with the males' columns: on X each male is one allele there, so
// every row's counts, males' alleles and missing add up to the people with
// a phenotype.
void check_rows(const std::string &rows, int64_t people) {
  std::istringstream in(rows);
  std::string row;
  while (std::getline(in, row)) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
      const size_t tab = row.find('\t', start);
      fields.push_back(row.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    if (fields.size() != 25) finding("row without 25 fields", row);
    const std::string chromosome = canonical_chromosome(fields[0]);
    int64_t sum = 0, called = 0;
    for (size_t k = 5; k < 17; ++k) {
      if (k >= 11 && k < 15 && chromosome != "X") {
        if (fields[k] != "NA") finding("males' alleles off X", row);
        continue;
      }
      const long long value = std::strtoll(fields[k].c_str(), nullptr, 10);
      if (value < 0) finding("negative count", row);
      sum += value;
      if (k < 15) called += value;
    }
    if (std::strtoll(fields[17].c_str(), nullptr, 10) != called) finding("OBS_CT is not the called count", row);
    if (chromosome == "Y" || chromosome == "MT") finding("a haploid chromosome tested", row);
    if (sum != people)
      finding("counts, males' alleles and CASE_MISSING, CTRL_MISSING do not add up to the people with a phenotype",
              row);
    for (size_t k = 18; k < 22; ++k) check_allele_column(fields[k], k < 21, row);
    const double p = std::strtod(fields[23].c_str(), nullptr);
    if (!(p >= 0.0 && p <= 1.0)) finding("P outside [0, 1]", row);
  }
}

// Each variant's row, with P from the library's test.
class RowsOf : public VariantSink {
 public:
  RowsOf(const RowFormat &format, std::string &rows) : format_(format), rows_(rows) {}
  void take(const Variant &v) override {
    const int32_t *c = v.genotypes.counts;
    VariantResult result;
    result.p = approximatePearsonAllelicExactTestOnGenotypicData(c[0], c[1], c[2], c[3], c[4], c[5]);
    if (v.males_counted || v.strata_count > 0) {
      // As the scan tests them: each stratum's diploid people, and on X
      // its males haploid.
      static tesmora_strata_workspace workspace;
      std::vector<tesmora_stratum> strata;
      const size_t count = v.strata_count > 0 ? v.strata_count : 1;
      for (size_t k = 0; k < count; ++k) {
        const GenotypeCounts &g = v.strata_count > 0 ? v.strata[k] : v.genotypes;
        const int32_t *d = g.counts, *m = g.male_alleles;
        strata.push_back(tesmora_stratum{{d[0], d[1], d[2], d[3], d[4], d[5]}, 2});
        if (v.males_counted) strata.push_back(tesmora_stratum{{m[0], 0, m[1], m[2], 0, m[3]}, 1});
      }
      tesmora_result out;
      const int status = tesmora_strata_test(strata.data(), static_cast<int32_t>(strata.size()), 0, &workspace, &out);
      if (status != TESMORA_OK && status != TESMORA_BEYOND_WORKSPACE)
        finding("the stratified test refused a variant's strata", std::string(v.id));
      result.p = status == TESMORA_OK ? out.p : std::nan("");  // NA, as the scan writes it
    }
    result.neg_log10_p = -std::log10(result.p);
    format_.append(rows_, v, result);
  }

 private:
  const RowFormat &format_;
  std::string &rows_;
};

// Several traits: each testable trait's counts, its males' alleles and
// MISSING add up to its people with a phenotype (without the males on X
// when they are left out).
class TraitSumsOf : public VariantSink {
 public:
  TraitSumsOf(const Samples &samples, const TraitCounter &counter)
      : samples_(samples), counter_(counter), counts_(counter.traits()) {}
  void take(const Variant &v) override {
    counter_.count(v, counts_.data());
    for (size_t t = 0; t < counts_.size(); ++t) {
      if (!counter_.testable(t)) continue;
      const Trait &trait = samples_.traits[t];
      int64_t sum = counts_[t].missing;
      for (int32_t c : counts_[t].counts) {
        if (c < 0) finding("negative count of a trait", std::string(v.id));
        sum += c;
      }
      for (int32_t c : counts_[t].male_alleles) {
        if (c < 0) finding("negative count of a trait's males", std::string(v.id));
        sum += c;
      }
      const bool males_out = v.males_left_out && !v.males_counted;
      const int64_t people = trait.cases + trait.controls -
                             (males_out ? males_with_phenotype(trait.groups, samples_.sexes) : 0);
      if (sum != people) finding("a trait's counts do not add up to its people", std::string(v.id));
    }
  }

 private:
  const Samples &samples_;
  const TraitCounter &counter_;
  std::vector<GenotypeCounts> counts_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const uint8_t choice = data[0];
  const std::string input(reinterpret_cast<const char *>(data + 1), size - 1);
  // .fam NUL .bim NUL --pheno NUL .bed: the binary .bed comes last, an
  // empty --pheno part means none.
  std::string parts[3];
  size_t start = 0;
  for (std::string &part : parts) {
    const size_t nul = input.find('\0', start);
    if (nul == std::string::npos) return 0;
    part = input.substr(start, nul - start);
    start = nul + 1;
  }
  const std::string &fam = parts[0], &bim = parts[1], &pheno = parts[2];

  Selection selection;
  if (choice & 1) selection.set_chromosomes("1-3,X");
  if (choice & 2) selection.add_regions("1:2-50");
  try {
    std::istringstream fam_in(fam);
    Samples samples = read_fam(fam_in, "fuzz.fam");
    if (!pheno.empty()) {
      std::istringstream pheno_in(pheno);
      if (choice & 32) {
        // Several traits, every column, a list with a range, or columns
        // by number.
        PhenotypeColumns columns;
        if (choice & 128) columns.numbers = parse_column_numbers("3,5-6");
        else if (choice & 64) columns.all = true;
        else names_several_columns("A,B-D", columns.items);
        apply_phenotype_columns(samples, pheno_in, "fuzz.pheno", false, columns);
      } else {
        // The default column, or the third by number.
        apply_phenotype_file(samples, pheno_in, "fuzz.pheno", false, "", choice & 128 ? 3 : 0);
      }
    }
    // The same bytes as a sex file, a --remove list, an --exclude list
    // and a strata file, so that those readers see arbitrary input too.
    VariantLists lists;
    IdList exclude;
    IdFinds exclude_finds;
    if (choice & 4) {
      std::istringstream sex_in(pheno);
      int64_t not_in_file = 0;
      apply_sex_file(sex_in, "fuzz.sex", samples.keys, false, samples.sexes, not_in_file);
    }
    if (choice & 8) {
      std::istringstream remove_in(pheno);
      const IdList remove = IdList::read_people(remove_in, "fuzz.remove", "--remove", false);
      IdFinds remove_finds(remove);
      apply_people_lists(samples, ListLookup(), ListLookup(&remove, &remove_finds));
    }
    if (choice & 16) {
      std::istringstream exclude_in(pheno);
      exclude = IdList::read_variants(exclude_in, "fuzz.exclude", "--exclude");
      exclude_finds = IdFinds(exclude);
      lists = VariantLists(ListLookup(), ListLookup(&exclude, &exclude_finds));
    }
    if (choice & 128) {
      // And as a strata file: each variant is then counted stratum by
      // stratum, the people without one left out.
      std::istringstream strata_in(pheno);
      apply_strata_file(samples, strata_in, "fuzz.strata", false, "");
      leave_out_unstratified(samples);
      samples.count_groups();
    }
    if (!samples.traits.empty()) {
      settle_traits(samples);
      const TraitCounter counter(samples);
      std::istringstream bim_in(bim);
      MemoryBlockFile bed(input.substr(start));
      SelectionMatches matches(selection);
      FilesetSource source(FilesetStreams{&bed, "fuzz.bed", &bim_in, "fuzz.bim"}, samples,
                           SelectionFilter(&selection, &matches), lists);
      source.limit_batch_variants(3);
      source.allocate_batches(1);
      BatchStats stats;
      TraitSumsOf sums(samples, counter);
      while (source.fill(0, stats)) source.process(0, sums, stats);
      return 0;
    }
    samples.check_testable(TABLE_OF_LOG_FACTORIALS_SIZE - 1);
    std::istringstream bim_in(bim);
    MemoryBlockFile bed(input.substr(start));
    SelectionMatches matches(selection);
    FilesetSource source(FilesetStreams{&bed, "fuzz.bed", &bim_in, "fuzz.bim"}, samples,
                         SelectionFilter(&selection, &matches), lists);
    source.allocate_batches(1);
    std::string rows;
    BatchStats stats;
    RowOptions row_options;
    row_options.columns.males = true;
    const std::unique_ptr<RowFormat> format = make_genotype_rows(row_options);
    RowOrder order;
    RowsOf rows_of(*format, rows);
    while (source.fill(0, stats)) {
      rows.clear();
      source.process(0, rows_of, stats);
      check_rows(rows, samples.cases + samples.controls);
      order.add(rows);
    }
  } catch (const ScanError &) {
    // Refused input: the scan's defined result for it.
  }
  return 0;
}
