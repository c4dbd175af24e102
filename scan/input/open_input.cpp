/*
 * Settles which single reader serves a scan: a fileset comes before BGEN, BGEN before VCF/BCF, and
 * a counts file is used when none of these is named. The three genotype readers get the same
 * sample options, selection filter and variant lists, built once before the choice. Those filters
 * are given addresses inside the caller's `finds`, so it must stay in place while the input is in
 * use.
 */
#include "input/open_input.h"

#if defined(TESMORA_HAVE_BGEN)
#include "input/bgen_source.h"
#endif
#include "input/counts_file.h"
#include "input/fileset.h"
#include "input/vcf_source.h"
#include "people/settle_groups.h"

namespace tesmora_scan {

namespace {

// The list, if given, with its finds made ready to mark.
ListLookup lookup(const IdList *list, IdFinds &finds) {
  // Without a list, `finds` is left as it was.
  if (list == nullptr) return ListLookup();
  finds = IdFinds(*list);
  return ListLookup(list, &finds);
}

}  // namespace

std::string bgen_libraries() {
#if defined(TESMORA_HAVE_BGEN)
  return bgen_library_versions();
#else
  return "";
#endif
}

std::unique_ptr<GenotypeInput> open_input(const InputOptions &options, InputFinds &finds) {
  // Returns before any filter is built, so a counts file leaves `finds` untouched.
  if (options.bfile.empty() && options.vcf.empty() && options.bgen.path.empty())
    return open_counts_file(options.counts_file);
  SampleOptions samples;
  samples.pheno = options.pheno;
  samples.pheno_name = options.pheno_name;
  samples.columns = options.columns;
  samples.sex = options.sex;
  samples.strata = options.strata;
  samples.strata_name = options.strata_name;
  samples.x_females_only = options.x_females_only;
  samples.split_par = options.split_par;
  samples.keep = lookup(options.keep, finds.keep);
  samples.remove = lookup(options.remove, finds.remove);
  samples.max_individuals = options.max_individuals;
  SelectionFilter selection;
  if (options.selection != nullptr) {
    // Sized to the selection before the filter is given its address; with no selection, the
    // default filter stands.
    finds.selection = SelectionMatches(*options.selection);
    selection = SelectionFilter(options.selection, &finds.selection);
  }
  const VariantLists lists(lookup(options.extract, finds.extract), lookup(options.exclude, finds.exclude));
  if (!options.bfile.empty())
    return std::unique_ptr<GenotypeInput>(new Fileset(options.bfile, samples, selection, lists));
  if (!options.bgen.path.empty()) {
#if defined(TESMORA_HAVE_BGEN)
    return open_bgen(options.bgen, samples, selection, lists);
#else
    throw ScanError(options.bgen.path + ": this build of tesmora-scan has no BGEN support (it was built without "
                    "libdeflate, libzstd or libsqlite3); convert the file with plink2 --bgen FILE ref-first "
                    "--sample FILE --make-bed and use --bfile");
#endif
  }
  // Only a VCF/BCF path can be left here: the first test returned when all three were empty.
  if (!vcf_supported())
    throw ScanError(options.vcf + ": this build of tesmora-scan has no VCF/BCF support (it was built "
                    "without htslib); convert the file with plink --vcf FILE --make-bed and use --bfile");
  return open_vcf(options.vcf, samples, selection, lists, options.threads);
}

}  // namespace tesmora_scan
