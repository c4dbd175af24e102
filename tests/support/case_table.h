// Reads the shared case table (tests/data/cases.tsv).
#ifndef TESMORA_TESTS_CASE_TABLE_H
#define TESMORA_TESTS_CASE_TABLE_H

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "central_range.h"

namespace tesmora_test {

struct Case {
  std::string name;
  Sextet counts;
  double expected;
  double tolerance;  // 0: must match exactly
};

inline std::vector<Case> load_cases(const std::string &path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::vector<Case> cases;
  std::string line;
  bool header_seen = false;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (!header_seen) {
      header_seen = true;
      continue;
    }
    std::istringstream fields(line);
    Case c;
    int64_t v[6];
    fields >> c.name >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5] >>
        c.expected >> c.tolerance;
    if (!fields) throw std::runtime_error("bad case line: " + line);
    c.counts = {static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]),
                static_cast<int32_t>(v[2]), static_cast<int32_t>(v[3]),
                static_cast<int32_t>(v[4]), static_cast<int32_t>(v[5])};
    cases.push_back(c);
  }
  return cases;
}

}  // namespace tesmora_test

#endif
