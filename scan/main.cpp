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
#include <vector>

#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "bgzf_output.h"
#include "fileset.h"
#include "genotype_input.h"
#include "interrupt.h"
#include "id_list.h"
#include "inflation.h"
#include "module_loader.h"
#include "output_file.h"
#include "pipeline.h"
#include "row_format.h"
#include "scan_common.h"
#include "selection.h"
#include "sex_chromosomes.h"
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
    "  --vcf FILE           VCF, bgzipped VCF or BCF (needs --pheno); - for standard input\n"
    "  --pheno FILE         phenotypes (overrides the .fam's): FID IID value, or a header\n"
    "                       line FID IID NAME..., #FID IID NAME... or #IID NAME...; - for\n"
    "                       standard input\n"
    "  --pheno-name NAME    the phenotype column NAME (default: the first after the IDs)\n"
    "  --chr LIST           only these chromosomes, such as 1-4,X\n"
    "  --region LIST        only these regions: CHR, CHR:POS, CHR:FROM-TO or CHR:FROM-,\n"
    "                       separated by commas (1-based, inclusive)\n"
    "  --threads N          threads (default and most: the cores available)\n"
    "  --keep FILE          only the people FILE lists (FID IID)\n"
    "  --remove FILE        all but the people FILE lists (FID IID)\n"
    "  --extract FILE       only the variants FILE lists by ID\n"
    "  --exclude FILE       all but the variants FILE lists by ID\n"
    "  --maf X              only variants whose minor-allele frequency is at least X\n"
    "  --sex FILE           sexes (FID IID SEX, 1 male, 2 female), for X in a VCF\n"
    "  --out FILE           output file (default: standard output); FILE.gz is\n"
    "                       bgzipped, with a tabix index when the rows are sorted\n"
    "  --quiet              no progress line and no summary (the progress line is drawn\n"
    "                       only on a terminal that does not also show the rows)\n"
    "  --version            version, module and build\n"
    "  --library PATH       load the tesmora module from PATH instead of by name\n"
    "Without --bfile or --vcf, reads COUNTS_FILE (or standard input when it is\n"
    "absent or -): one marker a line, [NAME] G1AA G1AB G1BB G2AA G2AB G2BB.\n";

struct Options {
  std::string library = tesmora_host::default_module_name();
  InputOptions input;
  std::string keep, remove, extract, exclude;
  double min_maf = 0;
  bool subsets_given = false;
  std::string out;
  bool have_counts_file = false;
  bool selection_given = false;
  unsigned threads = 0;  // every core
  bool quiet = false;
  bool version = false;
};

unsigned parse_threads(const std::string &text) {
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos ||
      std::atoi(text.c_str()) < 1)
    throw UsageError("--threads: expected a number of threads from 1 to 9999, got '" + text + "'");
  return static_cast<unsigned>(std::atoi(text.c_str()));
}

double parse_maf(const std::string &text) {
  char *end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || !(value >= 0 && value <= 0.5))
    throw UsageError("--maf: expected a minor-allele frequency from 0 to 0.5, got '" + text + "'");
  return value;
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
    else if (arg == "--pheno-name") input.samples.pheno_name = value();
    else if (arg == "--out") options.out = value();
    else if (arg == "--chr") {
      input.selection.set_chromosomes(value());
      options.selection_given = true;
    } else if (arg == "--region") {
      input.selection.add_regions(value());
      options.selection_given = true;
    } else if (arg == "--keep" || arg == "--remove" || arg == "--extract" || arg == "--exclude") {
      (arg == "--keep" ? options.keep : arg == "--remove" ? options.remove
                       : arg == "--extract" ? options.extract : options.exclude) = value();
      options.subsets_given = true;
    } else if (arg == "--maf") {
      options.min_maf = parse_maf(value());
      options.subsets_given = true;
    } else if (arg == "--sex") {
      input.samples.sex = value();
      options.subsets_given = true;
    } else if (arg == "--threads") options.threads = parse_threads(value());
    else if (arg == "--quiet") options.quiet = true;
    else if (arg == "--version") options.version = true;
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
  if (input.vcf == "-" && input.samples.pheno == "-")
    throw UsageError("--vcf - and --pheno - cannot both read standard input");
  if (!input.samples.pheno_name.empty() && input.samples.pheno.empty())
    throw UsageError("--pheno-name needs --pheno");
  if (!genotypes && (!input.samples.pheno.empty() || !input.samples.pheno_name.empty() || options.selection_given ||
                     options.threads != 0 || options.subsets_given))
    throw UsageError("--pheno, --pheno-name, --chr, --region, --threads, --keep, --remove, --extract, --exclude, "
                     "--maf and --sex need --bfile or --vcf");
  return options;
}

std::string count_of(int64_t n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What the sex chromosomes, the subsetting flags, the inflation factor and
// the output add to the summary.
std::string results_summary(const BatchStats &stats, const Samples &samples, const Options &options,
                            const InflationFactor &lambda, const RowOutput &out) {
  std::string text;
  if (stats.x_tested > 0) {
    text += "; " + count_of(stats.x_tested, "X variant", "X variants");
    text += samples.sex_known ? " tested without the " + count_of(males_with_phenotype(samples.groups, samples.sexes),
                                                                  "male", "males")
                              : " tested with every call as it is (no sexes: see --sex)";
  }
  if (stats.haploid_skipped > 0)
    text += "; " + count_of(stats.haploid_skipped, "haploid variant", "haploid variants") + " (Y, MT) skipped";
  if (samples.left_out_by_lists > 0)
    text += "; " + count_of(samples.left_out_by_lists, "person", "people") + " left out by --keep/--remove";
  if (stats.not_listed > 0)
    text += "; " + count_of(stats.not_listed, "variant", "variants") + " left out by --extract/--exclude";
  const IdList *lists[] = {options.input.samples.keep.get(), options.input.samples.remove.get(),
                           options.input.lists.extract(), options.input.lists.exclude()};
  for (size_t k = 0; k < 4; ++k)
    if (lists[k] != nullptr && lists[k]->not_found() > 0)
      text += "; " + lists[k]->flag() + ": " + count_of(lists[k]->not_found(), "ID", "IDs") +
              (k < 2 ? " not in the file" : " matching no variant read");
  if (samples.sexes_not_in_file > 0)
    text += "; --sex: " + count_of(samples.sexes_not_in_file, "sample", "samples") + " not in the file";
  if (options.min_maf > 0) {
    char maf[32];
    std::snprintf(maf, sizeof maf, "%g", options.min_maf);
    text += "; " + count_of(stats.below_maf, "variant", "variants") + " below --maf " + maf;
  }
  text += "; lambda " + lambda.text();
  if (!out.note().empty()) text += "; " + out.note();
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

// An output file that is one of the inputs (the same file under any name:
// a link, a hard link, a path through another directory) would be replaced
// by the rows.  Throws ScanError naming both.
void refuse_output_over_input(const Options &options) {
#if !defined(_WIN32)
  if (options.out.empty() || options.out == "-") return;
  struct stat out;
  if (stat(options.out.c_str(), &out) != 0 || !S_ISREG(out.st_mode)) return;  // new, or written in place
  const InputOptions &input = options.input;
  std::vector<std::string> inputs = {input.counts_file, input.samples.pheno, input.samples.sex, options.keep,
                                     options.remove, options.extract, options.exclude};
  if (!input.bfile.empty())
    for (const char *extension : {".bed", ".bim", ".fam"}) inputs.push_back(input.bfile + extension);
  if (!input.vcf.empty())
    for (const char *extension : {"", ".tbi", ".csi"}) inputs.push_back(input.vcf + extension);
  for (const std::string &path : inputs) {
    struct stat in;
    if (path.empty() || path == "-" || stat(path.c_str(), &in) != 0) continue;
    if (in.st_dev == out.st_dev && in.st_ino == out.st_ino)
      throw ScanError(options.out + ": --out names an input of the scan (" + path +
                      "); the rows would replace it: choose another output file");
  }
#else
  (void)options;
#endif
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
  refuse_output_over_input(options);
  // More threads than cores only add batches in flight (memory) and
  // switching: a request beyond the cores is lowered, and the summary says so.
  const unsigned cores = available_cores();
  options.input.threads = std::min(options.threads != 0 ? options.threads : cores, cores);
  const std::string threads_note =
      options.threads > cores ? "; --threads " + std::to_string(options.threads) + " lowered to " +
                                    std::to_string(cores) + ", the cores available"
                              : "";
  options.input.samples.max_individuals = test.max_individuals;
  // VCF sample names are matched against the lists' IIDs.
  const bool iid_only = !options.input.vcf.empty();
  if (!options.keep.empty())
    options.input.samples.keep = std::make_shared<IdList>(IdList::read_people_file(options.keep, "--keep", iid_only));
  if (!options.remove.empty())
    options.input.samples.remove =
        std::make_shared<IdList>(IdList::read_people_file(options.remove, "--remove", iid_only));
  if (!options.extract.empty()) {
    IdList extract = IdList::read_variants_file(options.extract, "--extract");
    if (extract.empty()) throw ScanError(options.extract + ": --extract lists no variant");
    options.input.lists.set_extract(std::move(extract));
  }
  if (!options.exclude.empty()) options.input.lists.set_exclude(IdList::read_variants_file(options.exclude, "--exclude"));
  const std::unique_ptr<GenotypeInput> input = open_input(options.input);
  const bool genotypes = input->kind() == InputKind::kGenotypes;
  const std::unique_ptr<RowFormat> format = genotypes ? make_genotype_rows() : make_counts_rows();
  PipelineOptions pipeline;
  pipeline.threads = genotypes ? options.input.threads : 1;
  pipeline.progress = genotypes && !options.quiet && progress_fits(options.out.empty() || options.out == "-");
  pipeline.min_maf = options.min_maf;
  InflationFactor lambda;
  pipeline.inflation = &lambda;
  OutputOptions output;
  output.threads = options.input.threads;
  output.index_by_position = genotypes;
  const std::unique_ptr<RowOutput> out = open_output(options.out, output);
  const BatchStats stats = run_pipeline(input->variants(), test, *format, *out, pipeline);
  out->commit();
  // A selection item that matches nothing is most often a misspelt name
  // (chr1 against 1 is matched already) or a region outside the file.
  const std::string &name = options.input.bfile.empty() ? options.input.vcf : options.input.bfile;
  for (const std::string &item : options.input.selection.unmatched())
    std::fprintf(stderr, "tesmora-scan: warning: %s selects no variant of %s (0 tested)\n", item.c_str(),
                 name.c_str());
  // plink's VCF export writes males' X homozygotes haploid and their
  // heterozygotes diploid: without the sexes the first are left out and
  // the second counted, which biases the test.
  if (stats.x_records_with_haploid_calls > 0)
    std::fprintf(stderr, "tesmora-scan: warning: %s on X with haploid calls (%s left out)%s\n",
                 count_of(stats.x_records_with_haploid_calls, "variant", "variants").c_str(),
                 count_of(stats.x_haploid_calls, "call", "calls").c_str(),
                 input->samples() != nullptr && input->samples()->sex_known
                     ? " among the people tested"
                     : "; without --sex the males' diploid calls are counted: pass --sex FILE to leave the males "
                       "out of X");
  if (genotypes && !options.quiet) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string results = results_summary(stats, *input->samples(), options, lambda, *out);
    std::fputs(summary_line(stats, *input->samples(), results, seconds, threads_note).c_str(), stderr);
  }
  return 0;
}

#if !defined(TESMORA_SCAN_VERSION)
#define TESMORA_SCAN_VERSION "unknown"
#endif

// --version: this program, the module it loaded and what the processor lets
// the counting use.
void print_version(const tesmora_host::Module &module) {
  std::printf("tesmora-scan %s\n", TESMORA_SCAN_VERSION);
  const std::string path = tesmora_host::module_path(module);
  std::printf("module: %s\n", path.empty() ? "(loaded; its file is not known)" : path.c_str());
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64)
  if (block_counting_available(BlockCounting::kAvx2))
    std::printf("AVX2: in use (the module's larger-sample sums and the genotype counting choose it at run time)\n");
  else
    std::printf("AVX2: not in use (this processor lacks it); portable sums and counting\n");
#else
  std::printf("AVX2: not in use (not an x86 build); portable sums and counting\n");
#endif
  const std::string htslib = htslib_version();
  if (htslib.empty()) std::printf("VCF/BCF input and bgzipped output: not in this build (no htslib)\n");
  else std::printf("VCF/BCF input and bgzipped output: htslib %s\n", htslib.c_str());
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
    std::fprintf(stderr, "tesmora-scan: %s\nSee tesmora-scan --help for the options.\n", e.what());
    return 2;
  }

  tesmora_host::Module module;
  std::string error;
  if (!tesmora_host::load_module(options.library, module, error)) {
    std::fprintf(stderr, "tesmora-scan: %s\n", error.c_str());
    return 1;
  }
  if (options.version) {
    print_version(module);
    tesmora_host::unload_module(module);
    return 0;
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
