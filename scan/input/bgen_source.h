// BGEN input (v1.1, v1.2, v1.3): the file mapped into memory, its samples
// from its identifier block or a .sample file, its variant blocks walked by
// the reader and handed to the workers in runs, which decompress them and
// hard-call every sample as plink2 does.  With --chr or --region, an index
// beside the file (FILE.bgi) takes the reader straight to the blocks
// selected.
#ifndef TESMORA_SCAN_BGEN_SOURCE_H
#define TESMORA_SCAN_BGEN_SOURCE_H

#include <memory>
#include <string>

#include "common/selection.h"
#include "input/bgen_options.h"
#include "input/genotype_input.h"
#include "people/id_list.h"
#include "people/samples.h"
#include "people/settle_groups.h"

namespace tesmora_scan {

// Opens the file and its samples and refuses what cannot be tested before
// any variant is read.  Throws ScanError.
std::unique_ptr<GenotypeInput> open_bgen(const BgenOptions &bgen, const SampleOptions &sample_options,
                                         const SelectionFilter &selection, const VariantLists &lists);

// The libraries the reader decompresses and indexes with, and their
// versions, for --version.
std::string bgen_library_versions();

}  // namespace tesmora_scan

#endif
