// The command line of tesmora-scan, parsed once and read-only from then on.
#ifndef TESMORA_SCAN_COMMAND_LINE_H
#define TESMORA_SCAN_COMMAND_LINE_H

#include <string>

#include "common/selection.h"
#include "run/module_loader.h"

namespace tesmora_scan {

extern const char kUsage[];

// What the command line says, as it says it: file names, flags and numbers.
// What follows from it (threads, lists, formats) is the plan's.
struct CommandLine {
  std::string library = tesmora_host::default_module_name();  // --library
  std::string bfile;        // --bfile PREFIX
  std::string vcf;          // --vcf FILE
  std::string counts_file;  // a counts file ("" or "-": standard input)
  bool have_counts_file = false;
  std::string pheno, pheno_name, sex;        // --pheno, --pheno-name, --sex
  bool all_pheno = false;                    // --all-pheno
  std::string pheno_out;                     // --pheno-out: "files" (the default) or "long"
  Selection selection;                       // --chr, --region
  bool selection_given = false;
  std::string keep, remove, extract, exclude;  // the list files; empty for none
  double min_maf = 0;                        // --maf
  bool subsets_given = false;
  std::string out;          // --out; empty for standard output
  unsigned threads = 0;     // --threads; 0 for every core
  bool quiet = false;
  bool version = false;

  // --bfile or --vcf: people and their calls, rather than a counts file.
  bool genotypes() const { return !bfile.empty() || !vcf.empty(); }
};

// Throws UsageError for a bad command line.
CommandLine parse_command_line(int argc, char **argv);

}  // namespace tesmora_scan

#endif
