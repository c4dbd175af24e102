// Oxford .sample files, as BGEN's sample list: a header line of column
// names, a line of column types, then one sample a line.  Both forms plink2
// reads are taken: the original one whose columns start ID_1 ID_2 missing
// (the sample is ID_2), and the newer one whose first column is ID.  A
// column named sex gives the sexes (1 or M male, 2 or F female); the first
// column of type B, the phenotypes (1 case, 0 control, NA or -9 missing).
#ifndef TESMORA_SCAN_SAMPLE_FILE_H
#define TESMORA_SCAN_SAMPLE_FILE_H

#include <istream>
#include <string>

#include "people/samples.h"

namespace tesmora_scan {

struct SampleFile {
  Samples samples;          // keys (the sample IDs), groups and sexes
  bool has_phenotype = false;
  bool has_sex = false;
};

// Throws ScanError naming FILE:LINE for a missing header, a line of the
// wrong width, a duplicate ID or a phenotype other than 0, 1 or missing.
SampleFile read_sample_file(std::istream &in, const std::string &name);

}  // namespace tesmora_scan

#endif
