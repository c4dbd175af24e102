// tesmora-scan: the exact allelic test for every variant of a genotype file.
//
// Reads a PLINK 1 binary fileset (--bfile), a VCF/BCF (--vcf) or a file of
// six-count lines, and loads the tesmora module at run time through the
// platform's loader.  Exit status: 0 success, 1 bad input or a failed read
// or write (one line on standard error), 2 a bad command line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "genotype_input.h"
#include "module_loader.h"
#include "output_file.h"
#include "pipeline.h"
#include "row_format.h"
#include "scan_common.h"
#include "selection.h"
#include "tesmora.h"
#include "threads.h"

namespace tesmora_scan {

namespace {

const char kUsage[] =
    "usage: tesmora-scan --bfile PREFIX [--pheno FILE] [OPTIONS]\n"
    "       tesmora-scan --vcf FILE --pheno FILE [OPTIONS]\n"
    "       tesmora-scan [--out FILE] [--library PATH] [COUNTS_FILE]\n"
    "The exact allelic test for every variant, cases (phenotype 2) against\n"
    "controls (phenotype 1).\n"
    "  --bfile PREFIX       PLINK 1 binary fileset PREFIX.bed, .bim, .fam\n"
    "  --vcf FILE           VCF, bgzipped VCF or BCF (needs --pheno)\n"
    "  --pheno FILE         phenotypes: FID IID value (overrides the .fam's)\n"
    "  --chr LIST           only these chromosomes, such as 1-4,X\n"
    "  --region CHR:FROM-TO only this region (1-based, inclusive)\n"
    "  --threads N          threads (default: every core; at most 256 are used)\n"
    "  --out FILE           output file (default: standard output)\n"
    "  --quiet              no progress line and no summary\n"
    "  --library PATH       load the tesmora module from PATH instead of by name\n"
    "Without --bfile or --vcf, reads COUNTS_FILE (or standard input when it is\n"
    "absent or -): one marker a line, [NAME] G1AA G1AB G1BB G2AA G2AB G2BB.\n";

constexpr unsigned kMaxThreads = 256;

struct Options {
  std::string library = tesmora_host::default_module_name();
  InputOptions input;
  std::string out;
  bool have_counts_file = false;
  bool selection_given = false;
  unsigned threads = 0;  // every core
  bool quiet = false;
};

unsigned parse_threads(const std::string &text) {
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos ||
      std::atoi(text.c_str()) < 1)
    throw UsageError("--threads: expected a number of threads from 1 to 9999, got '" + text + "'");
  return static_cast<unsigned>(std::atoi(text.c_str()));
}

Options parse_arguments(int argc, char **argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw UsageError(arg + " needs a value");
      return argv[++i];
    };
    InputOptions &input = options.input;
    if (arg == "--library") options.library = value();
    else if (arg == "--bfile") input.bfile = value();
    else if (arg == "--vcf") input.vcf = value();
    else if (arg == "--pheno") input.samples.pheno = value();
    else if (arg == "--out") options.out = value();
    else if (arg == "--chr") {
      input.selection.set_chromosomes(value());
      options.selection_given = true;
    } else if (arg == "--region") {
      input.selection.set_region(value());
      options.selection_given = true;
    } else if (arg == "--threads") options.threads = parse_threads(value());
    else if (arg == "--quiet") options.quiet = true;
    else if ((arg.size() < 2 || arg[0] != '-') && !options.have_counts_file) {
      input.counts_file = arg;
      options.have_counts_file = true;
    } else if (arg.size() >= 2 && arg[0] == '-') {
      throw UsageError("unknown option " + arg);
    } else {
      throw UsageError("more than one input file: " + arg);
    }
  }
  const InputOptions &input = options.input;
  const bool genotypes = !input.bfile.empty() || !input.vcf.empty();
  if (!input.bfile.empty() && !input.vcf.empty()) throw UsageError("--bfile and --vcf cannot be combined");
  if (genotypes && options.have_counts_file)
    throw UsageError("a counts file cannot be combined with --bfile or --vcf: " + input.counts_file);
  if (!input.vcf.empty() && input.samples.pheno.empty())
    throw UsageError("--vcf needs --pheno: a VCF carries no phenotypes");
  if (!genotypes && (!input.samples.pheno.empty() || options.selection_given || options.threads != 0))
    throw UsageError("--pheno, --chr, --region and --threads need --bfile or --vcf");
  return options;
}

std::string summary_line(const BatchStats &stats, const Samples &samples, double seconds) {
  char line[512];
  std::snprintf(line, sizeof line,
                "tesmora-scan: %lld variants tested, skipped %lld multi-allelic and %lld outside --chr/--region; "
                "%lld non-diploid calls left out; sample size %lld: %lld cases, %lld controls, "
                "%lld samples without a phenotype",
                static_cast<long long>(stats.tested), static_cast<long long>(stats.multiallelic),
                static_cast<long long>(stats.not_selected), static_cast<long long>(stats.non_diploid_calls),
                static_cast<long long>(samples.cases + samples.controls), static_cast<long long>(samples.cases), static_cast<long long>(samples.controls),
                static_cast<long long>(samples.without_phenotype));
  std::string text = line;
  if (samples.phenotypes_not_in_file > 0)
    text += ", " + std::to_string(samples.phenotypes_not_in_file) + " phenotypes for samples not in the file";
  std::snprintf(line, sizeof line, "; %.2f s\n", seconds);
  return text + line;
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
  return test;
}

// The scan's one transaction: the output is committed only when every row
// is written, and destroyed uncommitted (leaving no file) on any failure.
int run(Options options, const AlleleTest &test) {
  const auto start = std::chrono::steady_clock::now();
  // Beyond a few hundred threads the batches in flight cost more memory
  // than the threads bring.
  options.input.threads = std::min(kMaxThreads, options.threads != 0 ? options.threads : available_cores());
  options.input.samples.max_individuals = test.max_individuals;
  const std::unique_ptr<GenotypeInput> input = open_input(options.input);
  const bool genotypes = input->kind() == InputKind::kGenotypes;
  const std::unique_ptr<RowFormat> format = genotypes ? make_genotype_rows() : make_counts_rows();
  PipelineOptions pipeline;
  pipeline.threads = genotypes ? options.input.threads : 1;
  pipeline.progress = genotypes && !options.quiet && isatty(fileno(stderr));
  const std::unique_ptr<RowOutput> out = open_output(options.out);
  const BatchStats stats = run_pipeline(input->variants(), test, *format, *out, pipeline);
  out->commit();
  if (genotypes && !options.quiet) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fputs(summary_line(stats, *input->samples(), seconds).c_str(), stderr);
  }
  return 0;
}

}  // namespace

}  // namespace tesmora_scan

int main(int argc, char **argv) {
  using namespace tesmora_scan;
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  Options options;
  try {
    options = parse_arguments(argc, argv);
  } catch (const UsageError &e) {
    std::fprintf(stderr, "tesmora-scan: %s\n%s", e.what(), kUsage);
    return 2;
  }

  tesmora_host::Module module;
  std::string error;
  if (!tesmora_host::load_module(options.library, module, error)) {
    std::fprintf(stderr, "tesmora-scan: %s\n", error.c_str());
    return 1;
  }
  int status;
  try {
    status = run(options, test_of(module));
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
