/*
 * Settles who is tested, applying the options to one shared Samples in a fixed order: phenotypes,
 * sexes, keep and remove lists, then strata. The lists and strata take people out of the groups
 * the phenotypes set, so the checks for too many people or a missing group come last.
 */
#include "people/settle_groups.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "common/scan_common.h"
#include "people/sex_chromosomes.h"
#include "people/strata.h"

namespace tesmora_scan {

void settle_groups(Samples &samples, const SampleOptions &options, bool match_iid_only) {
  if (!options.pheno.empty()) {
    auto pheno = open_phenotype_file(options.pheno);
    const std::string name = options.pheno == "-" ? "standard input" : options.pheno;
    if (options.columns.several())
      apply_phenotype_columns(samples, *pheno, name, match_iid_only, options.columns);
    else
      apply_phenotype_file(samples, *pheno, name, match_iid_only, options.pheno_name,
                           options.columns.numbers.empty() ? 0 : options.columns.numbers[0]);
  }
  if (!options.sex.empty()) {
    check_readable_file(options.sex);
    std::ifstream sex(options.sex);
    if (!sex) throw ScanError(options.sex + ": cannot open: " + std::strerror(errno));
    // Sexes already read stay and the rest start as unknown. apply_sex_file writes by key index,
    // so the vector must be as long as the keys.
    samples.sexes.resize(samples.keys.size(), kUnknownSex);
    apply_sex_file(sex, options.sex, samples.keys, match_iid_only, samples.sexes, samples.sexes_not_in_file);
    samples.sex_known = true;
  }
  apply_people_lists(samples, options.keep, options.remove);
  samples.x_females_only = options.x_females_only;
  samples.split_par = options.split_par;
  if (!options.strata.empty() || !options.strata_name.empty()) {
    const std::string &path = options.strata.empty() ? options.pheno : options.strata;
    auto in = open_phenotype_file(path);
    apply_strata_file(samples, *in, path == "-" ? "standard input" : path, match_iid_only, options.strata_name);
    leave_out_unstratified(samples);
    // Recounts because people without a stratum have just been left out; with several traits,
    // settle_traits counts below instead.
    if (samples.traits.empty()) samples.count_groups();
  }
  if (samples.traits.empty()) {
    samples.check_testable(options.max_individuals);
    return;
  }
  settle_traits(samples);
  bool any_testable = false;
  for (const Trait &trait : samples.traits) {
    any_testable = any_testable || trait.testable();
    // The limit applies to a trait's own people, not to the union: at a limit of 1000, two traits
    // of 600 pass, while one of 1001 throws even if it has only cases.
    if (trait.cases + trait.controls > options.max_individuals)
      throw ScanError(samples.phenotype_source + ": " + trait.name + ": " + std::to_string(trait.cases + trait.controls) +
                      " people have a phenotype, more than the " + std::to_string(options.max_individuals) +
                      " the exact test covers; test a subset (--keep)");
  }
  if (!any_testable)
    throw ScanError(samples.phenotype_source + ": no phenotype column has both cases (2) and controls (1) among " +
                    std::to_string(samples.keys.size()) + " samples; the test needs both groups");
}

}  // namespace tesmora_scan
