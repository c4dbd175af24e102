// Opens a scan's input: chooses the reader (a PLINK fileset, a VCF/BCF, a
// BGEN file or a counts file) from the plan's input options, and hands it the parts of the
// report it fills as it reads.
#ifndef TESMORA_SCAN_OPEN_INPUT_H
#define TESMORA_SCAN_OPEN_INPUT_H

#include <stdint.h>

#include <memory>
#include <string>

#include "common/selection.h"
#include "input/bgen_options.h"
#include "input/genotype_input.h"
#include "people/id_list.h"

namespace tesmora_scan {

// What the input is and how to read it, read-only.  The selection and the
// lists belong to the caller and outlive the input.
struct InputOptions {
  std::string bfile;        // --bfile PREFIX
  std::string vcf;          // --vcf FILE
  BgenOptions bgen;         // --bgen FILE (path empty: none), --sample, --hard-call-threshold
  std::string counts_file;  // without any: a counts file ("" or "-": standard input)
  std::string pheno;        // --pheno FILE ("-": standard input); empty for none
  std::string pheno_name;   // --pheno-name
  PhenotypeColumns columns; // several traits, one pass
  std::string sex;          // --sex FILE; empty for none
  std::string strata, strata_name;  // --strata FILE, --strata-name; empty for none
  bool x_females_only = false;      // --x-females-only (or a module without the stratified test)
  SplitPar split_par;               // --split-par
  const Selection *selection = nullptr;  // --chr, --region; null for every variant
  // --keep, --remove, --extract, --exclude; null for none.
  const IdList *keep = nullptr, *remove = nullptr, *extract = nullptr, *exclude = nullptr;
  int64_t max_individuals = 0;  // the most people the test covers
  unsigned threads = 1;         // threads the scan runs, which a reader may use too
};

// What reading the input found of the selection and the lists: marked by
// the readers as they read (from several threads at once), read by the
// summary once the scan is over.
struct InputFinds {
  SelectionMatches selection;
  IdFinds keep, remove, extract, exclude;
};

// The libraries this build reads BGEN input with, as "libdeflate 1.14, zstd
// 1.5.4, SQLite 3.40.1"; empty when it was built without them.
std::string bgen_libraries();

// Opens the input and reads its samples, refusing what cannot be tested
// before any variant is read; the input marks what it finds in `finds`,
// which must outlive it.  Throws ScanError.
std::unique_ptr<GenotypeInput> open_input(const InputOptions &options, InputFinds &finds);

}  // namespace tesmora_scan

#endif
