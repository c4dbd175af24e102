// Sex and the chromosomes that depend on it, as PLINK has them: on X
// (23) males carry one copy, counted apart as one allele (or left out with
// --x-females-only), and females and people of unknown sex are diploid; Y
// (24) and the mitochondrion (MT, 26) are haploid for everyone and are not
// tested; XY (25) and X's pseudo-autosomal stretches under --split-par are
// diploid for everyone.
#ifndef TESMORA_SCAN_SEX_CHROMOSOMES_H
#define TESMORA_SCAN_SEX_CHROMOSOMES_H

#include <stdint.h>

#include <istream>
#include <string>
#include <vector>

#include "people/samples.h"

namespace tesmora_scan {

enum class Ploidy : uint8_t {
  kDiploid,        // autosomes, XY and anything unrecognised
  kMalesHaploid,   // X: males haploid (or left out)
  kHaploid,        // Y, MT: not tested
  kPar1,           // X within --split-par's first stretch: diploid for everyone, written PAR1
  kPar2,           // and within its last, written PAR2
};

// From a chromosome name as a file has it ("23", "X", "chrX"...), keeping
// the last answer since variants come grouped by chromosome.
class PloidyOf {
 public:
  Ploidy operator()(const std::string &chromosome);
  // The same, with X's pseudo-autosomal stretches of `split_par` (see
  // Samples::split_par).
  Ploidy operator()(const std::string &chromosome, int64_t position, const SplitPar &split_par) {
    const Ploidy ploidy = (*this)(chromosome);
    if (ploidy != Ploidy::kMalesHaploid || !split_par.given()) return ploidy;
    return position <= split_par.last_of_par1 ? Ploidy::kPar1
           : position >= split_par.first_of_par2 ? Ploidy::kPar2
                                                 : ploidy;
  }

 private:
  std::string last_;
  Ploidy last_ploidy_ = Ploidy::kDiploid;
  bool have_last_ = false;
};

// The groups with every male's set to kNoPhenotype, for X variants.
std::vector<Group> groups_without_males(const std::vector<Group> &groups, const std::vector<Sex> &sexes);
// Parses --split-par's value: b37, hg19 (2699520, 154931044), b38, hg38
// (2781479, 155701383), or FROM,TO: X's positions up to FROM and from TO
// are pseudo-autosomal, as plink2 has them.  False for anything else.
bool parse_split_par(const std::string &text, SplitPar &out);

// Males among the cases and controls.
int64_t males_with_phenotype(const std::vector<Group> &groups, const std::vector<Sex> &sexes);

// A sex file: per line FID IID SEX, as plink --update-sex reads it, or a
// .fam line (six words, sex the fifth).  A first line starting with FID or
// #FID is a header.  With match_iid_only the IID is matched against `keys`
// (sample names), otherwise "FID IID".  The samples it lists get its sex in
// `sexes` (one per key); the others keep theirs.  Its lines for samples not
// in `keys` are counted in `not_in_file`.  A line of fewer than three words
// or a sample listed twice is a ScanError naming FILE:LINE.
void apply_sex_file(std::istream &in, const std::string &name, const std::vector<std::string> &keys,
                    bool match_iid_only, std::vector<Sex> &sexes, int64_t &not_in_file);

}  // namespace tesmora_scan

#endif
