// tesmora-scan: exact allelic test for every marker of a counts file.
//
// Input: one marker a line, an optional name followed by six genotype counts
// (group 1 AA AB BB, group 2 AA AB BB), separated by blanks or tabs.  Blank
// lines and everything from a '#' to the end of a line are ignored.
// Output: a header, then name, counts and p-value, tab-separated, with the
// p-value at full double precision (-1: sample beyond the library's table).
// A malformed line stops the scan with FILE:LINE: reason and exit status 1.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "module_loader.h"

namespace {

const char kUsage[] =
    "usage: tesmora-scan [--library PATH] [FILE]\n"
    "Computes the exact allelic test for each marker of FILE (or standard\n"
    "input when FILE is absent or -).  Each line: [NAME] G1AA G1AB G1BB G2AA G2AB G2BB.\n"
    "--library PATH  load the tesmora module from PATH instead of by name\n";

struct Marker {
  std::string name;
  int32_t counts[6];
};

// Parses one count: decimal digits, within 32 bits, not negative.  Returns
// an empty string or the reason the field is bad.
std::string parse_count(const std::string &field, int32_t &out) {
  size_t start = (field[0] == '-' || field[0] == '+') ? 1 : 0;
  if (start == field.size() ||
      field.find_first_not_of("0123456789", start) != std::string::npos)
    return "'" + field + "' is not an integer";
  errno = 0;
  const long long value = std::strtoll(field.c_str(), nullptr, 10);
  if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
    return "'" + field + "' is outside the 32-bit integer range";
  if (value < 0) return "'" + field + "' is a negative count";
  out = static_cast<int32_t>(value);
  return "";
}

// Splits a line into fields; returns false for a blank or comment-only line.
bool split_fields(std::string line, std::vector<std::string> &fields) {
  const size_t comment = line.find('#');
  if (comment != std::string::npos) line.erase(comment);
  fields.clear();
  std::istringstream in(line);
  std::string field;
  while (in >> field) fields.push_back(field);
  return !fields.empty();
}

std::string parse_marker(const std::vector<std::string> &fields, Marker &marker) {
  if (fields.size() != 6 && fields.size() != 7)
    return "expected six counts, optionally after a marker name, but found " +
           std::to_string(fields.size()) + " fields";
  const size_t first = fields.size() - 6;
  marker.name = first == 1 ? fields[0] : ".";
  for (size_t i = 0; i < 6; ++i) {
    const std::string why = parse_count(fields[first + i], marker.counts[i]);
    if (!why.empty()) return why;
  }
  return "";
}

int scan(std::istream &in, const std::string &source, const tesmora_host::Module &module) {
  std::printf("marker\tgroup1AA\tgroup1AB\tgroup1BB\tgroup2AA\tgroup2AB\tgroup2BB\tp\n");
  std::string line;
  std::vector<std::string> fields;
  Marker marker;
  for (long line_number = 1; std::getline(in, line); ++line_number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!split_fields(line, fields)) continue;
    const std::string why = parse_marker(fields, marker);
    if (!why.empty()) {
      std::fflush(stdout);
      std::fprintf(stderr, "%s:%ld: %s\n", source.c_str(), line_number, why.c_str());
      return 1;
    }
    const int32_t *c = marker.counts;
    const double p = module.test(c[0], c[1], c[2], c[3], c[4], c[5]);
    std::printf("%s\t%d\t%d\t%d\t%d\t%d\t%d\t%.17g\n", marker.name.c_str(), c[0], c[1], c[2],
                c[3], c[4], c[5], p);
  }
  if (in.bad()) {
    std::fprintf(stderr, "%s: read error\n", source.c_str());
    return 2;
  }
  return std::fflush(stdout) == 0 ? 0 : 2;
}

}  // namespace

int main(int argc, char **argv) {
  std::string library = tesmora_host::default_module_name();
  std::string file;
  bool have_file = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--library" && i + 1 < argc) {
      library = argv[++i];
    } else if ((arg.size() < 2 || arg[0] != '-') && !have_file) {
      file = arg;
      have_file = true;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }

  tesmora_host::Module module;
  std::string error;
  if (!tesmora_host::load_module(library, module, error)) {
    std::fprintf(stderr, "tesmora-scan: %s\n", error.c_str());
    return 2;
  }

  int status;
  if (!have_file || file == "-") {
    status = scan(std::cin, "<stdin>", module);
  } else {
    std::ifstream in(file);
    if (!in) {
      std::fprintf(stderr, "tesmora-scan: cannot open %s: %s\n", file.c_str(), std::strerror(errno));
      status = 2;
    } else {
      status = scan(in, file, module);
    }
  }
  tesmora_host::unload_module(module);
  return status;
}
