// libFuzzer target for the PLINK fileset reader: the .fam, the --pheno file,
// the .bim and the .bed, as tesmora-scan reads them, from arbitrary bytes.
//
// Input: a byte choosing a --chr / --region selection, then the .fam, the
// .bim, a --pheno file (empty for none) and the .bed, separated by NUL bytes.  Whatever the bytes, the reader must either refuse them with a
// ScanError or produce rows whose six counts and MISSING add up to the
// people with a phenotype, with P in [0, 1].
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fileset.h"
#include "row_format.h"
#include "tesmora.h"

using namespace tesmora_scan;

namespace {

[[noreturn]] void finding(const std::string &what, const std::string &row) {
  std::fprintf(stderr, "fuzz_fileset: %s: %s\n", what.c_str(), row.c_str());
  std::abort();
}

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
    if (fields.size() != 13) finding("row without 13 fields", row);
    int64_t sum = 0;
    for (size_t k = 5; k < 12; ++k) {
      const long long value = std::strtoll(fields[k].c_str(), nullptr, 10);
      if (value < 0) finding("negative count", row);
      sum += value;
    }
    if (sum != people) finding("counts and MISSING do not add up to the people with a phenotype", row);
    const double p = std::strtod(fields[12].c_str(), nullptr);
    if (!(p >= 0.0 && p <= 1.0)) finding("P outside [0, 1]", row);
  }
}

// Each variant's row, with P from the library's test.
class RowsOf : public VariantSink {
 public:
  RowsOf(const RowFormat &format, std::string &rows) : format_(format), rows_(rows) {}
  void take(const Variant &v) override {
    const int32_t *c = v.genotypes.counts;
    format_.append(rows_, v, approximatePearsonAllelicExactTestOnGenotypicData(c[0], c[1], c[2], c[3], c[4], c[5]));
  }

 private:
  const RowFormat &format_;
  std::string &rows_;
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
  if (choice & 2) selection.set_region("1:2-50");
  try {
    std::istringstream fam_in(fam);
    Samples samples = read_fam(fam_in, "fuzz.fam");
    if (!pheno.empty()) {
      std::istringstream pheno_in(pheno);
      apply_phenotype_file(samples, pheno_in, "fuzz.pheno", false);
    }
    samples.check_testable(TABLE_OF_LOG_FACTORIALS_SIZE - 1);
    std::istringstream bim_in(bim);
    MemoryBlockFile bed(input.substr(start));
    FilesetSource source(FilesetStreams{&bed, "fuzz.bed", &bim_in, "fuzz.bim"}, samples, selection);
    source.allocate_batches(1);
    std::string rows;
    BatchStats stats;
    const std::unique_ptr<RowFormat> format = make_genotype_rows();
    RowsOf rows_of(*format, rows);
    while (source.fill(0, stats)) {
      rows.clear();
      source.process(0, rows_of, stats);
      check_rows(rows, samples.cases + samples.controls);
    }
  } catch (const ScanError &) {
    // Refused input: the scan's defined result for it.
  }
  return 0;
}
