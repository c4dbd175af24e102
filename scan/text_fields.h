// Plain text helpers shared by the readers of .fam, .bim, phenotype, VCF and
// counts files: splitting a line, naming a place in a file, and positions.
#ifndef TESMORA_SCAN_TEXT_FIELDS_H
#define TESMORA_SCAN_TEXT_FIELDS_H

#include <stdint.h>

#include <string>
#include <vector>

namespace tesmora_scan {

// "FILE:LINE: ", the start of a message about one line of a file.
std::string at_line(const std::string &name, int64_t line);

// Splits at blanks and tabs (and a trailing CR), reusing `fields`' storage.
void split_whitespace(const std::string &line, std::vector<std::string> &fields);

// A position is decimal digits with an optional leading '-' (a .bim marks a
// variant to be left out with a negative position).  Eighteen digits keep
// every accepted value within int64_t.
constexpr size_t kMaxPositionDigits = 18;

// Parses `length` characters at `text` as a position; false, leaving `out`
// alone, for anything else (a '+', blanks, an empty field, too many digits).
bool parse_position(const char *text, size_t length, int64_t &out);
inline bool parse_position(const std::string &text, int64_t &out) {
  return parse_position(text.data(), text.size(), out);
}

}  // namespace tesmora_scan

#endif
