// Reads the shared case table (tests/data/cases.tsv).
#ifndef TESMORA_TESTS_CASE_TABLE_H
#define TESMORA_TESTS_CASE_TABLE_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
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
  double tolerance;  // absolute; 0 with relative 0: must match exactly
  double relative;   // as a share of expected; 0: the absolute tolerance alone

  // The library's contract for this case: exact for sentinels, within
  // relative * expected for p-values, within [0, 1e-300]-style absolute
  // bounds where the exact p is below the double range's reach.
  bool met_by(double p) const {
    if (tolerance == 0.0 && relative == 0.0) return p == expected;
    const double allowed = relative > 0.0 ? relative * expected : tolerance;
    return p >= 0.0 && p <= 1.0 && std::fabs(p - expected) <= allowed;
  }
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
    if (!(fields >> c.relative)) c.relative = 0.0;  // tables without the column
    c.counts = {static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]),
                static_cast<int32_t>(v[2]), static_cast<int32_t>(v[3]),
                static_cast<int32_t>(v[4]), static_cast<int32_t>(v[5])};
    cases.push_back(c);
  }
  return cases;
}

// For the test programs that are not GoogleTest suites: the cases, or a FAIL
// line and exit status 1.
inline std::vector<Case> load_cases_or_exit(const std::string &path) {
  try {
    return load_cases(path);
  } catch (const std::exception &e) {
    std::printf("FAIL %s\n", e.what());
    std::exit(1);
  }
}

}  // namespace tesmora_test

#endif
