/*
 * Turns sample text, a six-column table or a separate phenotype list, into people each sorted as
 * case, control or without phenotype. keys and groups run in parallel, one entry per person in
 * file order, and a person's index in one is their index in the other. read_fam builds both;
 * apply_phenotype_file may then replace the groups, finding people by key. Both end by refreshing
 * the tallies that check_testable reads, so that check belongs after the last change to the
 * groups.
 */
#include "samples.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "scan_common.h"

namespace tesmora_scan {

namespace {

std::string at_line(const std::string &name, int64_t line) {
  return name + ":" + std::to_string(line) + ": ";
}

}  // namespace

// Returns false only for a finite number other than 2, 1, 0 and -9, which callers turn into an
// error; text counts as missing and returns true. The comparison is numeric, so "2.0" is a case,
// while "3" or "1.5" is refused and "NA" or "2b" is missing.
bool parse_phenotype(const std::string &field, Group &group) {
  group = kNoPhenotype;
  if (field.empty()) return true;
  char *end = nullptr;
  errno = 0;
  const double value = std::strtod(field.c_str(), &end);
  // strtod also reads "nan", "inf" and hexadecimal; PLINK takes those as
  // missing, as any other non-numeric text.
  if (end != field.c_str() + field.size() || !std::isfinite(value) ||
      field.find_first_of("xXnNiI") != std::string::npos)
    return true;
  if (value == 2) group = kCase;
  else if (value == 1) group = kControl;
  else if (value != 0 && value != -9) return false;
  return true;
}

// The tallies start from zero again, so this can be repeated whenever groups is replaced.
void Samples::count_groups() {
  cases = controls = without_phenotype = 0;
  for (Group g : groups) {
    if (g == kCase) ++cases;
    else if (g == kControl) ++controls;
    else ++without_phenotype;
  }
}

// People without a phenotype don't count towards the limit: 49999 cases and controls together
// pass, 50000 throw.
void Samples::check_testable() const {
  if (cases + controls > kMaxIndividuals)
    throw ScanError(phenotype_source + ": " + std::to_string(cases + controls) +
                    " people have a phenotype, more than the " + std::to_string(kMaxIndividuals) +
                    " the exact test covers; test a subset (--pheno)");
  if (cases == 0 || controls == 0)
    throw ScanError(phenotype_source + ": no " + (cases == 0 ? "cases (phenotype 2)" : "controls (phenotype 1)") +
                    " among " + std::to_string(keys.size()) + " samples; the test needs both groups");
}

Samples read_fam(std::istream &in, const std::string &name) {
  Samples samples;
  samples.phenotype_source = name;
  std::unordered_map<std::string, int64_t> first_line;
  std::string line;
  std::vector<std::string> fields;
  int64_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    split_whitespace(line, fields);
    // Blank lines are skipped but still numbered, so messages give the line as an editor shows it.
    if (fields.empty()) continue;
    if (fields.size() != 6)
      throw ScanError(at_line(name, number) + "expected 6 fields (FID IID father mother sex phenotype), found " +
                      std::to_string(fields.size()));
    // Fields hold no blanks after the split, so joining with one can't make two different FID and
    // IID pairs look alike.
    std::string key = fields[0] + " " + fields[1];
    const auto inserted = first_line.emplace(key, number);
    if (!inserted.second)
      throw ScanError(at_line(name, number) + "duplicate sample ID '" + key + "' (first on line " +
                      std::to_string(inserted.first->second) + ")");
    Group group;
    if (!parse_phenotype(fields[5], group))
      throw ScanError(at_line(name, number) + "phenotype '" + fields[5] +
                      "' is not 2 (case), 1 (control) or missing (0, -9, non-numeric)");
    samples.keys.push_back(std::move(key));
    samples.groups.push_back(group);
  }
  // getline ends the loop on a read failure as well as at the end of the file; without this check
  // a truncated read would pass for a complete one.
  if (in.bad()) throw ScanError(name + ": read error");
  if (samples.keys.empty()) throw ScanError(name + ": no samples");
  samples.count_groups();
  return samples;
}

// With match_iid_only the keys in samples must be bare IIDs, otherwise FID and IID joined by a
// blank. The samples are changed only after the whole file has been read, so a ScanError leaves
// them as they were.
void apply_phenotype_file(Samples &samples, std::istream &in, const std::string &name,
                          bool match_iid_only) {
  std::unordered_map<std::string, size_t> index;
  index.reserve(samples.keys.size());
  for (size_t i = 0; i < samples.keys.size(); ++i) index.emplace(samples.keys[i], i);
  // Starts everyone as missing: a person the file doesn't list loses any phenotype they had
  // before.
  std::vector<Group> groups(samples.keys.size(), kNoPhenotype);
  std::unordered_map<std::string, int64_t> first_line;
  int64_t not_in_file = 0;
  std::string line;
  std::vector<std::string> fields;
  int64_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    split_whitespace(line, fields);
    if (fields.empty()) continue;
    if (number == 1 && (fields[0] == "FID" || fields[0] == "#FID")) continue;
    if (fields.size() < 3)
      throw ScanError(at_line(name, number) + "expected FID IID phenotype, found " +
                      std::to_string(fields.size()) + " field" + (fields.size() == 1 ? "" : "s"));
    const std::string key = match_iid_only ? fields[1] : fields[0] + " " + fields[1];
    // Checked for people outside samples too. With match_iid_only, rows "F1 7 2" and "F2 7 1"
    // share the key "7" and are refused as duplicates.
    const auto inserted = first_line.emplace(key, number);
    if (!inserted.second)
      throw ScanError(at_line(name, number) + "duplicate sample ID '" + key + "' (first on line " +
                      std::to_string(inserted.first->second) + ")");
    Group group;
    if (!parse_phenotype(fields[2], group))
      throw ScanError(at_line(name, number) + "phenotype '" + fields[2] +
                      "' is not 2 (case), 1 (control) or missing (0, -9, non-numeric)");
    const auto found = index.find(key);
    if (found == index.end()) ++not_in_file;
    else groups[found->second] = group;
  }
  if (in.bad()) throw ScanError(name + ": read error");
  samples.groups = std::move(groups);
  samples.phenotypes_not_in_file = not_in_file;
  samples.phenotype_source = name;
  samples.count_groups();
}

}  // namespace tesmora_scan
