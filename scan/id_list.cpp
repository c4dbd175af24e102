/*
 * Reads lists of people or variant IDs into a hash index and applies the people lists to the
 * samples. Each distinct ID gets a number, its slot in an array of atomic flags; find() sets the
 * slot and not_found() counts those still unset. The array is sized from the index, so a reader
 * calls make_flags() after its last add().
 */
#include "id_list.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "scan_common.h"
#include "text_fields.h"

namespace tesmora_scan {

// A repeated ID keeps its first number, so the numbers have no gaps: A, B, A gives A 0 and B 1,
// with size 2.
void IdList::add(const std::string &id) { index_.emplace(id, index_.size()); }

void IdList::make_flags() {
  found_.reset(new std::atomic<bool>[index_.size()]);
  for (size_t i = 0; i < index_.size(); ++i) found_[i].store(false, std::memory_order_relaxed);
}

// Changes nothing but the ID's own flag, so several threads may look up IDs at once.
bool IdList::find(std::string_view id) const {
  const auto at = index_.find(std::string(id));
  if (at == index_.end()) return false;
  // Read once the scan is over, after the threads have been joined.
  found_[at->second].store(true, std::memory_order_relaxed);
  return true;
}

int64_t IdList::not_found() const {
  int64_t missing = 0;
  for (size_t i = 0; i < index_.size(); ++i) missing += found_[i].load(std::memory_order_relaxed) ? 0 : 1;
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
    // Must be spelled like samples.keys, which apply_people_lists looks up; whatever blanks or
    // tabs the file has become one space.
    list.add(iid_only ? fields[1] : fields[0] + " " + fields[1]);
  });
  list.make_flags();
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
  list.make_flags();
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

void apply_people_lists(Samples &samples, const IdList *keep, const IdList *remove) {
  if (keep == nullptr && remove == nullptr) return;
  // Only an empty keep list is refused, as it would leave out everyone; an empty remove list just
  // removes nobody.
  if (keep != nullptr && keep->empty()) throw ScanError(keep->file() + ": " + keep->flag() + " lists nobody");
  samples.listed_out.assign(samples.keys.size(), 0);
  samples.left_out_by_lists = 0;
  for (size_t i = 0; i < samples.keys.size(); ++i) {
    const bool kept = keep == nullptr || keep->find(samples.keys[i]);
    // Looked up even for someone not kept, so that a person on both lists counts as found in both.
    const bool removed = remove != nullptr && remove->find(samples.keys[i]);
    if (kept && !removed) continue;
    samples.listed_out[i] = 1;
    samples.groups[i] = kNoPhenotype;
    ++samples.left_out_by_lists;
  }
  samples.count_groups();
}

}  // namespace tesmora_scan
