// The people of a scan and their groups: cases (phenotype 2) are group 1,
// controls (phenotype 1) group 2, and everyone else is left out.
#ifndef TESMORA_SCAN_SAMPLES_H
#define TESMORA_SCAN_SAMPLES_H

#include <stdint.h>

#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tesmora_scan {

enum Group : int8_t { kNoPhenotype = 0, kCase = 1, kControl = 2 };

// PLINK's coding: 1 male, 2 female, anything else unknown.
enum Sex : int8_t { kUnknownSex = 0, kMale = 1, kFemale = 2 };

// One trait of a scan of several: its column's name and groups, and its
// own cases, controls and people without a phenotype.  A trait without
// cases or without controls is not testable and gets no rows.
struct Trait {
  std::string name;
  std::vector<Group> groups;
  int64_t cases = 0, controls = 0, without_phenotype = 0;
  bool testable() const { return cases > 0 && controls > 0; }
};

// --split-par: X's positions up to last_of_par1 and from first_of_par2 are
// its pseudo-autosomal regions, diploid for everyone (plink2's PAR1, PAR2).
struct SplitPar {
  int64_t last_of_par1 = -1, first_of_par2 = -1;
  bool given() const { return first_of_par2 >= 0; }
};

struct Samples {
  std::vector<std::string> keys;  // unique: "FID IID" for a fileset, the sample name for a VCF
  std::vector<Group> groups;
  std::vector<Sex> sexes;          // the .fam's, or --sex's; unknown for a VCF without it
  std::vector<char> listed_out;    // left out by --keep, --remove or for want of a stratum (their group is kNoPhenotype)
  int64_t left_out_by_lists = 0;
  bool sex_known = false;          // from a .fam or --sex
  int64_t sexes_not_in_file = 0;   // --sex lines for samples not in the file
  int64_t cases = 0, controls = 0, without_phenotype = 0;
  int64_t phenotypes_not_in_file = 0;  // --pheno entries that match no sample
  std::string phenotype_source;        // the file the groups come from
  // A scan of several traits: one per phenotype column, and `groups` then
  // holds kCase for everyone with a phenotype in a testable trait (the
  // people whose calls the readers keep), kNoPhenotype for the rest.
  // Empty for a scan of one trait.
  std::vector<Trait> traits;
  // --strata: each sample's stratum, an index into strata_names, or -1 for
  // none (those are left out); empty without strata.
  std::vector<int32_t> strata;
  std::vector<std::string> strata_names;
  int64_t without_stratum = 0;     // people with a phenotype but no stratum, left out
  int64_t strata_not_in_file = 0;  // --strata lines for samples not in the file
  std::string strata_source;       // the file the strata come from
  bool x_females_only = false;     // --x-females-only: X without its males, as diploid
  SplitPar split_par;              // how the readers place X's variants

  // Counts cases, controls and the people without a phenotype, not
  // counting those left out by --keep or --remove.
  void count_groups();
  // No cases, no controls, or more people than the test covers: a
  // ScanError naming the phenotype source.
  void check_testable(int64_t max_individuals) const;
};

// Finds keys among a fixed list of strings: open addressing over indexes
// into the list, so that tens of thousands of sample IDs cost no allocation
// each.
class KeyIndex {
 public:
  explicit KeyIndex(size_t capacity);
  // Adds keys[i] unless an equal key is there; returns the index of the key
  // already there, or -1.
  int64_t insert(const std::vector<std::string> &keys, size_t i);
  // Adds keys[0..count) in order, stopping at the first whose key is there
  // already: returns its index and sets `earlier` to that key's, or returns
  // -1.  Much faster than one insert at a time for a large list: the slots
  // are fetched from memory ahead of their use.
  int64_t insert_all(const std::vector<std::string> &keys, size_t count, int64_t &earlier);
  int64_t find(const std::vector<std::string> &keys, const std::string &key) const;

 private:
  struct Slot {
    uint64_t hash;
    int64_t index;  // -1: empty
  };
  int64_t insert_hashed(const std::vector<std::string> &keys, size_t i, uint64_t hash);
  std::vector<Slot> slots_;
  size_t mask_;
};

// PLINK's phenotype coding: 2 case, 1 control; 0, -9 and anything that is
// not a number are missing.  Returns false for any other number (a
// quantitative phenotype, which this test cannot use).
bool parse_phenotype(const std::string &field, Group &group);

// 1 (or M) male, 2 (or F) female, anything else unknown, as PLINK reads it.
Sex parse_sex(std::string_view field);

// A PLINK .fam: FID IID father mother sex phenotype, one person a line.
// Duplicate FID IID pairs and malformed lines are ScanErrors naming FILE:LINE.
Samples read_fam(std::istream &in, const std::string &name);

// Sets every sample's group from a phenotype file, in PLINK's forms: FID IID
// value without a header; or a header line "FID IID NAME...", "#FID IID
// NAME..." or "#IID NAME..." (plink2's, IID only), whose phenotype column is
// `phenotype_name`, or by default the first after the IDs (SID, PAT, MAT and
// SEX are not phenotypes).  With match_iid_only the IID column is matched
// against the keys (VCF sample names); otherwise "FID IID" is, or the
// fileset's IIDs when the file has no FID column.  Samples the file does not
// list lose their phenotype; a file of which no ID matches a sample is an
// error naming a few of each side.
// `phenotype_number` (1-based, 0 for none) chooses the column by its number
// instead, with or without a header line.
void apply_phenotype_file(Samples &samples, std::istream &in, const std::string &name,
                          bool match_iid_only, const std::string &phenotype_name = "", size_t phenotype_number = 0);

// Which phenotype columns a scan of several traits takes: the names and
// ranges of --pheno-name, as plink2 reads them (A,B,C; A-C for the columns
// from A to C in file order; a name that is a column is taken whole, even
// with a dash in it), or every phenotype column (--all-pheno).
struct PhenotypeColumns {
  std::vector<std::string> items;  // as listed, split at the commas
  bool all = false;
  // --pheno-col-nums: column numbers of the file (1 its first column), in
  // the order listed, ranges expanded; one alone is a scan of one trait.
  std::vector<size_t> numbers;
  bool several() const { return all || !items.empty() || numbers.size() > 1; }
};

// --pheno-col-nums as plink2 reads it: column numbers and ranges, "3-5,7".
// Throws UsageError for an item that is not a number from 1 or a range
// from low to high.
std::vector<size_t> parse_column_numbers(const std::string &list);

// Splits a --pheno-name value at commas; true when it names more than one
// column or a range (a scan of several traits).
bool names_several_columns(const std::string &pheno_name, std::vector<std::string> &items);

// As apply_phenotype_file for every column `columns` selects (which needs a
// header line): fills samples.traits, one per column in the order listed,
// and sets samples.groups as Samples::traits says.  A name that is not a
// column, a column listed twice, or a value that is not a case/control code
// is a ScanError naming the file (and line).
void apply_phenotype_columns(Samples &samples, std::istream &in, const std::string &name, bool match_iid_only,
                             const PhenotypeColumns &columns);

// Counts each trait's groups, leaving out people marked in listed_out, and
// sets samples.groups to the union of the testable traits.
void settle_traits(Samples &samples);

// The phenotype file at `path`, or standard input for "-".
std::unique_ptr<std::istream> open_phenotype_file(const std::string &path);

}  // namespace tesmora_scan

#endif
