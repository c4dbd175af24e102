/*
 * Turns the program's arguments into a CommandLine and refuses, with a UsageError, values and
 * combinations that do not fit. parse_command_line first walks the words, converting numbers
 * through the small parsers and raising flags such as subsets_given, then checks the options
 * against each other once all are known. For a genotype scan it ends by running row_options_of and
 * catalog_fields_of for their errors alone; both take the finished CommandLine and can be called
 * again for their results.
 */
#include "run/command_line.h"

#include <cstdlib>
#include <string>

#include "common/scan_common.h"
#include "people/samples.h"
#include "people/sex_chromosomes.h"

namespace tesmora_scan {

// The text is separate from the parser, so an option added to parse_command_line has to be added
// here by hand.
const char kUsage[] =
    "usage: tesmora-scan --bfile PREFIX [--pheno FILE] [OPTIONS]\n"
    "       tesmora-scan --vcf FILE --pheno FILE [OPTIONS]\n"
    "       tesmora-scan --bgen FILE ref-first|ref-last|ref-unknown [--sample FILE] [OPTIONS]\n"
    "       tesmora-scan [--out FILE] [--library PATH] [COUNTS_FILE]\n"
    "The exact allelic test for every variant, cases (phenotype 2) against\n"
    "controls (phenotype 1).\n"
    "  --bfile PREFIX       PLINK 1 binary fileset PREFIX.bed, .bim, .fam\n"
    "  --vcf FILE           VCF, bgzipped VCF or BCF (needs --pheno); - for standard input\n"
    "  --bgen FILE MODE     BGEN v1.1-v1.3; MODE says which allele is REF (A2): ref-first,\n"
    "                       ref-last or ref-unknown (as ref-last), as plink2's --bgen\n"
    "  --sample FILE        the BGEN file's samples (Oxford .sample: sex, binary phenotype)\n"
    "  --hard-call-threshold X  a BGEN dosage farther than X from 0, 1 or 2 is a missing\n"
    "                       call, as plink2 (default 0.1, from 0 to below 0.5)\n"
    "  --pheno FILE         phenotypes (overrides the .fam's): FID IID value, or a header\n"
    "                       line FID IID NAME..., #FID IID NAME... or #IID NAME...; - for\n"
    "                       standard input\n"
    "  --pheno-name LIST    the phenotype column NAME (default: the first after the IDs);\n"
    "                       several (A,B,C, or A-C for the columns from A to C) scan\n"
    "                       each trait in one pass\n"
    "  --all-pheno          every phenotype column of --pheno, in one pass\n"
    "  --pheno-col-nums LIST  the phenotype columns by number, the file's first being 1\n"
    "                       (3-5,7); several scan each trait in one pass\n"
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
    "  --mac N              only variants whose minor-allele count is at least N\n"
    "  --geno F             only variants whose missing call rate is at most F\n"
    "  --hwe P [midp]       only variants whose controls' exact HWE p (mid-p) is at least P\n"
    "  --midp               P, LOG10_P and lambda from the mid-p\n"
    "  --cols LIST          the table's columns: +NAME adds, -NAME drops, bare names\n"
    "                       replace the default (missing,obsct,a1freq,freqs,or,se;\n"
    "                       males on X with its males, strata with --strata);\n"
    "                       also ci (L95 U95) and hwe (HWE_P_CASE HWE_P_CTRL)\n"
    "  --ci LEVEL           the odds ratio's Woolf confidence interval at LEVEL (0.95)\n"
    "  --output-chr CODE    chromosome names as plink2's 26, M, MT, 0M, chr26, chrM, chrMT\n"
    "                       (default: the input's names; 23-26 stay numbers only where\n"
    "                       the whole .bim writes them so)\n"
    "  --format NAME        table (default), gwas-ssf (needs --out FILE.tsv[.gz]; with\n"
    "                       neg-log10-p after it, neg_log_10_p_value for p_value) or regenie\n"
    "  --ssf-field KEY=VAL  a GWAS-SSF metadata field (genome_assembly and\n"
    "                       trait_description are needed); repeatable\n"
    "  --sex FILE           sexes (FID IID SEX, 1 male, 2 female), for X in a VCF\n"
    "  --x-females-only     X without its males (by default each male's call is one\n"
    "                       allele, in a haploid stratum beside the females)\n"
    "  --split-par BUILD    X's pseudo-autosomal regions tested as diploid, written PAR1,\n"
    "                       PAR2 as plink2: b37, b38, hg19, hg38 or FROM,TO\n"
    "  --strata FILE        test within strata: FID IID STRATUM, or #IID STRATUM with a\n"
    "                       header; people without one are left out\n"
    "  --strata-name NAME   the strata from the column NAME of --pheno\n"
    "  --out FILE           output file (default: standard output); FILE.gz is\n"
    "                       bgzipped, with a tabix index when the rows are sorted\n"
    "  --quiet              no progress line and no summary (the progress line is drawn\n"
    "                       only on a terminal that does not also show the rows)\n"
    "  --version            version, module and build\n"
    "  --library PATH       load the tesmora module from PATH instead of by name\n"
    "Without --bfile, --vcf or --bgen, reads COUNTS_FILE (or standard input when it\n"
    "is absent or -): one marker a line, [NAME] G1AA G1AB G1BB G2AA G2AB G2BB.\n";

namespace {

// At most four digits and nothing else are let through, so atoi cannot overflow and a sign or
// space is refused; '0' and '0000' fail the last test. parse_command_line relies on that when it
// reads a nonzero threads as given.
unsigned parse_threads(const std::string &text) {
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos ||
      std::atoi(text.c_str()) < 1)
    throw UsageError("--threads: expected a number of threads from 1 to 9999, got '" + text + "'");
  return static_cast<unsigned>(std::atoi(text.c_str()));
}

double parse_hard_call_threshold(const std::string &text) {
  char *end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it cannot use, so end must reach the end of the text:
  // '0.1x' is refused. The range is tested as !(inside) because a NaN fails every comparison and
  // would slip past value < 0 || value >= 0.5.
  if (text.empty() || end != text.c_str() + text.size() || !(value >= 0 && value < 0.5))
    throw UsageError("--hard-call-threshold: expected a number from 0 to below 0.5, got '" + text + "'");
  return value;
}

// Shared by --geno, --hwe and --ci. Both ends belong to the range unless open_low shuts out low
// itself, so --geno 0 is accepted and --hwe 0 is not; `what` completes the message.
double parse_fraction(const std::string &flag, const std::string &text, double low, double high, bool open_low,
                      const char *what) {
  char *end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || !(value >= low && value <= high) ||
      (open_low && value == low))
    throw UsageError(flag + ": expected " + what + ", got '" + text + "'");
  return value;
}

// Ten digits reach 9999999999, beyond 32 bits but well inside int64_t, hence atoll and a limit on
// the length in place of an overflow check.
int64_t parse_count(const std::string &flag, const std::string &text) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
    throw UsageError(flag + ": expected an allele count from 0 to 9999999999, got '" + text + "'");
  return std::atoll(text.c_str());
}

// The rarer of two alleles makes up at most half of them, so 0.5 is the top and is itself
// accepted, unlike in parse_hard_call_threshold.
double parse_maf(const std::string &text) {
  char *end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || !(value >= 0 && value <= 0.5))
    throw UsageError("--maf: expected a minor-allele frequency from 0 to 0.5, got '" + text + "'");
  return value;
}

// One --cols item: the column group it names.
bool *column_group(ColumnSet &columns, const std::string &name) {
  if (name == "missing") return &columns.missing;
  if (name == "obsct") return &columns.obs_ct;
  if (name == "a1freq") return &columns.a1_freq;
  if (name == "freqs") return &columns.group_freqs;
  if (name == "or") return &columns.odds_ratio;
  if (name == "se") return &columns.se;
  if (name == "ci") return &columns.ci;
  if (name == "hwe") return &columns.hwe;
  // males_chosen and strata_chosen are set whenever the name appears, with +, - or neither, so
  // '-males' reads as a choice against the columns and not as silence.
  if (name == "males") {
    columns.males_chosen = true;
    return &columns.males;
  }
  if (name == "strata") {
    columns.strata_chosen = true;
    return &columns.strata;
  }
  throw UsageError("--cols: unknown column set '" + name +
                   "' (known: missing, obsct, a1freq, freqs, males, or, se, ci, hwe, strata)");
}

// Works through the list from left to right on top of the defaults. '+ci,-se' changes two groups
// and keeps the rest; 'or,se' clears everything at 'or' and ends with those two. Order counts: the
// first bare name starts from nothing, so it wipes a '+ci' before it, and the ci that --ci turned
// on as well.
ColumnSet parse_columns(const std::string &list, bool ci_given) {
  ColumnSet columns;
  columns.ci = ci_given;
  if (list.empty()) return columns;
  bool replaced = false;
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // Also catches a comma at the end: 'or,' leaves start at the end of the list and the last item
    // empty.
    if (item.empty()) throw UsageError("--cols: an empty item in '" + list + "'");
    const char sign = item[0];
    if (sign == '+' || sign == '-') {
      *column_group(columns, item.substr(1)) = sign == '+';
    } else {
      if (!replaced) {
        columns = ColumnSet{false, false, false, false, false, false, false, false};
        // A bare list decides on males and strata too, even when it does not name them.
        columns.males_chosen = columns.strata_chosen = true;
        replaced = true;
      }
      *column_group(columns, item) = true;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return columns;
}

}  // namespace

// Converts the output options and throws UsageError for those that clash. An empty text stands for
// an option not given, so without --format and --cols the result is the table with its default
// columns.
RowOptions row_options_of(const CommandLine &c) {
  RowOptions options;
  if (c.format.empty() || c.format == "table") options.format = OutputFormat::kTable;
  else if (c.format == "gwas-ssf") options.format = OutputFormat::kGwasSsf;
  else if (c.format == "regenie") options.format = OutputFormat::kRegenie;
  else throw UsageError("--format: expected table, gwas-ssf or regenie, got '" + c.format + "'");
  if (options.format != OutputFormat::kTable && !c.cols.empty())
    throw UsageError("--cols applies to the table; --format " + c.format + " has its own columns");
  // --ci accepts just levels above 0, so a positive ci_level means it was given; it then switches
  // on the interval's columns as well as setting the level.
  options.columns = parse_columns(c.cols, c.ci_level > 0);
  if (c.ci_level > 0) options.ci_level = c.ci_level;
  if (!c.output_chr.empty() && !parse_chromosome_style(c.output_chr, options.chromosomes))
    throw UsageError("--output-chr: expected 26, M, MT, 0M, chr26, chrM or chrMT, got '" + c.output_chr + "'");
  if (options.format == OutputFormat::kGwasSsf && !c.output_chr.empty())
    throw UsageError("--output-chr does not apply to --format gwas-ssf, whose chromosomes are 1-25");
  options.midp = c.midp;
  options.catalog_neg_log10 = c.ssf_neg_log10;
  return options;
}

// Fields without the format are an error rather than ignored, and other formats get an empty set.
// For gwas-ssf the output name is checked before the fields are parsed, so of two mistakes the
// name's is the one reported.
CatalogFields catalog_fields_of(const CommandLine &c) {
  if (c.format != "gwas-ssf") {
    if (!c.ssf_fields.empty()) throw UsageError("--ssf-field needs --format gwas-ssf");
    return {};
  }
  check_catalog_data_name(c.out);
  return parse_catalog_fields(c.ssf_fields);
}

// Each word goes through one long chain of ifs; a branch that takes a value moves i past it, so
// the loop goes on at the next option. Checks that involve two options wait until the loop has
// ended, when it is known which were given.
CommandLine parse_command_line(int argc, char **argv) {
  CommandLine options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next word whatever it looks like, which is how '--pheno -' works; '--out --quiet'
    // likewise names a file --quiet. Each call moves i, so a branch must call it once per value.
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw UsageError(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--library") options.library = value();
    else if (arg == "--bfile") options.bfile = value();
    else if (arg == "--vcf") options.vcf = value();
    else if (arg == "--bgen") {
      options.bgen.path = value();
      // The mode is looked at without being taken, so a missing one gets the message listing the
      // modes in place of a bare 'needs a value'; i moves past it once it is recognised.
      const std::string mode = i + 1 < argc ? argv[i + 1] : "";
      if (mode == "ref-first") options.bgen.ref = BgenRefAllele::kFirst;
      else if (mode == "ref-last") options.bgen.ref = BgenRefAllele::kLast;
      else if (mode == "ref-unknown") options.bgen.ref = BgenRefAllele::kUnknown;
      else
        throw UsageError("--bgen needs a REF mode after the file: ref-first, ref-last or ref-unknown (as plink2's; "
                         "UK Biobank's files are ref-first, plink2's exports ref-last)");
      ++i;
    } else if (arg == "--sample") {
      options.bgen.sample_file = value();
      // Kept apart from subsets_given since --sample and --hard-call-threshold need --bgen itself
      // and not just some genotype source. The flag also tells a threshold given at its default
      // value from none.
      options.bgen_options_given = true;
    } else if (arg == "--hard-call-threshold") {
      options.bgen.hard_call_threshold = parse_hard_call_threshold(value());
      options.bgen_options_given = true;
    }
    else if (arg == "--pheno") options.pheno = value();
    else if (arg == "--pheno-name") options.pheno_name = value();
    else if (arg == "--all-pheno") options.all_pheno = true;
    else if (arg == "--pheno-col-nums") options.pheno_col_nums = value();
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
      // subsets_given is raised by options that do not apply to a counts file, and one check after
      // the loop refuses them together; a new option of that kind must raise it too, or that check
      // would let it pass.
      options.subsets_given = true;
    } else if (arg == "--maf") {
      options.min_maf = parse_maf(value());
      options.subsets_given = true;
    } else if (arg == "--mac") {
      options.min_mac = parse_count(arg, value());
      options.subsets_given = true;
    } else if (arg == "--geno") {
      options.max_missing = parse_fraction(arg, value(), 0, 1, false, "a missing call rate from 0 to 1");
      options.subsets_given = true;
    } else if (arg == "--hwe") {
      options.min_hwe_p = parse_fraction(arg, value(), 0, 1, true, "a p-value above 0 and at most 1");
      // midp is an optional second word: '--hwe 1e-6 midp' takes it, while in '--hwe 1e-6 --midp'
      // the next word differs and is left to the loop, where it sets options.midp instead.
      if (i + 1 < argc && std::string(argv[i + 1]) == "midp") {
        options.hwe_midp = true;
        ++i;
      }
      options.subsets_given = true;
    } else if (arg == "--midp") options.midp = true;
    else if (arg == "--cols") {
      options.cols = value();
      options.subsets_given = true;
    } else if (arg == "--ci") {
      options.ci_level = parse_fraction(arg, value(), 0, 1, true, "a confidence level above 0 and below 1");
      // parse_fraction can shut out the low end but not the high one, so 1 is refused here.
      if (options.ci_level >= 1) throw UsageError("--ci: expected a confidence level above 0 and below 1");
      options.subsets_given = true;
    } else if (arg == "--output-chr") {
      options.output_chr = value();
      options.subsets_given = true;
    } else if (arg == "--format") {
      options.format = value();
      // Recognised after gwas-ssf alone; after another format the word would go on to be taken for
      // an input file.
      if (options.format == "gwas-ssf" && i + 1 < argc && std::string(argv[i + 1]) == "neg-log10-p") {
        options.ssf_neg_log10 = true;
        ++i;
      }
      options.subsets_given = true;
    } else if (arg == "--ssf-field") {
      options.ssf_fields.push_back(value());
      options.subsets_given = true;
    } else if (arg == "--sex") {
      options.sex = value();
      options.subsets_given = true;
    } else if (arg == "--x-females-only") {
      options.x_females_only = true;
      options.subsets_given = true;
    } else if (arg == "--split-par") {
      // '2699520 154931044' as two words is joined into '2699520,154931044', so parse_split_par
      // sees one form. The second word is taken only when both are digits throughout: 'b37' and
      // '2699520,154931044' hold other characters and take nothing more.
      options.split_par_text = value();
      // plink2's form: the last position of PAR1 and the first of PAR2 as
      // two words.
      if (options.split_par_text.find_first_not_of("0123456789") == std::string::npos && i + 1 < argc &&
          std::string(argv[i + 1]).find_first_not_of("0123456789") == std::string::npos)
        options.split_par_text += "," + std::string(argv[++i]);
      if (!parse_split_par(options.split_par_text, options.split_par))
        throw UsageError("--split-par: expected b37, b38, hg19, hg38 or FROM,TO (the last position of PAR1 and "
                         "the first of PAR2), got '" + options.split_par_text + "'");
      options.subsets_given = true;
    } else if (arg == "--strata") {
      options.strata = value();
      options.subsets_given = true;
    } else if (arg == "--strata-name") {
      options.strata_name = value();
      options.subsets_given = true;
    } else if (arg == "--threads") options.threads = parse_threads(value());
    else if (arg == "--quiet") options.quiet = true;
    else if (arg == "--version") options.version = true;
    else if ((arg.size() < 2 || arg[0] != '-') && !options.have_counts_file) {
      // Reached by a bare word or a lone '-', and only once: have_counts_file sends a second one
      // to the last branch.
      options.counts_file = arg;
      options.have_counts_file = true;
    } else if (arg.size() >= 2 && arg[0] == '-') {
      throw UsageError("unknown option " + arg);
    } else {
      throw UsageError("more than one input file: " + arg);
    }
  }
  const bool genotypes = options.genotypes();
  // Each !empty() adds 0 or 1: --bfile with --vcf gives 1 + 1 + 0 = 2 and is refused, while none
  // at all gives 0 and leaves the counts file.
  if (!options.bfile.empty() + !options.vcf.empty() + !options.bgen.path.empty() > 1)
    throw UsageError("--bfile, --vcf and --bgen cannot be combined");
  if (options.bgen_options_given && options.bgen.path.empty())
    throw UsageError("--sample and --hard-call-threshold need --bgen");
  if (genotypes && options.have_counts_file)
    throw UsageError("a counts file cannot be combined with --bfile, --vcf or --bgen: " + options.counts_file);
  if (!options.vcf.empty() && options.pheno.empty())
    throw UsageError("--vcf needs --pheno: a VCF carries no phenotypes");
  if (options.vcf == "-" && options.pheno == "-")
    throw UsageError("--vcf - and --pheno - cannot both read standard input");
  if (!options.pheno_name.empty() && options.pheno.empty())
    throw UsageError("--pheno-name needs --pheno");
  if (options.all_pheno && options.pheno.empty()) throw UsageError("--all-pheno needs --pheno");
  if (options.all_pheno && !options.pheno_name.empty())
    throw UsageError("--all-pheno and --pheno-name cannot be combined");
  if (!options.pheno_col_nums.empty() && options.pheno.empty()) throw UsageError("--pheno-col-nums needs --pheno");
  if (!options.pheno_col_nums.empty() && (options.all_pheno || !options.pheno_name.empty()))
    throw UsageError("--pheno-col-nums cannot be combined with --pheno-name or --all-pheno");
  std::vector<std::string> items;
  // Judged from the words on the line and not from the file's columns: 'A,B' or 3-5 is several, 7
  // alone is not, and --all-pheno counts as several whatever the file holds. items just receives
  // the names and is not used again here.
  const bool several_traits =
      options.all_pheno || names_several_columns(options.pheno_name, items) ||
      (!options.pheno_col_nums.empty() && parse_column_numbers(options.pheno_col_nums).size() > 1);
  if (!options.pheno_out.empty() && !several_traits)
    throw UsageError("--pheno-out needs several traits (--pheno-name A,B, --pheno-name A-C, --pheno-col-nums 3-5 "
                     "or --all-pheno)");
  if (several_traits && options.format == "gwas-ssf" && options.pheno_out == "long")
    throw UsageError("--format gwas-ssf writes one file per trait, each with its metadata: --pheno-out long "
                     "does not apply");
  if (!options.strata.empty() && !options.strata_name.empty())
    throw UsageError("--strata and --strata-name cannot be combined: --strata-name takes the column of --pheno");
  if (!options.strata_name.empty() && options.pheno.empty())
    throw UsageError("--strata-name needs --pheno, whose column it names");
  if (!options.strata_name.empty() && options.pheno == "-")
    throw UsageError("--strata-name cannot read --pheno - (standard input) a second time; give --strata FILE");
  // threads needs no flag of its own, as parse_threads returns at least 1 and 0 can thus stand for
  // not given.
  if (!genotypes && (!options.pheno.empty() || !options.pheno_name.empty() || !options.pheno_col_nums.empty() ||
                     options.selection_given || options.threads != 0 || options.subsets_given))
    throw UsageError("--pheno, --pheno-name, --pheno-col-nums, --chr, --region, --threads, --keep, --remove, "
                     "--extract, --exclude, --maf, --mac, --geno, --hwe, --cols, --ci, --output-chr, --format, "
                     "--ssf-field, --sex, --x-females-only, --split-par, --strata and --strata-name need --bfile, "
                     "--vcf or --bgen");
  if (genotypes) {
    // Both results are dropped; the calls are made for what they throw, so a bad --format, --cols
    // or --ssf-field is reported while the line is parsed. Without genotypes those options were
    // refused just above.
    row_options_of(options);
    catalog_fields_of(options);
  }
  return options;
}

}  // namespace tesmora_scan
