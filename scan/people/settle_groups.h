// Who is a case and who a control, beyond the genotype file: the phenotype
// file, the sex file and the --keep and --remove lists applied to the
// samples a reader has read.
#ifndef TESMORA_SCAN_SETTLE_GROUPS_H
#define TESMORA_SCAN_SETTLE_GROUPS_H

#include <stdint.h>

#include <string>

#include "people/id_list.h"
#include "people/samples.h"

namespace tesmora_scan {

// What decides who is a case and who a control, beyond the genotype file.
struct SampleOptions {
  std::string pheno;            // --pheno FILE ("-": standard input); empty for none
  std::string pheno_name;       // --pheno-name: the phenotype column by its header name
  PhenotypeColumns columns;     // several traits: --pheno-name A,B / A-C, --all-pheno, --pheno-col-nums
  std::string sex;              // --sex FILE; empty for none
  std::string strata;           // --strata FILE; empty for none
  std::string strata_name;      // --strata-name: the phenotype file's column of strata
  bool x_females_only = false;  // --x-females-only
  SplitPar split_par;           // --split-par
  ListLookup keep, remove;      // --keep, --remove; not given for none
  int64_t max_individuals = 0;  // the most people the test covers
};

// Applies the phenotype file, if any (see apply_phenotype_file), the sex
// file (see apply_sex_file), the --keep and --remove lists (see
// apply_people_lists) and the strata (see apply_strata_file; the people
// without one are left out), then refuses what cannot be tested (see
// Samples::check_testable).  With several traits (options.columns) the
// columns go to samples.traits (see apply_phenotype_columns); a trait
// without cases or controls is left untested, and a ScanError names the
// phenotype file when no trait is testable or one has more people than the
// test covers.
void settle_groups(Samples &samples, const SampleOptions &options, bool match_iid_only);

}  // namespace tesmora_scan

#endif
