#include "people/settle_groups.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "common/scan_common.h"
#include "people/sex_chromosomes.h"

namespace tesmora_scan {

void settle_groups(Samples &samples, const SampleOptions &options, bool match_iid_only) {
  if (!options.pheno.empty()) {
    auto pheno = open_phenotype_file(options.pheno);
    apply_phenotype_file(samples, *pheno, options.pheno == "-" ? "standard input" : options.pheno, match_iid_only,
                         options.pheno_name);
  }
  if (!options.sex.empty()) {
    check_readable_file(options.sex);
    std::ifstream sex(options.sex);
    if (!sex) throw ScanError(options.sex + ": cannot open: " + std::strerror(errno));
    samples.sexes.resize(samples.keys.size(), kUnknownSex);
    apply_sex_file(sex, options.sex, samples.keys, match_iid_only, samples.sexes, samples.sexes_not_in_file);
    samples.sex_known = true;
  }
  apply_people_lists(samples, options.keep, options.remove);
  samples.check_testable(options.max_individuals);
}

}  // namespace tesmora_scan
