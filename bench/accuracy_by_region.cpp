// The worst relative error of the library against the quad oracle, by region
// of the exact p-value, over every accuracy set of the tests: the fixed-seed
// sets up to N = 49,999, the misplaced-bound set, the sets up to N = 1,000,000
// and the markers on either side of 1/64, 1/16, 1/2, 1e-8 and 1e-300.
#include <cstdio>
#include <string>
#include <vector>

#include "support/library_calls.h"
#include "support/marker_corpus.h"
#include "support/quad_oracle.h"

namespace {

struct Region {
  const char *name;
  double low;  // exact p in [low, previous region's low)
  size_t markers = 0;
  double worst = 0.0;
  tesmora_test::Sextet at{};
};

}  // namespace

int main() {
  std::vector<tesmora_test::Sextet> markers = tesmora_test::misplaced_bound_corpus(300, 2026);
  auto add = [&](const std::vector<tesmora_test::NamedCorpus> &sets) {
    for (const auto &set : sets) markers.insert(markers.end(), set.markers.begin(), set.markers.end());
  };
  add(tesmora_test::accuracy_corpora());
  add(tesmora_test::large_sample_corpora(12));
  for (const int n : {1000, 5000, 49999, 500000}) {
    const auto near = tesmora_test::switch_point_markers(n, n > 100000 ? 1 : 4, 90 + static_cast<uint64_t>(n),
                                                         tesmora_test::unlimited_p_value);
    markers.insert(markers.end(), near.begin(), near.end());
  }
  Region regions[] = {{"1/64 <= p <= 1", 1.0 / 64}, {"1e-8 <= p < 1/64", 1e-8},
                      {"1e-300 <= p < 1e-8", 1e-300}};
  size_t far = 0, far_outside = 0;
  for (const auto &s : markers) {
    const double p = tesmora_test::unlimited_p_value(s);
    const tesmora_test::QuadP exact = tesmora_test::quad_p(s);
    if (exact.below(1e-300)) {
      ++far;
      far_outside += !(p >= 0.0 && p <= 1e-300);
      continue;
    }
    for (Region &r : regions) {
      if (exact.below(r.low)) continue;
      const double e = tesmora_test::relative_error(p, exact);
      ++r.markers;
      if (e > r.worst) r.worst = e, r.at = s;
      break;
    }
  }
  std::printf("%-22s %8s %12s  %s\n", "exact p", "markers", "worst error", "at");
  for (const Region &r : regions)
    std::printf("%-22s %8zu %12.3g  %s\n", r.name, r.markers, r.worst, tesmora_test::show(r.at).c_str());
  std::printf("%-22s %8zu %12s  %zu outside [0, 1e-300]\n", "p < 1e-300", far, "-", far_outside);
  return 0;
}
