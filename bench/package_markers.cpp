// The markers of the packages' speed comparison (scripts/bench-packages.sh).
//
//   package_markers FILE COUNT INDIVIDUALS SEED
//       writes COUNT fixed-seed GWAS-like markers of INDIVIDUALS individuals
//       as rows of six native-endian int32 counts.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "support/marker_corpus.h"

namespace {

using tesmora_test::Sextet;

int write_markers(const char *path, long count, int individuals, unsigned long long seed) {
  tesmora_test::CorpusSettings settings;
  settings.individuals = individuals;
  const std::vector<Sextet> markers =
      tesmora_test::make_corpus(settings, static_cast<size_t>(count), seed);
  FILE *out = std::fopen(path, "wb");
  if (out == nullptr) {
    std::perror(path);
    return 1;
  }
  const bool ok = std::fwrite(markers.data(), sizeof(Sextet), markers.size(), out) == markers.size();
  if (std::fclose(out) != 0 || !ok) {
    std::perror(path);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 5)
    return write_markers(argv[1], std::atol(argv[2]), std::atoi(argv[3]),
                         std::strtoull(argv[4], nullptr, 10));
  std::fprintf(stderr, "usage: package_markers FILE COUNT INDIVIDUALS SEED\n");
  return 2;
}
