// The ID lists of PLINK's subsetting flags: --keep and --remove list people
// by family and individual ID (the first two columns of each line, further
// columns ignored); --extract and --exclude list variant IDs, every
// blank-separated word of the file being one, as in plink1.9.
#ifndef TESMORA_SCAN_ID_LIST_H
#define TESMORA_SCAN_ID_LIST_H

#include <stdint.h>

#include <atomic>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "people/samples.h"

namespace tesmora_scan {

class IdList {
 public:
  // People: "FID IID" keys, or the IID alone when `iid_only` (for VCF
  // sample names).  A line with one word is a ScanError naming FILE:LINE;
  // a first line whose first word is FID or #FID is a header.
  static IdList read_people(std::istream &in, const std::string &name, const std::string &flag, bool iid_only);
  // Variants: every word.
  static IdList read_variants(std::istream &in, const std::string &name, const std::string &flag);
  // Opens `path` and reads it as above; a missing file is a ScanError.
  static IdList read_people_file(const std::string &path, const std::string &flag, bool iid_only);
  static IdList read_variants_file(const std::string &path, const std::string &flag);

  bool empty() const { return index_.empty(); }
  int64_t size() const { return static_cast<int64_t>(index_.size()); }
  // The place of `id` in the list, or -1 when it is not listed; may be
  // called from several threads at once.
  int64_t index_of(std::string_view id) const;
  const std::string &flag() const { return flag_; }
  const std::string &file() const { return file_; }

 private:
  void add(const std::string &id);
  std::string flag_, file_;
  std::unordered_map<std::string, size_t> index_;
};

// Which IDs of a list the input had: marked as the input is read (from
// several threads at once), read by the summary.
class IdFinds {
 public:
  IdFinds() = default;
  explicit IdFinds(const IdList &list);
  void mark(int64_t index) {
    std::atomic<bool> &flag = flags_[index];
    if (!flag.load(std::memory_order_relaxed)) flag.store(true, std::memory_order_relaxed);
  }
  // Listed IDs never marked: those the input lacks.
  int64_t not_found() const;

 private:
  std::unique_ptr<std::atomic<bool>[]> flags_;
  size_t size_ = 0;
};

// A list as a reader looks IDs up in it: the plan's list, and the finds it
// marks.  Made without a list, it lists nothing and is not given.
class ListLookup {
 public:
  ListLookup() = default;
  ListLookup(const IdList *list, IdFinds *finds) : list_(list), finds_(finds) {}
  bool given() const { return list_ != nullptr; }
  const IdList *list() const { return list_; }
  // Whether `id` is listed, marking it found; may be called from several
  // threads at once.
  bool find(std::string_view id) const {
    const int64_t index = list_ != nullptr ? list_->index_of(id) : -1;
    if (index >= 0 && finds_ != nullptr) finds_->mark(index);
    return index >= 0;
  }

 private:
  const IdList *list_ = nullptr;
  IdFinds *finds_ = nullptr;
};

// --extract and --exclude together, as a reader applies them.
class VariantLists {
 public:
  VariantLists() = default;
  VariantLists(ListLookup extract, ListLookup exclude) : extract_(extract), exclude_(exclude) {}
  bool any() const { return extract_.given() || exclude_.given(); }
  // Whether the variant `id` is to be tested; thread-safe.
  bool tested(std::string_view id) const {
    if (extract_.given() && !extract_.find(id)) return false;
    return !exclude_.given() || !exclude_.find(id);
  }

 private:
  ListLookup extract_, exclude_;
};

// Leaves out (group kNoPhenotype, listed_out set) everyone --keep does not
// list and everyone --remove lists, then recounts the groups.  Either list
// may be not given; an empty --keep list is a ScanError naming its file.
void apply_people_lists(Samples &samples, const ListLookup &keep, const ListLookup &remove);

}  // namespace tesmora_scan

#endif
