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
  // Whether `id` is listed, remembering that it was found in the input;
  // may be called from several threads at once.
  bool find(std::string_view id) const;
  // Listed IDs that find() never met: those the input lacks.
  int64_t not_found() const;
  const std::string &flag() const { return flag_; }
  const std::string &file() const { return file_; }

 private:
  void add(const std::string &id);
  void make_flags();
  std::string flag_, file_;
  std::unordered_map<std::string, size_t> index_;
  std::unique_ptr<std::atomic<bool>[]> found_;
};

// --extract and --exclude together.  Copies share the lists, so that what
// a source finds is seen by the summary.
class VariantLists {
 public:
  void set_extract(IdList list) { extract_ = std::make_shared<IdList>(std::move(list)); }
  void set_exclude(IdList list) { exclude_ = std::make_shared<IdList>(std::move(list)); }
  bool any() const { return extract_ != nullptr || exclude_ != nullptr; }
  // Whether the variant `id` is to be tested; thread-safe.
  bool tested(std::string_view id) const {
    if (extract_ != nullptr && !extract_->find(id)) return false;
    return exclude_ == nullptr || !exclude_->find(id);
  }
  const IdList *extract() const { return extract_.get(); }
  const IdList *exclude() const { return exclude_.get(); }

 private:
  std::shared_ptr<IdList> extract_, exclude_;
};

// Leaves out (group kNoPhenotype, listed_out set) everyone --keep does not
// list and everyone --remove lists, then recounts the groups.  Either list
// may be null; an empty --keep list is a ScanError naming its file.
void apply_people_lists(Samples &samples, const IdList *keep, const IdList *remove);

}  // namespace tesmora_scan

#endif
