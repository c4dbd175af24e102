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
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "counts_file.h"
#include "fileset.h"
#include "interrupt.h"
#include "module_loader.h"
#include "output_file.h"
#include "pipeline.h"
#include "scan_common.h"
#include "selection.h"
#include "threads.h"
#include "vcf_source.h"

namespace tesmora_scan {

namespace {

const char kUsage[] =
    "usage: tesmora-scan --bfile PREFIX [--pheno FILE] [OPTIONS]\n"
    "       tesmora-scan --vcf FILE --pheno FILE [OPTIONS]\n"
    "       tesmora-scan [--out FILE] [--library PATH] [COUNTS_FILE]\n"
    "The exact allelic test for every variant, cases (phenotype 2) against\n"
    "controls (phenotype 1).\n"
    "  --bfile PREFIX       PLINK 1 binary fileset PREFIX.bed, .bim, .fam\n"
    "  --vcf FILE           VCF, bgzipped VCF or BCF (needs --pheno); - for standard input\n"
    "  --pheno FILE         phenotypes (overrides the .fam's): FID IID value, or a header\n"
    "                       line FID IID NAME..., #FID IID NAME... or #IID NAME...; - for\n"
    "                       standard input\n"
    "  --pheno-name NAME    the phenotype column NAME (default: the first after the IDs)\n"
    "  --chr LIST           only these chromosomes, such as 1-4,X\n"
    "  --region LIST        only these regions: CHR, CHR:POS, CHR:FROM-TO or CHR:FROM-,\n"
    "                       separated by commas (1-based, inclusive)\n"
    "  --threads N          threads (default: every core; at most 256 are used)\n"
    "  --out FILE           output file (default: standard output)\n"
    "  --quiet              no progress line and no summary\n"
    "  --library PATH       load the tesmora module from PATH instead of by name\n"
    "Without --bfile or --vcf, reads COUNTS_FILE (or standard input when it is\n"
    "absent or -): one marker a line, [NAME] G1AA G1AB G1BB G2AA G2AB G2BB.\n";

constexpr unsigned kMaxThreads = 256;

struct Options {
  std::string library = tesmora_host::default_module_name();
  std::string bfile, vcf, pheno, pheno_name, out, counts_file;
  bool have_counts_file = false;
  Selection selection;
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
    if (arg == "--library") options.library = value();
    else if (arg == "--bfile") options.bfile = value();
    else if (arg == "--vcf") options.vcf = value();
    else if (arg == "--pheno") options.pheno = value();
    else if (arg == "--pheno-name") options.pheno_name = value();
    else if (arg == "--out") options.out = value();
    else if (arg == "--chr") {
      options.selection.set_chromosomes(value());
      options.selection_given = true;
    } else if (arg == "--region") {
      options.selection.add_regions(value());
      options.selection_given = true;
    } else if (arg == "--threads") options.threads = parse_threads(value());
    else if (arg == "--quiet") options.quiet = true;
    else if ((arg.size() < 2 || arg[0] != '-') && !options.have_counts_file) {
      options.counts_file = arg;
      options.have_counts_file = true;
    } else if (arg.size() >= 2 && arg[0] == '-') {
      throw UsageError("unknown option " + arg);
    } else {
      throw UsageError("more than one input file: " + arg);
    }
  }
  const bool genotypes = !options.bfile.empty() || !options.vcf.empty();
  if (!options.bfile.empty() && !options.vcf.empty()) throw UsageError("--bfile and --vcf cannot be combined");
  if (genotypes && options.have_counts_file)
    throw UsageError("a counts file cannot be combined with --bfile or --vcf: " + options.counts_file);
  if (!options.vcf.empty() && options.pheno.empty())
    throw UsageError("--vcf needs --pheno: a VCF carries no phenotypes");
  if (options.vcf == "-" && options.pheno == "-")
    throw UsageError("--vcf - and --pheno - cannot both read standard input");
  if (!options.pheno_name.empty() && options.pheno.empty())
    throw UsageError("--pheno-name needs --pheno");
  if (!genotypes && (!options.pheno.empty() || !options.pheno_name.empty() || options.selection_given || options.threads != 0))
    throw UsageError("--pheno, --pheno-name, --chr, --region and --threads need --bfile or --vcf");
  return options;
}

std::string summary_line(const BatchStats &stats, const Samples &samples, double seconds) {
  char line[512];
  std::snprintf(line, sizeof line,
                "tesmora-scan: %lld variants tested, skipped %lld multi-allelic and %lld outside --chr/--region; "
                "%lld non-diploid calls left out; %lld cases, %lld controls, %lld samples without a phenotype",
                static_cast<long long>(stats.tested), static_cast<long long>(stats.multiallelic),
                static_cast<long long>(stats.not_selected), static_cast<long long>(stats.non_diploid_calls),
                static_cast<long long>(samples.cases), static_cast<long long>(samples.controls),
                static_cast<long long>(samples.without_phenotype));
  std::string text = line;
  if (samples.phenotypes_not_in_file > 0)
    text += ", " + std::to_string(samples.phenotypes_not_in_file) + " phenotypes for samples not in the file";
  std::snprintf(line, sizeof line, "; %.2f s\n", seconds);
  return text + line;
}

int run(const Options &options, const tesmora_host::Module &module) {
  const auto start = std::chrono::steady_clock::now();
  const TestFunction test = module.test;
  if (options.bfile.empty() && options.vcf.empty()) {
    std::unique_ptr<std::ifstream> file;
    std::istream *in = &std::cin;
    std::string source = "<stdin>";
    if (options.have_counts_file && options.counts_file != "-") {
      source = options.counts_file;
      check_readable_file(source);
      file.reset(new std::ifstream(source));
      if (!*file) throw ScanError(source + ": cannot open");
      in = file.get();
    }
    OutputFile out(options.out);
    try {
      scan_counts_file(*in, source, test, out);
      out.commit();
    } catch (...) {
      out.abandon();
      throw;
    }
    return 0;
  }

  // Beyond a few hundred threads the batches in flight cost more memory
  // than the threads bring.
  const unsigned threads = std::min(kMaxThreads, options.threads != 0 ? options.threads : available_cores());
  std::unique_ptr<Fileset> fileset;
  std::unique_ptr<VcfInput> vcf;
  VariantSource *source;
  const Samples *samples;
  if (!options.bfile.empty()) {
    fileset.reset(new Fileset(options.bfile, options.pheno, options.selection, options.pheno_name));
    source = &fileset->source();
    samples = &fileset->samples();
  } else {
    if (!vcf_supported())
      throw ScanError(options.vcf + ": this build of tesmora-scan has no VCF/BCF support (it was built "
                      "without htslib); convert the file with plink --vcf FILE --make-bed and use --bfile");
    vcf = open_vcf(options.vcf, options.pheno, options.pheno_name, options.selection, threads);
    source = &vcf->source();
    samples = &vcf->samples();
  }
  PipelineOptions pipeline;
  pipeline.threads = threads;
  pipeline.progress = !options.quiet && isatty(fileno(stderr));
  OutputFile out(options.out);
  BatchStats stats;
  try {
    stats = run_pipeline(*source, test, out, pipeline);
    out.commit();
  } catch (...) {
    out.abandon();
    throw;
  }
  // A selection item that matches nothing is most often a misspelt name
  // (chr1 against 1 is matched already) or a region outside the file.
  const std::string &input = options.bfile.empty() ? options.vcf : options.bfile;
  for (const std::string &item : options.selection.unmatched())
    std::fprintf(stderr, "tesmora-scan: warning: %s selects no variant of %s (0 tested)\n", item.c_str(),
                 input.c_str());
  if (!options.quiet) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fputs(summary_line(stats, *samples, seconds).c_str(), stderr);
  }
  return 0;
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
    status = run(options, module);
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
