// Opens a scan's input: chooses the reader (a PLINK fileset, a VCF/BCF or a
// counts file) from the options.
#ifndef TESMORA_SCAN_OPEN_INPUT_H
#define TESMORA_SCAN_OPEN_INPUT_H

#include <memory>
#include <string>

#include "common/selection.h"
#include "input/genotype_input.h"
#include "people/id_list.h"
#include "people/settle_groups.h"

namespace tesmora_scan {

struct InputOptions {
  std::string bfile;        // --bfile PREFIX
  std::string vcf;          // --vcf FILE
  std::string counts_file;  // without either: a counts file ("" or "-": standard input)
  SampleOptions samples;
  Selection selection;
  VariantLists lists;       // --extract, --exclude
  unsigned threads = 1;     // threads the scan runs, which a reader may use too
};

// Opens the input and reads its samples, refusing what cannot be tested
// before any variant is read.  Throws ScanError.
std::unique_ptr<GenotypeInput> open_input(const InputOptions &options);

}  // namespace tesmora_scan

#endif
