/*
 * Chooses the reader for a scan's input. The first path that is set wins, in the order fileset,
 * BGEN, VCF, and with none set the counts file is opened. A format the build cannot read ends in a
 * ScanError that names the file and suggests a conversion.
 */
#include "genotype_input.h"

#if defined(TESMORA_HAVE_BGEN)
#include "bgen_source.h"
#endif
#include "counts_file.h"
#include "fileset.h"
#include "vcf_source.h"

namespace tesmora_scan {

std::unique_ptr<GenotypeInput> open_input(const InputOptions &options) {
  if (!options.bfile.empty())
    return std::unique_ptr<GenotypeInput>(new Fileset(options.bfile, options.samples, options.selection, options.lists));
  if (!options.bgen.path.empty()) {
#if defined(TESMORA_HAVE_BGEN)
    // bgen_source.h is included only under this same macro, so the call must stay inside it.
    return open_bgen(options.bgen, options.samples, options.selection, options.lists);
#else
    throw ScanError(options.bgen.path + ": this build of tesmora-scan has no BGEN support (it was built without "
                    "libdeflate, libzstd or libsqlite3); convert the file with plink2 --bgen FILE ref-first "
                    "--sample FILE --make-bed and use --bfile");
#endif
  }
  if (!options.vcf.empty()) {
    if (!vcf_supported())
      throw ScanError(options.vcf + ": this build of tesmora-scan has no VCF/BCF support (it was built "
                      "without htslib); convert the file with plink --vcf FILE --make-bed and use --bfile");
    return open_vcf(options.vcf, options.samples, options.selection, options.lists, options.threads);
  }
  return open_counts_file(options.counts_file);
}

}  // namespace tesmora_scan
