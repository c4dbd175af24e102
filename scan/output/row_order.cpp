/*
 * Decides, as rows are written, whether the output can have a .tbi index. add() cuts the text into
 * lines and add_row() compares each with the chromosome and position before it; the first obstacle
 * is kept in why_not_, and everything after it is ignored. Each call must bring whole lines, since
 * no partial row is carried over.
 */
#include "output/row_order.h"

#include <cstring>
#include <string_view>

namespace tesmora_scan {

namespace {
// A .tbi's bins reach 2^29 - 1.
constexpr int64_t kLargestTbiPosition = (int64_t{1} << 29) - 1;
}  // namespace

void RowOrder::add(const std::string &text) {
  if (!why_not_.empty()) return;
  const char *at = text.data();
  const char *const end = at + text.size();
  while (at < end && why_not_.empty()) {
    const char *newline = static_cast<const char *>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
    const char *row_end = newline != nullptr ? newline : end;
    if (row_end > at && *at != '#') add_row(at, static_cast<size_t>(row_end - at));
    at = row_end + 1;
  }
}

void RowOrder::add_row(const char *row, size_t length) {
  const char *tab = static_cast<const char *>(std::memchr(row, '\t', length));
  if (tab == nullptr) {
    why_not_ = "rows without a position";
    return;
  }
  const char *const end = row + length;
  const char *field = tab + 1;
  const char *field_end = static_cast<const char *>(std::memchr(field, '\t', static_cast<size_t>(end - field)));
  if (field_end == nullptr) field_end = end;
  const std::string_view where(row, static_cast<size_t>(tab - row));
  int64_t position = 0;
  // Stopping once past the limit keeps a long run of digits from overflowing. A character that is
  // no digit resets the value to 0, which the range check below refuses, as it does an empty
  // field.
  for (const char *digit = field; digit < field_end && position <= kLargestTbiPosition; ++digit) {
    if (*digit < '0' || *digit > '9') {
      position = 0;
      break;
    }
    position = position * 10 + (*digit - '0');
  }
  if (position < 1 || position > kLargestTbiPosition) {
    why_not_ = "a position a .tbi cannot hold (" + std::string(where) + ":" + std::string(field, field_end) + ")";
    return;
  }
  if (started_ && where == chromosome_) {
    if (position < position_)
      why_not_ = "rows not sorted by position (" + chromosome_ + ":" + std::to_string(position) + " after " +
                 chromosome_ + ":" + std::to_string(position_) + ")";
  } else {
    // A chromosome is finished once another starts: with 1, 2, 1 the second row puts 1 into the
    // set, and the third is refused.
    if (started_) finished_.insert(chromosome_);
    const std::string chromosome(where);
    if (finished_.count(chromosome) != 0)
      why_not_ = "rows not sorted by chromosome (" + chromosome + " again after " + chromosome_ + ")";
    chromosome_ = chromosome;
    started_ = true;
  }
  position_ = position;
}

}  // namespace tesmora_scan
