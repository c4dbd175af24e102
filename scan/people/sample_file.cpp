/*
 * Parses a .sample file into a Samples. The header decides which column holds the ID, the header
 * and the types line together pick the sex and phenotype columns, and each later line that is not
 * blank adds one entry to keys, sexes and groups, which so stay parallel. The first bad line
 * throws, so no partial result is returned. The group totals are not computed here;
 * Samples::count_groups() derives them from groups.
 */
#include "people/sample_file.h"

#include <algorithm>
#include <cctype>
#include <unordered_set>
#include <vector>

#include "common/scan_common.h"

namespace tesmora_scan {

namespace {

std::vector<std::string> words_of(const std::string &line) {
  std::vector<std::string> words;
  size_t start = 0;
  for (;;) {
    start = line.find_first_not_of(" \t\r", start);
    if (start == std::string::npos) break;
    size_t end = line.find_first_of(" \t\r", start);
    if (end == std::string::npos) end = line.size();
    words.push_back(line.substr(start, end - start));
    start = end;
  }
  return words;
}

std::string lower(std::string text) {
  // The unsigned char parameter matters: tolower is undefined for the negative values that a plain
  // char can hold.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string at(const std::string &name, int64_t line) { return name + ":" + std::to_string(line) + ": "; }

}  // namespace

SampleFile read_sample_file(std::istream &in, const std::string &name) {
  SampleFile file;
  Samples &samples = file.samples;
  samples.phenotype_source = name;
  std::string line;
  int64_t number = 0;
  std::vector<std::string> columns, types;
  // Blank lines before the header are skipped but still counted, so that messages give the true
  // line number.
  while (columns.empty() && std::getline(in, line)) {
    ++number;
    columns = words_of(line);
  }
  const std::string first = columns.empty() ? "" : lower(columns[0]);
  size_t id_column;
  if (first == "id_1") {
    if (columns.size() < 3 || lower(columns[1]) != "id_2" || lower(columns[2]) != "missing")
      throw ScanError(at(name, number) + "a .sample header starting ID_1 goes on ID_2 missing");
    id_column = 1;
  } else if (first == "id") {
    id_column = 0;
  } else {
    throw ScanError(at(name, number) + "not a .sample file: the header starts with neither ID_1 nor ID");
  }
  if (!std::getline(in, line)) throw ScanError(name + ": the column types line is missing");
  ++number;
  types = words_of(line);
  if (types.size() != columns.size())
    throw ScanError(at(name, number) + std::to_string(types.size()) + " column types for " +
                    std::to_string(columns.size()) + " columns");
  // Column 0 can stand for "none" because the search starts past the ID column. With the header
  // "ID_1 ID_2 missing sex t2d" and the types "0 0 0 D B", sex_column becomes 3 and
  // phenotype_column 4.
  size_t sex_column = 0, phenotype_column = 0;
  for (size_t c = id_column + 1; c < columns.size(); ++c) {
    if (sex_column == 0 && lower(columns[c]) == "sex") sex_column = c;
    else if (phenotype_column == 0 && types[c] == "B") phenotype_column = c;
  }
  file.has_sex = sex_column != 0;
  file.has_phenotype = phenotype_column != 0;
  samples.sex_known = file.has_sex;
  std::unordered_set<std::string> seen;
  while (std::getline(in, line)) {
    ++number;
    const std::vector<std::string> words = words_of(line);
    if (words.empty()) continue;
    if (words.size() != columns.size())
      throw ScanError(at(name, number) + "expected " + std::to_string(columns.size()) + " fields, found " +
                      std::to_string(words.size()));
    const std::string &id = words[id_column];
    if (!seen.insert(id).second) throw ScanError(at(name, number) + "duplicate sample ID '" + id + "'");
    samples.keys.push_back(id);
    samples.sexes.push_back(file.has_sex ? parse_sex(words[sex_column]) : kUnknownSex);
    Group group = kNoPhenotype;
    if (file.has_phenotype) {
      const std::string &value = words[phenotype_column];
      // Cases are 1 and controls 0 here, unlike the 2 and 1 that parse_phenotype() reads, so that
      // function cannot be used. The text is compared as it stands: "1.0" is an error.
      if (value == "1") group = kCase;
      else if (value == "0") group = kControl;
      else if (value != "NA" && value != "-9")
        throw ScanError(at(name, number) + "phenotype '" + value + "' in binary column " + columns[phenotype_column] +
                        " is not 0, 1 or NA");
    }
    samples.groups.push_back(group);
  }
  if (in.bad()) throw ScanError(name + ": read error");
  return file;
}

}  // namespace tesmora_scan
