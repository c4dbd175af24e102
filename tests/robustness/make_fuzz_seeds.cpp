// Writes the fuzz target's seed corpus: one 24-byte input (six counts in host
// byte order) per row of the shared case table, plus the corners of the
// 32-bit range that the table does not hold.
//
//   make_fuzz_seeds CASES.tsv OUTPUT_DIR
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "support/case_table.h"

namespace {

bool write_seed(const std::string &path, const tesmora_test::Sextet &s) {
  const int32_t counts[6] = {s.g1AA, s.g1AB, s.g1BB, s.g2AA, s.g2AB, s.g2BB};
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(counts, sizeof counts, 1, f) == 1;
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s CASES.tsv OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  std::vector<tesmora_test::Case> cases;
  try {
    cases = tesmora_test::load_cases(argv[1]);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  constexpr int32_t kMin = INT32_MIN, kMax = INT32_MAX;
  const std::pair<const char *, tesmora_test::Sextet> corners[] = {
      {"corner_all_min", {kMin, kMin, kMin, kMin, kMin, kMin}},
      {"corner_min_and_max", {kMax, kMin, kMax, kMin, kMax, kMin}},
      {"corner_one_max", {0, 0, 0, 0, 0, kMax}},
      {"corner_max_against_one", {kMax, 0, 0, 0, 0, 1}},
      {"corner_minus_one", {-1, 0, 0, 0, 0, 0}},
      {"corner_first_beyond_table", {1, 0, 0, 0, 0, 49999}},
  };
  const std::string dir = argv[2];
  int written = 0;
  for (const auto &c : cases) {
    if (!write_seed(dir + "/case_" + c.name, c.counts)) {
      std::perror((dir + "/case_" + c.name).c_str());
      return 1;
    }
    ++written;
  }
  for (const auto &[name, counts] : corners) {
    if (!write_seed(dir + "/" + name, counts)) {
      std::perror((dir + "/" + name).c_str());
      return 1;
    }
    ++written;
  }
  if (cases.empty()) {
    std::fprintf(stderr, "no cases in %s\n", argv[1]);
    return 1;
  }
  std::printf("%d seeds in %s\n", written, dir.c_str());
  return 0;
}
