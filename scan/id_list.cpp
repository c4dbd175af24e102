#include "id_list.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "scan_common.h"
#include "text_fields.h"

namespace tesmora_scan {

void IdList::add(const std::string &id) {
  if (index_.emplace(id, found_flags_.size()).second) found_flags_.push_back(0);
}

bool IdList::find(const std::string &id) {
  const auto at = index_.find(id);
  if (at == index_.end()) return false;
  char &found = found_flags_[at->second];
  if (!found) {
    found = 1;
    ++found_;
  }
  return true;
}

IdList IdList::read_people(std::istream &in, const std::string &name, const std::string &flag, bool iid_only) {
  IdList list;
  list.flag_ = flag;
  list.file_ = name;
  std::string line;
  std::vector<std::string> fields;
  for (int64_t line_number = 1; std::getline(in, line); ++line_number) {
    split_whitespace(line, fields);
    if (fields.empty()) continue;
    if (line_number == 1 && (fields[0] == "FID" || fields[0] == "#FID")) continue;
    if (fields.size() < 2)
      throw ScanError(name + ":" + std::to_string(line_number) + ": " + flag +
                      " expects a family ID and an individual ID on each line, found one word");
    list.add(iid_only ? fields[1] : fields[0] + " " + fields[1]);
  }
  if (in.bad()) throw ScanError(name + ": read error");
  return list;
}

IdList IdList::read_variants(std::istream &in, const std::string &name, const std::string &flag) {
  IdList list;
  list.flag_ = flag;
  list.file_ = name;
  std::string line;
  std::vector<std::string> fields;
  while (std::getline(in, line)) {
    split_whitespace(line, fields);
    for (const std::string &id : fields) list.add(id);
  }
  if (in.bad()) throw ScanError(name + ": read error");
  return list;
}

namespace {

std::ifstream open_list(const std::string &path) {
  check_readable_file(path);
  std::ifstream in(path);
  if (!in) throw ScanError(path + ": cannot open: " + std::strerror(errno));
  return in;
}

}  // namespace

IdList IdList::read_people_file(const std::string &path, const std::string &flag, bool iid_only) {
  std::ifstream in = open_list(path);
  return read_people(in, path, flag, iid_only);
}

IdList IdList::read_variants_file(const std::string &path, const std::string &flag) {
  std::ifstream in = open_list(path);
  return read_variants(in, path, flag);
}

void apply_people_lists(Samples &samples, IdList *keep, IdList *remove) {
  if (keep == nullptr && remove == nullptr) return;
  if (keep != nullptr && keep->empty()) throw ScanError(keep->file() + ": " + keep->flag() + " lists nobody");
  samples.listed_out.assign(samples.keys.size(), 0);
  samples.left_out_by_lists = 0;
  for (size_t i = 0; i < samples.keys.size(); ++i) {
    const bool kept = keep == nullptr || keep->find(samples.keys[i]);
    const bool removed = remove != nullptr && remove->find(samples.keys[i]);
    if (kept && !removed) continue;
    samples.listed_out[i] = 1;
    samples.groups[i] = kNoPhenotype;
    ++samples.left_out_by_lists;
  }
  samples.count_groups();
}

}  // namespace tesmora_scan
