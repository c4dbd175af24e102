/*
 * Works out ploidy from chromosome names, the bounds of X's pseudo-autosomal regions, and the
 * sexes of samples. Sexes and groups are parallel vectors in the order of the sample keys:
 * apply_sex_file fills in the sexes by key, and the two functions on males read them beside the
 * groups.
 */
#include "people/sex_chromosomes.h"

#include <unordered_map>

#include "common/scan_common.h"
#include "common/selection.h"
#include "common/text_fields.h"

namespace tesmora_scan {

Ploidy PloidyOf::operator()(const std::string &chromosome) {
  // The last answer is kept under the name as spelled, so a run of one chromosome costs one string
  // comparison a call.
  if (have_last_ && chromosome == last_) return last_ploidy_;
  const std::string canonical = canonical_chromosome(chromosome);
  last_ploidy_ = canonical == "X"                      ? Ploidy::kMalesHaploid
                 : canonical == "Y" || canonical == "MT" ? Ploidy::kHaploid
                                                         : Ploidy::kDiploid;
  last_ = chromosome;
  have_last_ = true;
  return last_ploidy_;
}

bool parse_split_par(const std::string &text, SplitPar &out) {
  if (text == "b37" || text == "hg19") {
    out.last_of_par1 = 2699520;
    out.first_of_par2 = 154931044;
    return true;
  }
  if (text == "b38" || text == "hg38") {
    out.last_of_par1 = 2781479;
    out.first_of_par2 = 155701383;
    return true;
  }
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return false;
  int64_t from = 0, to = 0;
  // With 0 <= from < to, first_of_par2 is at least 1 and SplitPar::given() holds: "100,200" is
  // taken, "100,100" is not. On failure out is left as it was.
  if (!parse_position(text.substr(0, comma), from) || !parse_position(text.substr(comma + 1), to) || from < 0 ||
      to <= from)
    return false;
  out.last_of_par1 = from;
  out.first_of_par2 = to;
  return true;
}

std::vector<Group> groups_without_males(const std::vector<Group> &groups, const std::vector<Sex> &sexes) {
  std::vector<Group> out(groups);
  // People of unknown sex, or past the end of sexes, keep their group.
  for (size_t i = 0; i < out.size() && i < sexes.size(); ++i)
    if (sexes[i] == kMale) out[i] = kNoPhenotype;
  return out;
}

int64_t males_with_phenotype(const std::vector<Group> &groups, const std::vector<Sex> &sexes) {
  int64_t males = 0;
  for (size_t i = 0; i < groups.size() && i < sexes.size(); ++i)
    if (sexes[i] == kMale && groups[i] != kNoPhenotype) ++males;
  return males;
}

void apply_sex_file(std::istream &in, const std::string &name, const std::vector<std::string> &keys,
                    bool match_iid_only, std::vector<Sex> &sexes, int64_t &not_in_file) {
  KeyIndex index(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) index.insert(keys, i);
  std::unordered_map<std::string, int64_t> first_line;
  not_in_file = 0;
  for_each_sample_line(in, name, [&](int64_t number, const std::vector<std::string> &fields) {
    if (fields.size() < 3)
      throw ScanError(at_line(name, number) + "expected FID IID SEX (or a .fam line), found " + std::to_string(fields.size()) +
                      " field" + (fields.size() == 1 ? "" : "s"));
    const std::string key = match_iid_only ? fields[1] : fields[0] + " " + fields[1];
    // Recorded before the lookup, so a repeated ID is an error even when no sample has it; emplace
    // keeps the first line's number for the message.
    const auto inserted = first_line.emplace(key, number);
    if (!inserted.second)
      throw ScanError(at_line(name, number) + "duplicate sample ID '" + key + "' (first on line " +
                      std::to_string(inserted.first->second) + ")");
    const int64_t found = index.find(keys, key);
    if (found < 0) {
      ++not_in_file;
      return;
    }
    // Six fields mean a .fam line, whose sex is the fifth; any other count takes the third. An
    // unrecognised code replaces a known sex with unknown, while samples not listed keep theirs.
    sexes[static_cast<size_t>(found)] = parse_sex(fields.size() == 6 ? fields[4] : fields[2]);
  });
}

}  // namespace tesmora_scan
