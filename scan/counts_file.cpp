#include "counts_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tesmora_scan {

namespace {

const char kHeader[] = "marker\tgroup1AA\tgroup1AB\tgroup1BB\tgroup2AA\tgroup2AB\tgroup2BB\tp\n";

bool is_integer(const std::string &field) {
  const size_t start = (field[0] == '-' || field[0] == '+') ? 1 : 0;
  return start < field.size() && field.find_first_not_of("0123456789", start) == std::string::npos;
}

// Parses one count: decimal digits, within 32 bits, not negative.  Returns
// an empty string or the reason the field is bad.
std::string parse_count(const std::string &field, int32_t &out) {
  if (!is_integer(field)) return "'" + field + "' is not an integer";
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise reject a good count.
  errno = 0;
  const long long value = std::strtoll(field.c_str(), nullptr, 10);
  // Two limits are tested: 3000000000 fits a long long but not an int32_t, while a number too long
  // for a long long shows up only as ERANGE.
  if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
    return "'" + field + "' is outside the 32-bit integer range";
  if (value < 0) return "'" + field + "' is a negative count";
  out = static_cast<int32_t>(value);
  return "";
}

// Splits a line into fields; returns false for a blank or comment-only line.
bool split_fields(std::string &line, std::vector<std::string> &fields) {
  const size_t comment = line.find('#');
  if (comment != std::string::npos) line.erase(comment);
  split_whitespace(line, fields);
  return !fields.empty();
}

std::string parse_marker(const std::vector<std::string> &fields, std::string &name, int32_t counts[6]) {
  // Six fields of which the first is a name: a count is missing, which is
  // more likely than an unnamed marker with a bad first count.
  if (fields.size() == 6 && !is_integer(fields[0]))
    return "marker '" + fields[0] + "' has 5 counts; a count is missing (six are needed)";
  if (fields.size() != 6 && fields.size() != 7)
    return "expected six counts, optionally after a marker name, but found " + std::to_string(fields.size()) +
           " fields";
  const size_t first = fields.size() - 6;
  name = first == 1 ? fields[0] : ".";
  for (size_t i = 0; i < 6; ++i) {
    const std::string why = parse_count(fields[first + i], counts[i]);
    if (!why.empty()) return why;
  }
  return "";
}

}  // namespace

void scan_counts_file(std::istream &in, const std::string &source, TestFunction test, OutputFile &out) {
  out.write(kHeader);
  std::string line, row, name;
  std::vector<std::string> fields;
  int32_t c[6];
  for (long line_number = 1; std::getline(in, line); ++line_number) {
    if (!split_fields(line, fields)) continue;
    const std::string why = parse_marker(fields, name, c);
    if (!why.empty()) throw ScanError(source + ":" + std::to_string(line_number) + ": " + why);
    row = name;
    int64_t individuals = 0;
    for (int k = 0; k < 6; ++k) {
      row += '\t';
      append_int(row, c[k]);
      individuals += c[k];
    }
    if (individuals > kMaxIndividuals) {
      std::fprintf(stderr, "tesmora-scan: warning: %s:%ld: marker '%s' has %lld individuals, more than the %lld "
                   "the exact test covers; its P is NA\n",
                   source.c_str(), line_number, name.c_str(), static_cast<long long>(individuals),
                   static_cast<long long>(kMaxIndividuals));
      row += "\tNA";
    } else {
      append_p_value(row, test(c[0], c[1], c[2], c[3], c[4], c[5]));
    }
    row += '\n';
    out.write(row);
  }
  if (in.bad()) throw ScanError(source + ": read error");
}

}  // namespace tesmora_scan
