#include "run/plan.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "common/threads.h"

namespace tesmora_scan {

namespace {

// The progress line goes to standard error when that is a terminal, but not
// when the rows go to the same terminal: it would be drawn into them.
bool progress_fits(bool rows_to_stdout) {
  if (!isatty(fileno(stderr))) return false;
  if (!rows_to_stdout || !isatty(fileno(stdout))) return true;
#if defined(_WIN32)
  return false;
#else
  struct stat out, err;
  return fstat(fileno(stdout), &out) == 0 && fstat(fileno(stderr), &err) == 0 && out.st_rdev != err.st_rdev;
#endif
}

}  // namespace

Plan resolve_plan(const CommandLine &command_line, const AlleleTest &test) {
  Plan plan;
  plan.genotypes = command_line.genotypes();
  // More threads than cores only add batches in flight (memory) and
  // switching: a request beyond the cores is lowered, and the summary says so.
  const unsigned cores = available_cores();
  plan.threads = std::min(command_line.threads != 0 ? command_line.threads : cores, cores);
  if (command_line.threads > cores)
    plan.threads_note = "; --threads " + std::to_string(command_line.threads) + " lowered to " +
                        std::to_string(cores) + ", the cores available";
  // VCF and BGEN sample names are matched against the lists' IIDs.
  const bool iid_only = !command_line.vcf.empty() || !command_line.bgen.path.empty();
  if (!command_line.keep.empty())
    plan.keep.reset(new IdList(IdList::read_people_file(command_line.keep, "--keep", iid_only)));
  if (!command_line.remove.empty())
    plan.remove.reset(new IdList(IdList::read_people_file(command_line.remove, "--remove", iid_only)));
  if (!command_line.extract.empty()) {
    IdList extract = IdList::read_variants_file(command_line.extract, "--extract");
    if (extract.empty()) throw ScanError(command_line.extract + ": --extract lists no variant");
    plan.extract.reset(new IdList(std::move(extract)));
  }
  if (!command_line.exclude.empty())
    plan.exclude.reset(new IdList(IdList::read_variants_file(command_line.exclude, "--exclude")));
  if (plan.genotypes) {
    plan.row_options = row_options_of(command_line);
    plan.catalog_fields = catalog_fields_of(command_line);
    plan.rows = make_genotype_rows(plan.row_options);
  } else {
    plan.rows = make_counts_rows();
  }
  if (command_line.midp && test.extended == nullptr)
    throw ScanError("--midp: the module has no tesmora_allele_test_ex (it predates the mid-p)");
  // GWAS-SSF forbids p = 0, which only -log10 p avoids far out.
  if (plan.row_options.format == OutputFormat::kGwasSsf && test.extended == nullptr)
    throw ScanError("--format gwas-ssf: the module has no tesmora_allele_test_ex (it predates -log10 p)");
  if ((!command_line.strata.empty() || !command_line.strata_name.empty()) && test.strata == nullptr)
    throw ScanError("--strata: the module has no tesmora_strata_test (it predates the stratified test)");
  if ((plan.rows->needs_hwe() || command_line.min_hwe_p > 0) && test.hwe == nullptr)
    throw ScanError("the Hardy-Weinberg test: the module has no tesmora_hwe_test");

  InputOptions &input = plan.input;
  input.bfile = command_line.bfile;
  input.vcf = command_line.vcf;
  input.bgen = command_line.bgen;
  input.counts_file = command_line.counts_file;
  input.pheno = command_line.pheno;
  input.pheno_name = command_line.pheno_name;
  input.columns.all = command_line.all_pheno;
  if (!names_several_columns(command_line.pheno_name, input.columns.items)) input.columns.items.clear();
  if (!command_line.pheno_col_nums.empty()) input.columns.numbers = parse_column_numbers(command_line.pheno_col_nums);
  plan.several_traits = input.columns.several();
  plan.long_table = command_line.pheno_out == "long";
  input.sex = command_line.sex;
  input.strata = command_line.strata;
  input.strata_name = command_line.strata_name;
  // X's males make a stratum of their own, which needs the stratified test.
  input.x_females_only = command_line.x_females_only || test.strata == nullptr;
  input.split_par = command_line.split_par;
  input.selection = &command_line.selection;
  input.keep = plan.keep.get();
  input.remove = plan.remove.get();
  input.extract = plan.extract.get();
  input.exclude = plan.exclude.get();
  input.max_individuals = test.max_individuals;
  input.threads = plan.threads;

  plan.pipeline.threads = plan.genotypes ? plan.threads : 1;
  plan.pipeline.progress =
      plan.genotypes && !command_line.quiet && progress_fits(command_line.out.empty() || command_line.out == "-");
  plan.pipeline.min_maf = command_line.min_maf;
  plan.pipeline.max_missing = command_line.max_missing;
  plan.pipeline.min_hwe_p = command_line.min_hwe_p;
  plan.pipeline.hwe_midp = command_line.hwe_midp;
  plan.pipeline.min_mac = command_line.min_mac;
  plan.pipeline.midp = command_line.midp;
  plan.pipeline.pooled_lambda = !command_line.strata.empty() || !command_line.strata_name.empty();
  plan.output.threads = plan.threads;
  // GWAS-SSF and regenie headers carry no '#', which tabix would take for a row.
  plan.output.index_by_position = plan.genotypes && plan.row_options.format == OutputFormat::kTable;
  return plan;
}

}  // namespace tesmora_scan
