// The command line of tesmora-scan, parsed once and read-only from then on.
#ifndef TESMORA_SCAN_COMMAND_LINE_H
#define TESMORA_SCAN_COMMAND_LINE_H

#include <string>
#include <vector>

#include "common/selection.h"
#include "input/bgen_options.h"
#include "output/row_format.h"
#include "output/ssf_metadata.h"
#include "people/samples.h"
#include "run/module_loader.h"

namespace tesmora_scan {

extern const char kUsage[];

// What the command line says, as it says it: file names, flags and numbers.
// What follows from it (threads, lists, formats) is the plan's.
struct CommandLine {
  std::string library = tesmora_host::default_module_name();  // --library
  std::string bfile;        // --bfile PREFIX
  std::string vcf;          // --vcf FILE
  BgenOptions bgen;         // --bgen FILE MODE (path empty: none), --sample, --hard-call-threshold
  bool bgen_options_given = false;  // --sample, --hard-call-threshold
  std::string counts_file;  // a counts file ("" or "-": standard input)
  bool have_counts_file = false;
  std::string pheno, pheno_name, sex;        // --pheno, --pheno-name, --sex
  bool x_females_only = false;               // --x-females-only
  std::string split_par_text;                // --split-par, as given (two words joined by a comma)
  SplitPar split_par;                        // and as parsed
  std::string strata, strata_name;           // --strata, --strata-name
  bool all_pheno = false;                    // --all-pheno
  std::string pheno_col_nums;                // --pheno-col-nums, as given
  std::string pheno_out;                     // --pheno-out: "files" (the default) or "long"
  Selection selection;                       // --chr, --region
  bool selection_given = false;
  std::string keep, remove, extract, exclude;  // the list files; empty for none
  double min_maf = 0;                        // --maf
  double max_missing = -1;                   // --geno; < 0 for none
  double min_hwe_p = 0;                      // --hwe; 0 for none
  bool hwe_midp = false;                     // --hwe P midp
  int64_t min_mac = 0;                       // --mac
  bool midp = false;                         // --midp
  std::string cols;                          // --cols, as given
  double ci_level = 0;                       // --ci; 0 for none
  std::string output_chr;                    // --output-chr, as given
  std::string format;                        // --format, as given; empty for the table
  bool ssf_neg_log10 = false;                // --format gwas-ssf neg-log10-p
  std::vector<std::string> ssf_fields;       // --ssf-field KEY=VALUE, in order
  bool subsets_given = false;
  std::string out;          // --out; empty for standard output
  unsigned threads = 0;     // --threads; 0 for every core
  bool quiet = false;
  bool version = false;

  // --bfile, --vcf or --bgen: people and their calls, rather than a counts
  // file.
  bool genotypes() const { return !bfile.empty() || !vcf.empty() || !bgen.path.empty(); }
  // The genotype file as given (a fileset's prefix), for messages; empty
  // for a counts file.
  const std::string &genotype_file() const {
    return !bfile.empty() ? bfile : !bgen.path.empty() ? bgen.path : vcf;
  }
};

// Throws UsageError for a bad command line.
CommandLine parse_command_line(int argc, char **argv);

// The rows the command line asks for: --format, --cols, --ci, --output-chr
// and --midp.  Throws UsageError (never for a parsed command line).
RowOptions row_options_of(const CommandLine &command_line);
// The --ssf-field list checked; empty unless --format gwas-ssf.  Throws
// UsageError (never for a parsed command line).
CatalogFields catalog_fields_of(const CommandLine &command_line);

}  // namespace tesmora_scan

#endif
