/*
 * Names places in files for messages, cuts lines into words and reads signed integers, reporting a
 * bad number by its return value.
 */
#include "common/text_fields.h"

namespace tesmora_scan {

std::string at_line(const std::string &name, int64_t line) {
  return name + ":" + std::to_string(line) + ": ";
}

void split_whitespace(const std::string &line, std::vector<std::string> &fields) {
  size_t used = 0;
  // A line from a CRLF file still ends in '\r'; stopping before it keeps it out of the last word.
  const size_t end = !line.empty() && line.back() == '\r' ? line.size() - 1 : line.size();
  size_t i = 0;
  while (i < end) {
    while (i < end && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == end) break;
    const size_t start = i;
    while (i < end && line[i] != ' ' && line[i] != '\t') ++i;
    if (used == fields.size()) fields.emplace_back();
    fields[used++].assign(line, start, i - start);
  }
  fields.resize(used);
}

bool parse_position(const char *text, size_t length, int64_t &out) {
  const bool negative = length > 0 && text[0] == '-';
  const size_t start = negative ? 1 : 0;
  // Refuses a lone "-", and limits the digits before the loop so that value cannot overflow.
  if (start == length || length - start > kMaxPositionDigits) return false;
  int64_t value = 0;
  for (size_t i = start; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  out = negative ? -value : value;
  return true;
}

}  // namespace tesmora_scan
