#include "run/command_line.h"

#include <cstdlib>
#include <string>

#include "common/scan_common.h"
#include "people/samples.h"

namespace tesmora_scan {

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
    "  --pheno-name LIST    the phenotype column NAME (default: the first after the IDs);\n"
    "                       several (A,B,C, or A-C for the columns from A to C) scan\n"
    "                       each trait in one pass\n"
    "  --all-pheno          every phenotype column of --pheno, in one pass\n"
    "  --pheno-out FORM     several traits: files (one per trait, the trait's name before\n"
    "                       the extension of --out; the default) or long (one table with\n"
    "                       a last column PHENO)\n"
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

namespace {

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

}  // namespace

CommandLine parse_command_line(int argc, char **argv) {
  CommandLine options;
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
    else if (arg == "--all-pheno") options.all_pheno = true;
    else if (arg == "--pheno-out") {
      options.pheno_out = value();
      if (options.pheno_out != "files" && options.pheno_out != "long")
        throw UsageError("--pheno-out: expected files or long, got '" + options.pheno_out + "'");
    }
    else if (arg == "--out") options.out = value();
    else if (arg == "--chr") {
      options.selection.set_chromosomes(value());
      options.selection_given = true;
    } else if (arg == "--region") {
      options.selection.add_regions(value());
      options.selection_given = true;
    } else if (arg == "--keep" || arg == "--remove" || arg == "--extract" || arg == "--exclude") {
      (arg == "--keep" ? options.keep : arg == "--remove" ? options.remove
                       : arg == "--extract" ? options.extract : options.exclude) = value();
      options.subsets_given = true;
    } else if (arg == "--maf") {
      options.min_maf = parse_maf(value());
      options.subsets_given = true;
    } else if (arg == "--sex") {
      options.sex = value();
      options.subsets_given = true;
    } else if (arg == "--threads") options.threads = parse_threads(value());
    else if (arg == "--quiet") options.quiet = true;
    else if (arg == "--version") options.version = true;
    else if ((arg.size() < 2 || arg[0] != '-') && !options.have_counts_file) {
      options.counts_file = arg;
      options.have_counts_file = true;
    } else if (arg.size() >= 2 && arg[0] == '-') {
      throw UsageError("unknown option " + arg);
    } else {
      throw UsageError("more than one input file: " + arg);
    }
  }
  const bool genotypes = options.genotypes();
  if (!options.bfile.empty() && !options.vcf.empty()) throw UsageError("--bfile and --vcf cannot be combined");
  if (genotypes && options.have_counts_file)
    throw UsageError("a counts file cannot be combined with --bfile or --vcf: " + options.counts_file);
  if (!options.vcf.empty() && options.pheno.empty())
    throw UsageError("--vcf needs --pheno: a VCF carries no phenotypes");
  if (options.vcf == "-" && options.pheno == "-")
    throw UsageError("--vcf - and --pheno - cannot both read standard input");
  if (!options.pheno_name.empty() && options.pheno.empty())
    throw UsageError("--pheno-name needs --pheno");
  if (options.all_pheno && options.pheno.empty()) throw UsageError("--all-pheno needs --pheno");
  if (options.all_pheno && !options.pheno_name.empty())
    throw UsageError("--all-pheno and --pheno-name cannot be combined");
  std::vector<std::string> items;
  if (!options.pheno_out.empty() && !options.all_pheno && !names_several_columns(options.pheno_name, items))
    throw UsageError("--pheno-out needs several traits (--pheno-name A,B, --pheno-name A-C or --all-pheno)");
  if (!genotypes && (!options.pheno.empty() || !options.pheno_name.empty() || options.selection_given ||
                     options.threads != 0 || options.subsets_given))
    throw UsageError("--pheno, --pheno-name, --chr, --region, --threads, --keep, --remove, --extract, --exclude, "
                     "--maf and --sex need --bfile or --vcf");
  return options;
}

}  // namespace tesmora_scan
