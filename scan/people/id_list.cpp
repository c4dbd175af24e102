/*
 * Reads ID lists into hash maps and leaves people out of a scan by them. The readers store IDs
 * through add(), which gives a new ID the next place in the list; the same places index the flags
 * of IdFinds, from which the listed IDs that the input lacked are counted. apply_people_lists()
 * looks each sample up through ListLookup and then has the groups recounted.
 */
#include "people/id_list.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "common/scan_common.h"
#include "common/text_fields.h"

namespace tesmora_scan {

// A repeated ID keeps its first place and does not grow the map, so places run from 0 to size() -
// 1 without gaps, as the flags of IdFinds need. The words "a b a" give a place 0, b place 1 and a
// size of 2.
void IdList::add(const std::string &id) { index_.emplace(id, index_.size()); }

int64_t IdList::index_of(std::string_view id) const {
  const auto at = index_.find(std::string(id));
  return at == index_.end() ? -1 : static_cast<int64_t>(at->second);
}

IdFinds::IdFinds(const IdList &list)
    : flags_(new std::atomic<bool>[static_cast<size_t>(list.size())]), size_(static_cast<size_t>(list.size())) {
  for (size_t i = 0; i < size_; ++i) flags_[i].store(false, std::memory_order_relaxed);
}

int64_t IdFinds::not_found() const {
  int64_t missing = 0;
  for (size_t i = 0; i < size_; ++i) missing += flags_[i].load(std::memory_order_relaxed) ? 0 : 1;
  return missing;
}

IdList IdList::read_people(std::istream &in, const std::string &name, const std::string &flag, bool iid_only) {
  IdList list;
  list.flag_ = flag;
  list.file_ = name;
  for_each_sample_line(in, name, [&](int64_t line_number, const std::vector<std::string> &fields) {
    if (fields.size() < 2)
      throw ScanError(at_line(name, line_number) + flag +
                      " expects a family ID and an individual ID on each line, found one word");
    // Lookups compare whole strings, so the two IDs are joined by one blank, as read_fam() joins
    // them, whatever separated them in the file.
    list.add(iid_only ? fields[1] : fields[0] + " " + fields[1]);
  });
  return list;
}

IdList IdList::read_variants(std::istream &in, const std::string &name, const std::string &flag) {
  IdList list;
  list.flag_ = flag;
  list.file_ = name;
  std::string line;
  std::vector<std::string> fields;
  for (bool first = true; std::getline(in, line); first = false) {
    if (first) strip_byte_order_mark(line);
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

void apply_people_lists(Samples &samples, const ListLookup &keep, const ListLookup &remove) {
  if (!keep.given() && !remove.given()) return;
  if (keep.given() && keep.list()->empty())
    throw ScanError(keep.list()->file() + ": " + keep.list()->flag() + " lists nobody");
  samples.listed_out.assign(samples.keys.size(), 0);
  samples.left_out_by_lists = 0;
  for (size_t i = 0; i < samples.keys.size(); ++i) {
    // Both lists are looked up even for someone --keep already drops, because find() also marks
    // the ID as found. A person dropped by both lists is counted once.
    const bool kept = !keep.given() || keep.find(samples.keys[i]);
    const bool removed = remove.given() && remove.find(samples.keys[i]);
    if (kept && !removed) continue;
    samples.listed_out[i] = 1;
    samples.groups[i] = kNoPhenotype;
    ++samples.left_out_by_lists;
  }
  samples.count_groups();
}

}  // namespace tesmora_scan
