/*
 * Assigns people to strata and works out which of them each count of a variant takes.
 * apply_strata_file turns a table of names into one index per person, -1 for those it does not
 * list; leave_out_unstratified then strips those people's phenotypes, and counting_passes copies
 * the groups once per stratum, and per sex on X, blanking everyone outside. People are matched by
 * position: entry i of groups, sexes, strata, listed_out and each trait's groups is the same
 * person.
 */
#include "people/strata.h"

#include <unordered_map>

#include "common/scan_common.h"
#include "common/text_fields.h"

namespace tesmora_scan {

bool males_on_x(const Samples &samples) {
  if (!samples.sex_known || samples.x_females_only) return false;
  // The sexes may be fewer than the groups, so both sizes bound the loop; people past the end do
  // not count as males.
  for (size_t i = 0; i < samples.groups.size() && i < samples.sexes.size(); ++i)
    if (samples.sexes[i] == kMale && samples.groups[i] != kNoPhenotype) return true;
  return false;
}

// Builds every pass up front as a full copy of `groups`. With two strata, known sexes and a male
// among the tested who is not left out, autosomes gets 2 passes and x gets 4: the first stratum's
// non-males, its males, then the same for the second. The presence of a male is judged on
// `groups`, which may cover more people than samples.groups.
CountingPasses counting_passes(const Samples &samples, const std::vector<Group> &groups) {
  CountingPasses passes;
  const bool stratified = !samples.strata.empty();
  passes.strata = stratified ? samples.strata_names.size() : 1;
  // A strata file may list nobody who is in the data, which leaves no names; one pass still
  // remains, and it takes nobody since each entry is -1.
  if (passes.strata == 0) passes.strata = 1;
  const auto in_stratum = [&](size_t stratum, int sexes) {
    // sexes: 0 everyone, 1 all but the males, 2 the males
    CountingPass pass;
    pass.stratum = stratum;
    pass.males = sexes == 2;
    pass.groups = groups;
    for (size_t i = 0; i < pass.groups.size(); ++i) {
      const bool male = i < samples.sexes.size() && samples.sexes[i] == kMale;
      if ((stratified && samples.strata[i] != static_cast<int32_t>(stratum)) || (sexes == 1 && male) ||
          (sexes == 2 && !male))
        pass.groups[i] = kNoPhenotype;
    }
    return pass;
  };
  const bool sexes = samples.sex_known;
  bool any_male = false;
  for (size_t i = 0; i < groups.size() && i < samples.sexes.size(); ++i)
    any_male = any_male || (samples.sexes[i] == kMale && groups[i] != kNoPhenotype);
  for (size_t s = 0; s < passes.strata; ++s) {
    passes.autosomes.push_back(in_stratum(s, 0));
    passes.x.push_back(in_stratum(s, sexes ? 1 : 0));
    if (sexes && any_male && !samples.x_females_only) passes.x.push_back(in_stratum(s, 2));
  }
  return passes;
}

void apply_strata_file(Samples &samples, std::istream &in, const std::string &name, bool match_iid_only,
                       const std::string &column) {
  KeyIndex index(samples.keys.size());
  std::vector<std::string> iids;
  std::string line;
  std::vector<std::string> fields;
  bool have_layout = false, has_fid = true;
  size_t iid_column = 1, stratum_column = 2;
  std::vector<int32_t> strata(samples.keys.size(), -1);
  std::unordered_map<std::string, int32_t> name_index;
  std::unordered_map<std::string, int64_t> first_line;
  const std::vector<std::string> *keys = &samples.keys;
  samples.strata_names.clear();
  samples.strata_not_in_file = 0;
  for (int64_t number = 1; std::getline(in, line); ++number) {
    if (number == 1) strip_byte_order_mark(line);
    split_whitespace(line, fields);
    if (fields.empty()) continue;
    // The first non-blank line settles the layout, and the index is built only now because the
    // header decides whether people are matched by FID and IID or by IID alone.
    if (!have_layout) {
      have_layout = true;
      const std::string head = fields[0][0] == '#' ? fields[0].substr(1) : fields[0];
      const bool header = head == "FID" || head == "IID";
      if (header) {
        has_fid = head == "FID";
        if (has_fid && (fields.size() < 2 || fields[1] != "IID"))
          throw ScanError(at_line(name, number) + "a header starting with FID must name IID second");
        iid_column = has_fid ? 1 : 0;
        // 0 stands for not found: column 0 always holds an ID, so it cannot be a stratum's.
        stratum_column = 0;
        if (column.empty()) {
          stratum_column = iid_column + 1;
          if (fields.size() <= stratum_column)
            throw ScanError(at_line(name, number) + "the header names no stratum column after the IDs");
        } else {
          for (size_t k = iid_column + 1; k < fields.size(); ++k)
            if (fields[k] == column) stratum_column = k;
          if (stratum_column == 0)
            throw ScanError(at_line(name, number) + "no column named '" + column + "' in the header (--strata-name)");
        }
      } else if (!column.empty()) {
        throw ScanError(name + ": --strata-name " + column + " needs a header line naming the columns");
      }
      if (!match_iid_only && !has_fid) {
        iids.reserve(samples.keys.size());
        // A key 'F1 S1' becomes 'S1'; in a key without a space find gives npos, npos + 1 wraps to
        // 0 and the whole key stays.
        for (const std::string &key : samples.keys) iids.push_back(key.substr(key.find(' ') + 1));
        keys = &iids;
      }
      for (size_t i = 0; i < keys->size(); ++i)
        if (index.insert(*keys, i) >= 0)
          throw ScanError(name + ": the file names people by IID alone, but IID '" + (*keys)[i] +
                          "' is in more than one family; give FID and IID");
      if (header) continue;
    }
    if (fields.size() <= stratum_column)
      throw ScanError(at_line(name, number) + "expected " + std::to_string(stratum_column + 1) + " fields (" +
                      (has_fid ? "FID IID STRATUM" : "IID STRATUM") + "), found " + std::to_string(fields.size()));
    const std::string key = match_iid_only || !has_fid ? fields[iid_column] : fields[0] + " " + fields[iid_column];
    // Recorded before the lookup, so a repeated ID is an error even when the person is not in the
    // data.
    const auto inserted = first_line.emplace(key, number);
    if (!inserted.second)
      throw ScanError(at_line(name, number) + "duplicate sample ID '" + key + "' (first on line " +
                      std::to_string(inserted.first->second) + ")");
    const int64_t found = index.find(*keys, key);
    if (found < 0) {
      ++samples.strata_not_in_file;
      continue;
    }
    const std::string &stratum = fields[stratum_column];
    // A new name takes the current length as its index: EUR, AFR, EUR give 0, 1, 0.
    const auto named = name_index.emplace(stratum, static_cast<int32_t>(samples.strata_names.size()));
    if (named.second) samples.strata_names.push_back(stratum);
    strata[static_cast<size_t>(found)] = named.first->second;
  }
  if (in.bad()) throw ScanError(name + ": read error");
  if (!have_layout) throw ScanError(name + ": empty: no stratum for anyone");
  samples.strata = std::move(strata);
  samples.strata_source = name;
}

void leave_out_unstratified(Samples &samples) {
  if (samples.strata.empty()) return;
  samples.without_stratum = 0;
  samples.listed_out.resize(samples.groups.size(), 0);
  for (size_t i = 0; i < samples.groups.size(); ++i) {
    // Someone already listed out is passed over, so without_stratum counts just those who lose a
    // phenotype for want of a stratum.
    if (samples.strata[i] >= 0 || samples.listed_out[i]) continue;
    samples.listed_out[i] = 1;  // out of every count, as a person --remove lists
    bool had = samples.groups[i] != kNoPhenotype;
    samples.groups[i] = kNoPhenotype;
    for (Trait &trait : samples.traits) {
      had = had || trait.groups[i] != kNoPhenotype;
      trait.groups[i] = kNoPhenotype;
    }
    if (had) ++samples.without_stratum;
  }
}

}  // namespace tesmora_scan
