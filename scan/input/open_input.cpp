#include "input/open_input.h"

#include "input/counts_file.h"
#include "input/fileset.h"
#include "input/vcf_source.h"

namespace tesmora_scan {

std::unique_ptr<GenotypeInput> open_input(const InputOptions &options) {
  if (!options.bfile.empty())
    return std::unique_ptr<GenotypeInput>(new Fileset(options.bfile, options.samples, options.selection, options.lists));
  if (!options.vcf.empty()) {
    if (!vcf_supported())
      throw ScanError(options.vcf + ": this build of tesmora-scan has no VCF/BCF support (it was built "
                      "without htslib); convert the file with plink --vcf FILE --make-bed and use --bfile");
    return open_vcf(options.vcf, options.samples, options.selection, options.lists, options.threads);
  }
  return open_counts_file(options.counts_file);
}

}  // namespace tesmora_scan
