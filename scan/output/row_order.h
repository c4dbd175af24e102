// Whether tabix can index rows that start CHROM, POS.
#ifndef TESMORA_SCAN_ROW_ORDER_H
#define TESMORA_SCAN_ROW_ORDER_H

#include <stdint.h>

#include <string>
#include <unordered_set>

namespace tesmora_scan {

// Follows the rows as they are written, to tell whether tabix can index
// them: each chromosome in one run, positions from 1 and not decreasing
// within it.  Lines starting with '#' are passed over.
class RowOrder {
 public:
  void add(const std::string &text);
  bool indexable() const { return why_not_.empty(); }
  // Why not, such as "rows not sorted by position (2:300 after 2:400)".
  const std::string &why_not() const { return why_not_; }

 private:
  void add_row(const char *row, size_t length);
  std::string chromosome_;
  int64_t position_ = 0;
  bool started_ = false;
  std::unordered_set<std::string> finished_;
  std::string why_not_;
};

}  // namespace tesmora_scan

#endif
