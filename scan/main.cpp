// tesmora-scan: the exact allelic test for every variant of a genotype file.
//
// Reads a PLINK 1 binary fileset (--bfile), a VCF/BCF (--vcf), a BGEN file
// (--bgen) or a file of six-count lines, and loads the tesmora module at run
// time through the platform's loader.  Exit status: 0 success, 1 bad input
// or a failed read or write (one line on standard error), 2 a bad command
// line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "common/interrupt.h"
#include "common/scan_common.h"
#include "input/fileset.h"
#include "input/genotype_input.h"
#include "input/open_input.h"
#include "input/trait_counts.h"
#include "output/bgzf_output.h"
#include "output/open_output.h"
#include "output/output_file.h"
#include "output/ssf_metadata.h"
#include "output/trait_files.h"
#include "people/sex_chromosomes.h"
#include "people/strata.h"
#include "run/command_line.h"
#include "run/module_loader.h"
#include "run/pipeline.h"
#include "run/plan.h"
#include "run/report.h"
#include "tesmora.h"

#if !defined(TESMORA_SCAN_VERSION)
#define TESMORA_SCAN_VERSION "unknown"
#endif

namespace tesmora_scan {

namespace {

// The singular is for exactly 1: "1 variant", but "0 variants" and "2 variants".
std::string count_of(int64_t n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What the filters left out (and the format), as "; N variants above
// --geno X" and so on.
template <typename Counts>
std::string filter_counts(const PipelineOptions &filters, const Counts &stats) {
  std::string text;
  char number[32];
  if (filters.max_missing >= 0) {
    std::snprintf(number, sizeof number, "%g", filters.max_missing);
    text += "; " + count_of(stats.above_geno, "variant", "variants") + " above --geno " + number;
  }
  if (filters.min_hwe_p > 0) {
    std::snprintf(number, sizeof number, "%g", filters.min_hwe_p);
    text += "; " + count_of(stats.below_hwe, "variant", "variants") + " below --hwe " + number +
            (filters.hwe_midp ? " midp" : "") + " (controls)";
  }
  if (filters.min_maf > 0) {
    std::snprintf(number, sizeof number, "%g", filters.min_maf);
    text += "; " + count_of(stats.below_maf, "variant", "variants") + " below --maf " + number;
  }
  if (filters.min_mac > 0)
    text += "; " + count_of(stats.below_mac, "variant", "variants") + " below --mac " + std::to_string(filters.min_mac);
  static const char *const kStatusNames[5] = {"", "TESMORA_NEGATIVE_COUNT", "TESMORA_SAMPLE_TOO_LARGE",
                                              "TESMORA_BAD_ARGUMENT", "TESMORA_BEYOND_WORKSPACE"};
  for (int k = 1; k < 5; ++k)
    if (stats.not_computed[k] > 0)
      text += "; " + count_of(stats.not_computed[k], "variant", "variants") + " with P NA (the test gave " +
              kStatusNames[k] + ")";
  if (stats.format_left_out > 0)
    text += "; " + count_of(stats.format_left_out, "variant", "variants") +
            " left out of the GWAS-SSF file (chromosome outside 1-22, X, Y, MT, or alleles not of A, C, G, T)";
  return text;
}

// What the sex chromosomes, the subsetting flags, the inflation factor and
// the output add to the summary.
std::string results_summary(const ScanReport &report, const Samples &samples, const Plan &plan) {
  const BatchStats &stats = report.stats;
  std::string text;
  if (stats.x_tested > 0) {
    const int64_t males = males_with_phenotype(samples.groups, samples.sexes);
    text += "; " + count_of(stats.x_tested, "X variant", "X variants");
    if (!samples.sex_known)
      text += " tested with every call as it is (no sexes: see --sex)";
    else if (males_on_x(samples))
      text += " tested with the " + count_of(males, "male", "males") + " haploid (" +
              count_of(stats.male_het_calls, "heterozygous call", "heterozygous calls") + " of males missing)";
    else
      text += " tested without the " + count_of(males, "male", "males");
  }
  if (stats.pseudo_autosomal > 0)
    text += "; " + count_of(stats.pseudo_autosomal, "X variant", "X variants") +
            " in --split-par's regions (PAR1, PAR2), diploid";
  if (!samples.strata.empty()) {
    text += "; " + count_of(static_cast<int64_t>(samples.strata_names.size()), "stratum", "strata") + " from " +
            samples.strata_source + ", " + count_of(samples.without_stratum, "person", "people") +
            " without a stratum left out";
    if (samples.strata_not_in_file > 0)
      text += ", " + count_of(samples.strata_not_in_file, "line", "lines") + " for samples not in the file";
  }
  if (stats.haploid_skipped > 0)
    text += "; " + count_of(stats.haploid_skipped, "haploid variant", "haploid variants") + " (Y, MT) skipped";
  if (samples.left_out_by_lists > 0)
    text += "; " + count_of(samples.left_out_by_lists, "person", "people") + " left out by --keep/--remove";
  if (stats.not_listed > 0)
    text += "; " + count_of(stats.not_listed, "variant", "variants") + " left out by --extract/--exclude";
  const IdList *lists[] = {plan.keep.get(), plan.remove.get(), plan.extract.get(), plan.exclude.get()};
  const IdFinds *finds[] = {&report.finds.keep, &report.finds.remove, &report.finds.extract, &report.finds.exclude};
  for (size_t k = 0; k < 4; ++k)
    if (lists[k] != nullptr && finds[k]->not_found() > 0)
      text += "; " + lists[k]->flag() + ": " + count_of(finds[k]->not_found(), "ID", "IDs") +
              (k < 2 ? " not in the file" : " matching no variant read");
  if (samples.sexes_not_in_file > 0)
    text += "; --sex: " + count_of(samples.sexes_not_in_file, "sample", "samples") + " not in the file";
  const PipelineOptions &filters = plan.pipeline;
  // A scan of several traits gives each trait's filter counts on its line.
  if (report.traits.empty()) text += filter_counts(filters, stats);
  text += filters.midp ? "; mid-p (P, LOG10_P and lambda)" : "";
  if (report.traits.empty() && samples.strata.empty()) text += "; lambda " + report.lambda.text();
  if (report.traits.empty() && !samples.strata.empty())
    text += "; lambda pooled " + report.pooled_lambda.text() + ", stratified " + report.lambda.text();
  if (!report.output_note.empty()) text += "; " + report.output_note;
  return text;
}

std::string summary_line(const BatchStats &stats, const Samples &samples, const std::string &results,
                         double seconds, const std::string &threads_note) {
  char line[640];
  std::snprintf(line, sizeof line,
                "tesmora-scan: %lld variants tested, skipped %lld multi-allelic and %lld outside --chr/--region%s; "
                "%lld non-diploid calls left out%s%s; sample size %lld: %lld cases, %lld controls, "
                "%lld samples without a phenotype",
                static_cast<long long>(stats.tested), static_cast<long long>(stats.multiallelic),
                static_cast<long long>(stats.not_selected),
                stats.index_skipped ? " (the index skipped the records outside --region unread)" : "",
                static_cast<long long>(stats.non_diploid_calls),
                stats.records_without_gt > 0
                    ? (", " + std::to_string(stats.records_without_gt) + " records without GT (their calls missing)")
                          .c_str()
                    : "",
                stats.invalid_allele_calls > 0
                    ? (", " + count_of(stats.invalid_allele_calls, "call", "calls") +
                       " with an invalid allele index (such as 0/2 with one ALT) left out")
                          .c_str()
                    : "",
                static_cast<long long>(samples.cases + samples.controls), static_cast<long long>(samples.cases),
                static_cast<long long>(samples.controls),
                static_cast<long long>(samples.without_phenotype));
  std::string text = line;
  if (samples.phenotypes_not_in_file > 0)
    text += ", " + std::to_string(samples.phenotypes_not_in_file) + " phenotypes for samples not in the file";
  text += results;
  std::snprintf(line, sizeof line, "; %.2f s", seconds);
  return text + line + threads_note + "\n";
}

// An output file that is one of the inputs (the same file under any name:
// a link, a hard link, a path through another directory) would be replaced
// by the rows.  Throws ScanError naming both.
void refuse_output_over_input(const CommandLine &command_line) {
#if !defined(_WIN32)
  const std::string &out_path = command_line.out;
  if (out_path.empty() || out_path == "-") return;
  struct stat out;
  if (stat(out_path.c_str(), &out) != 0 || !S_ISREG(out.st_mode)) return;  // new, or written in place
  std::vector<std::string> inputs = {command_line.counts_file, command_line.pheno,  command_line.sex,
                                     command_line.keep,        command_line.remove, command_line.extract,
                                     command_line.exclude,     command_line.bgen.path,
                                     command_line.bgen.sample_file};
  if (!command_line.bfile.empty())
    for (const char *extension : {".bed", ".bim", ".fam"}) inputs.push_back(command_line.bfile + extension);
  if (!command_line.vcf.empty())
    for (const char *extension : {"", ".tbi", ".csi"}) inputs.push_back(command_line.vcf + extension);
  if (!command_line.bgen.path.empty()) inputs.push_back(command_line.bgen.path + ".bgi");
  for (const std::string &path : inputs) {
    struct stat in;
    if (path.empty() || path == "-" || stat(path.c_str(), &in) != 0) continue;
    if (in.st_dev == out.st_dev && in.st_ino == out.st_ino)
      throw ScanError(out_path + ": --out names an input of the scan (" + path +
                      "); the rows would replace it: choose another output file");
  }
#else
  (void)command_line;
#endif
}

// A scan of several traits: one line per trait, then the totals.
std::string trait_lines(const ScanReport &report, const Plan &plan, const Samples &samples) {
  std::string text;
  int64_t tested_traits = 0, rows = 0;
  for (size_t t = 0; t < samples.traits.size(); ++t) {
    const Trait &trait = samples.traits[t];
    const TraitResult &result = report.traits[t];
    text += "tesmora-scan: " + trait.name + ": " + count_of(trait.cases, "case", "cases") + ", " +
            count_of(trait.controls, "control", "controls") + ", " +
            count_of(trait.without_phenotype, "sample", "samples") + " without a phenotype; ";
    if (!trait.testable()) {
      text += std::string("not tested (no ") + (trait.cases == 0 ? "cases" : "controls") + ")\n";
      continue;
    }
    ++tested_traits;
    rows += result.tested;
    text += count_of(result.tested, "variant", "variants") + " tested";
    text += filter_counts(plan.pipeline, result);
    if (result.pooled_lambda)
      text += "; lambda pooled " + result.pooled_lambda->text() + ", stratified " + result.lambda->text() + "\n";
    else
      text += "; lambda " + result.lambda->text() + "\n";
  }
  text += "tesmora-scan: " + count_of(static_cast<int64_t>(samples.traits.size()), "trait", "traits") + ", " +
          std::to_string(tested_traits) + " tested, " + count_of(rows, "row", "rows") + " written in all\n";
  return text;
}

std::string traits_summary_line(const BatchStats &stats, const Samples &samples, const std::string &results,
                                double seconds, const std::string &threads_note) {
  char line[640];
  std::snprintf(line, sizeof line,
                "tesmora-scan: %lld variants counted for every trait, skipped %lld multi-allelic and %lld outside "
                "--chr/--region%s; %lld non-diploid calls left out; %lld samples, %lld with a phenotype in a "
                "tested trait",
                static_cast<long long>(stats.tested), static_cast<long long>(stats.multiallelic),
                static_cast<long long>(stats.not_selected),
                stats.index_skipped ? " (the index skipped the records outside --region unread)" : "",
                static_cast<long long>(stats.non_diploid_calls), static_cast<long long>(samples.keys.size()),
                static_cast<long long>(samples.cases));
  std::string text = line;
  if (samples.phenotypes_not_in_file > 0)
    text += ", " + std::to_string(samples.phenotypes_not_in_file) + " phenotypes for samples not in the file";
  text += results;
  std::snprintf(line, sizeof line, "; %.2f s", seconds);
  return text + line + threads_note + "\n";
}

// Takes the rows of a trait that is not tested: only its header comes.
class NoOutput : public RowOutput {
 public:
  void write(const std::string &) override {}
  void commit() override {}
};

// Several traits in one pass: the outputs (one file each, or the long
// table) are committed together once every row is written.
void run_traits(const CommandLine &command_line, const Plan &plan, const RowFormat &rows, const AlleleTest &test,
                GenotypeInput &input, ScanReport &report) {
  const Samples &samples = *input.samples();
  const TraitCounter counter(samples);
  input.release_trait_groups();
  TraitTargets targets;
  targets.counter = &counter;
  std::vector<std::unique_ptr<RowFormat>> trait_formats;
  std::unique_ptr<RowOutput> table;
  TraitCatalog catalog;
  std::unique_ptr<TraitFiles> files;
  NoOutput untested;
  std::unique_ptr<LambdaSpills> spills;
  if (plan.long_table) {
    table = open_output(command_line.out, plan.output);
    targets.outputs.push_back(table.get());
    spills.reset(new LambdaSpills(command_line.out, samples.traits.size()));
    // With strata a trait keeps two λ, in the one budget.
    targets.lambda_share =
        plan.pipeline.pooled_lambda ? std::max<size_t>(1, spills->share() / 2) : spills->share();
    for (size_t t = 0; t < samples.traits.size(); ++t) {
      const Trait &trait = samples.traits[t];
      trait_formats.push_back(make_trait_column_rows(rows, trait.name));
      targets.formats.push_back(trait_formats.back().get());
      targets.pooled_lambda_spills.push_back(trait.testable() && plan.pipeline.pooled_lambda ? spills->pooled_path(t)
                                                                                             : std::string());
      targets.lambda_spills.push_back(trait.testable() ? spills->path(t) : std::string());
    }
  } else {
    std::vector<std::string> names;
    for (const Trait &trait : samples.traits)
      if (trait.testable()) names.push_back(trait.name);
    if (plan.row_options.format == OutputFormat::kGwasSsf) {
      catalog.fields = plan.catalog_fields;
      catalog.software = std::string("tesmora-scan ") + TESMORA_SCAN_VERSION;
      for (const Trait &trait : samples.traits)
        if (trait.testable()) catalog.samples.push_back(CatalogSamples{trait.cases, trait.controls});
    }
    files.reset(new TraitFiles(command_line.out, names, plan.output,
                               plan.row_options.format == OutputFormat::kGwasSsf ? &catalog : nullptr));
    size_t next = 0;
    // With strata a trait keeps two λ, in the one budget.
    targets.lambda_share = plan.pipeline.pooled_lambda ? std::max<size_t>(1, files->lambda_share() / 2)
                                                       : files->lambda_share();
    for (const Trait &trait : samples.traits) {
      targets.formats.push_back(&rows);
      targets.pooled_lambda_spills.push_back(trait.testable() && plan.pipeline.pooled_lambda
                                                 ? files->pooled_lambda_spill(next)
                                                 : std::string());
      targets.lambda_spills.push_back(trait.testable() ? files->lambda_spill(next) : std::string());
      targets.outputs.push_back(trait.testable() ? &files->output(next++) : &untested);
    }
  }
  // The batches in flight hold a row per trait of each variant: about 16,384
  // rows (2 MB) a batch at most.
  input.variants().limit_batch_variants(std::max<size_t>(1, 16384 / samples.traits.size()));
  report.stats = run_trait_pipeline(input.variants(), test, targets, plan.pipeline, report.traits);
  // Each spilled λ read back, one trait at a time, while its file exists.
  for (const TraitResult &result : report.traits) {
    if (result.lambda) result.lambda->value();
    if (result.pooled_lambda) result.pooled_lambda->value();
  }
  if (table) {
    spills->remove();
    table->commit();
    report.output_note = table->note();
  } else {
    files->commit();
    report.output_note = files->note();
  }
}

// The module's test without a size limit where it has one; an older module's
// classic test covers samples as large as its table.
AlleleTest test_of(const tesmora_host::Module &module) {
  AlleleTest test;
  if (module.allele_test != nullptr) {
    test.function = module.allele_test;
    test.max_individuals = INT32_MAX;
  } else {
    test.function = module.test;
    test.max_individuals = TABLE_OF_LOG_FACTORIALS_SIZE - 1;
  }
  // Both loaders hand back code addresses as object pointers.
  test.extended = reinterpret_cast<ExtendedTestFunction>(module.allele_test_ex);
  test.hwe = reinterpret_cast<HweTestFunction>(module.hwe_test);
  test.strata = reinterpret_cast<StrataTestFunction>(module.strata_test);
  return test;
}

// The scan's one transaction: the output is committed only when every row
// is written, and destroyed uncommitted (leaving no file) on any failure.
// The command line is read, the plan resolved from it once, and what the
// scan finds goes to its report, which the summary reads.
int run(const CommandLine &command_line, const AlleleTest &test) {
  const auto start = std::chrono::steady_clock::now();
  refuse_output_over_input(command_line);
  const Plan plan = resolve_plan(command_line, test);
  ScanReport report;
  const std::unique_ptr<GenotypeInput> input = open_input(plan.input, report.finds);
  // The input's style of chromosome names is known once the input is open.
  std::unique_ptr<RowFormat> genotype_rows;
  if (plan.genotypes) {
    RowOptions row_options = plan.row_options;
    row_options.numeric_codes = numeric_codes_of(input->variants().chromosome_names());
    const Samples &samples = *input->samples();
    if (!row_options.columns.males_chosen) row_options.columns.males = males_on_x(samples);
    if (!row_options.columns.strata_chosen) row_options.columns.strata = !samples.strata.empty();
    row_options.strata_names = samples.strata_names;
    genotype_rows = make_genotype_rows(row_options);
  }
  const RowFormat &rows = genotype_rows ? *genotype_rows : *plan.rows;
  if (plan.several_traits) {
    run_traits(command_line, plan, rows, test, *input, report);
  } else {
    std::unique_ptr<RowOutput> out = open_output(command_line.out, plan.output);
    CatalogSamples catalog_samples;
    if (plan.row_options.format == OutputFormat::kGwasSsf) {
      catalog_samples.cases = input->samples()->cases;
      catalog_samples.controls = input->samples()->controls;
      out = wrap_catalog_output(std::move(out), command_line.out, plan.catalog_fields,
                                std::string("tesmora-scan ") + TESMORA_SCAN_VERSION, &catalog_samples);
    }
    report.stats = run_pipeline(input->variants(), test, rows, *out, plan.pipeline, &report.lambda,
                                &report.pooled_lambda);
    out->commit();
    report.output_note = out->note();
  }
  // A selection item that matches nothing is most often a misspelt name
  // (chr1 against 1 is matched already) or a region outside the file.
  const std::string &name = command_line.genotype_file();
  for (const std::string &item : command_line.selection.unmatched(report.finds.selection))
    std::fprintf(stderr, "tesmora-scan: warning: %s selects no variant of %s (0 tested)\n", item.c_str(),
                 name.c_str());
  // plink's VCF export writes males' X homozygotes haploid and their
  // heterozygotes diploid: without the sexes the first are left out and
  // the second counted, which biases the test.
  if (report.stats.x_records_with_haploid_calls > 0)
    std::fprintf(stderr, "tesmora-scan: warning: %s on X with haploid calls (%s left out)%s\n",
                 count_of(report.stats.x_records_with_haploid_calls, "variant", "variants").c_str(),
                 count_of(report.stats.x_haploid_calls, "call", "calls").c_str(),
                 input->samples() != nullptr && input->samples()->sex_known
                     ? " among the people tested"
                     : "; without --sex the males' diploid calls are counted: pass --sex FILE to count each "
                       "male's X call as one allele");
  if (plan.genotypes && !command_line.quiet) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string results = results_summary(report, *input->samples(), plan);
    if (plan.several_traits)
      std::fputs((trait_lines(report, plan, *input->samples()) +
                  traits_summary_line(report.stats, *input->samples(), results, seconds, plan.threads_note))
                     .c_str(),
                 stderr);
    else
      std::fputs(summary_line(report.stats, *input->samples(), results, seconds, plan.threads_note).c_str(), stderr);
  }
  return 0;
}

// --version: this program, the module it loaded and the build of the sums
// the module says it uses, and the genotype counting this program chose.
void print_version(const tesmora_host::Module &module) {
  std::printf("tesmora-scan %s\n", TESMORA_SCAN_VERSION);
  const std::string path = tesmora_host::module_path(module);
  std::printf("module: %s\n", path.empty() ? "(loaded; its file is not known)" : path.c_str());
  const char *module_set = module.instruction_set != nullptr ? module.instruction_set() : nullptr;
  std::printf("module instruction set: %s\n", module_set != nullptr ? module_set : "unknown");
  std::printf("genotype counting: %s\n", block_counting_name(block_counting_in_use()));
  const std::string htslib = htslib_version();
  if (htslib.empty()) std::printf("VCF/BCF input and bgzipped output: not in this build (no htslib)\n");
  else std::printf("VCF/BCF input and bgzipped output: htslib %s\n", htslib.c_str());
  const std::string bgen = bgen_libraries();
  if (bgen.empty()) std::printf("BGEN input: not in this build (no libdeflate, libzstd or libsqlite3)\n");
  else std::printf("BGEN input: %s\n", bgen.c_str());
}

}  // namespace

}  // namespace tesmora_scan

int main(int argc, char **argv) {
  using namespace tesmora_scan;
  install_interrupt_handlers();
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  CommandLine command_line;
  try {
    command_line = parse_command_line(argc, argv);
  } catch (const UsageError &e) {
    std::fprintf(stderr, "tesmora-scan: %s\nSee tesmora-scan --help for the options.\n", e.what());
    return 2;
  }

  tesmora_host::Module module;
  std::string error;
  if (!tesmora_host::load_module(command_line.library, module, error)) {
    std::fprintf(stderr, "tesmora-scan: %s\n", error.c_str());
    return 1;
  }
  if (command_line.version) {
    print_version(module);
    tesmora_host::unload_module(module);
    return 0;
  }
  int status;
  try {
    status = run(command_line, test_of(module));
  } catch (const ScanError &e) {
    std::fflush(stdout);
    std::fprintf(stderr, "tesmora-scan: %s\n", e.what());
    status = 1;
  } catch (const std::bad_alloc &) {
    std::fflush(stdout);
    std::fprintf(stderr, "tesmora-scan: out of memory\n");
    status = 1;
  }
  tesmora_host::unload_module(module);
  return status;
}
