// The ID lists of PLINK's subsetting flags: --keep and --remove list people
// by family and individual ID (the first two columns of each line, further
// columns ignored); --extract and --exclude list variant IDs, every
// blank-separated word of the file being one, as in plink1.9.
#ifndef TESMORA_SCAN_ID_LIST_H
#define TESMORA_SCAN_ID_LIST_H

#include <stdint.h>

#include <istream>
#include <string>
#include <unordered_map>
#include <vector>

#include "samples.h"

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
  // Whether `id` is listed, remembering that it was found in the input.
  bool find(const std::string &id);
  // Listed IDs that find() never met: those the input lacks.
  int64_t not_found() const { return size() - found_; }
  const std::string &flag() const { return flag_; }
  const std::string &file() const { return file_; }

 private:
  void add(const std::string &id);
  std::string flag_, file_;
  std::unordered_map<std::string, size_t> index_;
  std::vector<char> found_flags_;
  int64_t found_ = 0;
};

// Leaves out (group kNoPhenotype, listed_out set) everyone --keep does not
// list and everyone --remove lists, then recounts the groups.  Either list
// may be null; an empty --keep list is a ScanError naming its file.
void apply_people_lists(Samples &samples, IdList *keep, IdList *remove);

}  // namespace tesmora_scan

#endif
