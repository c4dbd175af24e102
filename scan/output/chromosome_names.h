// How chromosomes are spelt in the rows: one spelling per chromosome, so
// that X is never written both as X and as 23.  The styles are plink2's
// --output-chr codes; the input's style keeps the input's names and their
// "chr" prefix; PLINK's numeric codes 23-26 for X, Y, XY and MT stay
// numbers where the whole input spells them so (a fileset's .bim, read
// before the rows), and are written as those letters otherwise.
#ifndef TESMORA_SCAN_CHROMOSOME_NAMES_H
#define TESMORA_SCAN_CHROMOSOME_NAMES_H

#include <string>
#include <string_view>
#include <vector>

namespace tesmora_scan {

enum class ChromosomeStyle {
  kInput,   // as the input names them, 23-26 as X, Y, XY, MT
  k26,      // 1-22, 23 X, 24 Y, 25 XY, 26 MT, no prefix
  kM,       // X, Y, XY, M
  kMT,      // X, Y, XY, MT
  k0M,      // X, Y, XY, 0M
  kChr26,   // chr1-chr22, chr23-chr26
  kChrM,    // chr1-chr22, chrX, chrY, chrXY, chrM
  kChrMT,   // chr1-chr22, chrX, chrY, chrXY, chrMT
};

// Which of PLINK's codes 23 (X), 24 (Y), 25 (XY), 26 (MT) the input's style
// keeps as numbers: bit k for code 23 + k, set when every name of the input
// that means the code is the number.
unsigned numeric_codes_of(const std::vector<std::string> &input_names);

// --output-chr CODE; false for a code plink2 does not have.
bool parse_chromosome_style(const std::string &code, ChromosomeStyle &style);

// Appends `name` as `style` spells it (kInput: with the numbers of
// `numeric_codes` kept).  Names other than 1-26, X, Y, XY,
// M, MT and 0M (with or without "chr") are written as they are.
void append_chromosome(std::string &out, std::string_view name, ChromosomeStyle style, unsigned numeric_codes = 0);

// The GWAS Catalog's code: 1-22, X 23, Y 24, MT 25; 0 for any other
// chromosome (XY and unplaced contigs), which the format cannot hold.
int catalog_chromosome(std::string_view name);

}  // namespace tesmora_scan

#endif
