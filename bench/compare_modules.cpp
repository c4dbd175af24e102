// Times two builds of the module on the benchmark's marker sets in one run,
// each loaded into a namespace of its own, with their passes interleaved so
// that a drift in the machine's speed falls on both alike.
//   compare_modules OLD.so NEW.so [rounds]
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "marker_sets.h"

namespace {

typedef double (*TestFunction)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);

TestFunction load(const char *path, bool &unlimited) {
  void *module = dlmopen(LM_ID_NEWLM, path, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::fprintf(stderr, "compare_modules: cannot load %s: %s\n", path, dlerror());
    std::exit(1);
  }
  // The entry without a size limit where the module has it.
  void *symbol = dlsym(module, "tesmora_allele_test");
  unlimited = symbol != nullptr;
  if (symbol == nullptr) symbol = dlsym(module, "approximatePearsonAllelicExactTestOnGenotypicData");
  if (symbol == nullptr) {
    std::fprintf(stderr, "compare_modules: %s lacks the test\n", path);
    std::exit(1);
  }
  return reinterpret_cast<TestFunction>(symbol);
}

// Seconds for one pass over the markers.
double pass(TestFunction test, const std::vector<tesmora_test::Sextet> &markers, double &sink) {
  const auto start = std::chrono::steady_clock::now();
  for (const auto &m : markers) sink += test(m.g1AA, m.g1AB, m.g1BB, m.g2AA, m.g2AB, m.g2BB);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: compare_modules OLD.so NEW.so [rounds]\n");
    return 2;
  }
  bool before_unlimited, after_unlimited;
  const TestFunction before = load(argv[1], before_unlimited), after = load(argv[2], after_unlimited);
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 21;
  double sink = 0.0;
  std::printf("%-28s %12s %12s %8s\n", "marker set", "first us", "second us", "ratio");
  for (const MarkerSet &set : benchmark_marker_sets()) {
    // A module without the unlimited entry refuses samples beyond its table.
    if (!set.within_table() && !(before_unlimited && after_unlimited)) continue;
    // Enough passes per round for about 20 ms of work each.
    const double probe = pass(after, set.markers, sink) + pass(before, set.markers, sink);
    const int passes = std::max(1, static_cast<int>(0.02 / std::max(probe, 1e-9)));
    std::vector<double> a, b;
    for (int r = 0; r < rounds; ++r) {
      double ta = 0.0, tb = 0.0;
      for (int k = 0; k < passes; ++k) {
        if ((r + k) % 2 == 0) {
          ta += pass(before, set.markers, sink);
          tb += pass(after, set.markers, sink);
        } else {
          tb += pass(after, set.markers, sink);
          ta += pass(before, set.markers, sink);
        }
      }
      a.push_back(ta / passes);
      b.push_back(tb / passes);
    }
    const double per = 1e6 / static_cast<double>(set.markers.size());
    std::printf("%-28s %12.3f %12.3f %7.2fx\n", set.name.c_str(), median(a) * per, median(b) * per,
                median(b) / median(a));
  }
  return sink == 42.0;  // keeps the calls from being optimised away
}
