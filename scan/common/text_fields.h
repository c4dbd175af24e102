// Plain text helpers shared by the readers of .fam, .bim, phenotype, VCF and
// counts files: splitting a line, naming a place in a file, and positions.
#ifndef TESMORA_SCAN_TEXT_FIELDS_H
#define TESMORA_SCAN_TEXT_FIELDS_H

#include <stdint.h>

#include <istream>
#include <string>
#include <vector>

#include "common/scan_common.h"

namespace tesmora_scan {

// "FILE:LINE: ", the start of a message about one line of a file.
std::string at_line(const std::string &name, int64_t line);

// The UTF-8 byte-order mark some editors (Excel, Notepad) put first in a
// text file, which would otherwise be read as part of its first word.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
// Drops the mark from the start of `line`, a file's first line.
inline void strip_byte_order_mark(std::string &line) {
  if (line.compare(0, 3, kByteOrderMark) == 0) line.erase(0, 3);
}

// Splits at blanks and tabs (and a trailing CR), reusing `fields`' storage.
void split_whitespace(const std::string &line, std::vector<std::string> &fields);

// Calls take(line_number, fields) for each line of a PLINK sample list (FID
// IID ...) that has words, passing over a first line that is a "FID" or
// "#FID" header; a stream that fails is "NAME: read error".
template <typename Take>
void for_each_sample_line(std::istream &in, const std::string &name, Take take) {
  std::string line;
  std::vector<std::string> fields;
  for (int64_t number = 1; std::getline(in, line); ++number) {
    if (number == 1) strip_byte_order_mark(line);
    split_whitespace(line, fields);
    if (fields.empty()) continue;
    if (number == 1 && (fields[0] == "FID" || fields[0] == "#FID")) continue;
    take(number, fields);
  }
  if (in.bad()) throw ScanError(name + ": read error");
}

// A position is decimal digits with an optional leading '-' (a .bim marks a
// variant to be left out with a negative position).  Eighteen digits keep
// every accepted value within int64_t.
constexpr size_t kMaxPositionDigits = 18;
// The largest base-pair position a variant may have, as in plink and BCF
// (a signed 32-bit integer).
constexpr int64_t kMaxPosition = 2147483647;

// Parses `length` characters at `text` as a position; false, leaving `out`
// alone, for anything else (a '+', blanks, an empty field, too many digits).
bool parse_position(const char *text, size_t length, int64_t &out);
inline bool parse_position(const std::string &text, int64_t &out) {
  return parse_position(text.data(), text.size(), out);
}

}  // namespace tesmora_scan

#endif
