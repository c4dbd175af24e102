// VCF, bgzipped VCF and BCF through htslib.  Builds without htslib (the
// Windows build) have no VCF support and say so.
#ifndef TESMORA_SCAN_VCF_SOURCE_H
#define TESMORA_SCAN_VCF_SOURCE_H

#include <memory>
#include <string>

#include "common/selection.h"
#include "input/genotype_input.h"
#include "people/id_list.h"
#include "people/samples.h"
#include "people/settle_groups.h"

namespace tesmora_scan {

// False when this build was made without htslib.
bool vcf_supported();

// Opens the file, matches the phenotype file's IID column against its
// sample names and refuses what cannot be tested, before any genotype is
// read.  `threads` decompression threads are used for bgzipped input.
std::unique_ptr<GenotypeInput> open_vcf(const std::string &path, const SampleOptions &sample_options,
                                        const SelectionFilter &selection, const VariantLists &lists, unsigned threads);

}  // namespace tesmora_scan

#endif
