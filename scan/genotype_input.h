// A scan's input, whatever its file: the people and their groups, and the
// variants.  open_input chooses the reader from the options; the scan then
// runs the same way for a PLINK fileset, a VCF/BCF, a BGEN file or a counts
// file.
#ifndef TESMORA_SCAN_GENOTYPE_INPUT_H
#define TESMORA_SCAN_GENOTYPE_INPUT_H

#include <memory>
#include <string>

#include "bgen_options.h"
#include "id_list.h"
#include "samples.h"
#include "scan_common.h"
#include "selection.h"
#include "variant_source.h"

namespace tesmora_scan {

// Genotype files (a fileset, a VCF/BCF) have people, whose calls the scan
// counts; a counts file has the counts alone.
enum class InputKind { kGenotypes, kCounts };

class GenotypeInput {
 public:
  virtual ~GenotypeInput() = default;
  virtual InputKind kind() const = 0;
  virtual VariantSource &variants() = 0;
  // The people and their groups; null for a counts file.
  virtual const Samples *samples() const = 0;
};

struct InputOptions {
  std::string bfile;        // --bfile PREFIX
  std::string vcf;          // --vcf FILE
  BgenOptions bgen;         // --bgen FILE (path empty: none), --sample, --hard-call-threshold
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
