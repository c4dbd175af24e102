// The worst relative error of the library against the quad oracle, by region
// of the exact p-value, over every accuracy set of the tests: the fixed-seed
// sets up to N = 49,999, the misplaced-bound set, the sets up to N = 1,000,000
// and the markers on either side of 1/64, 1/16, 1/2, 1e-8 and 1e-300: p,
// the mid-p and -log10 of each, from the extended entry.
#include <cstdio>
#include <string>
#include <vector>

#include "support/library_calls.h"
#include "support/marker_corpus.h"
#include "support/quad_oracle.h"

namespace {

struct Worst {
  double error = 0.0;
  tesmora_test::Sextet at{};
  void see(double e, const tesmora_test::Sextet &s) {
    if (e > error) error = e, at = s;
  }
};

struct Region {
  const char *name = "";
  double low = 0.0;  // exact p in [low, previous region's low)
  size_t markers = 0;
  Worst p, mid_p, log10_p, log10_mid_p;
};

tesmora_result extended(const tesmora_test::Sextet &s, unsigned flags) {
  const int32_t counts[6] = {s.g1AA, s.g1AB, s.g1BB, s.g2AA, s.g2AB, s.g2BB};
  tesmora_result r{-1.0, -1.0};
  tesmora_allele_test_ex(counts, flags, &r);
  return r;
}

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
  // Deep tails that an error-maximising climb reached, and a strongly
  // significant marker of 9.6 million individuals.
  markers.push_back({4451, 2056, 31231, 981, 253, 1397});
  markers.push_back({4370, 2268, 31100, 981, 263, 1387});
  markers.push_back({9, 5124117, 15, 124710, 6, 4368476});
  Region regions[4];
  const char *names[4] = {"1/64 <= p <= 1", "1e-8 <= p < 1/64", "1e-300 <= p < 1e-8", "p < 1e-300"};
  const double lows[4] = {1.0 / 64, 1e-8, 1e-300, 0.0};
  for (int i = 0; i < 4; ++i) regions[i].name = names[i], regions[i].low = lows[i];
  size_t far_outside = 0;
  for (const auto &s : markers) {
    const tesmora_test::QuadP exact = tesmora_test::quad_p(s), exact_mid = tesmora_test::quad_mid_p(s);
    const tesmora_result p = extended(s, 0), mid = extended(s, TESMORA_MIDP);
    for (Region &r : regions) {
      if (r.low > 0 && exact.below(r.low)) continue;
      ++r.markers;
      if (r.low > 0) {
        r.p.see(tesmora_test::relative_error(p.p, exact), s);
      } else {
        far_outside += !(p.p >= 0.0 && p.p <= 1e-300);
      }
      if (!exact_mid.below(1e-300)) r.mid_p.see(tesmora_test::relative_error(mid.p, exact_mid), s);
      r.log10_p.see(tesmora_test::log10_error(p.neg_log10_p, exact), s);
      r.log10_mid_p.see(tesmora_test::log10_error(mid.neg_log10_p, exact_mid), s);
      break;
    }
  }
  std::printf("%-20s %8s %10s %10s %12s %12s\n", "exact p", "markers", "p", "mid-p", "-log10 p", "-log10 mid-p");
  for (const Region &r : regions)
    std::printf("%-20s %8zu %10.3g %10.3g %12.3g %12.3g\n", r.name, r.markers, r.p.error, r.mid_p.error,
                r.log10_p.error, r.log10_mid_p.error);
  std::printf("\nworst at:\n");
  for (const Region &r : regions)
    std::printf("%-20s p %s  mid-p %s  -log10 p %s  -log10 mid-p %s\n", r.name, tesmora_test::show(r.p.at).c_str(),
                tesmora_test::show(r.mid_p.at).c_str(), tesmora_test::show(r.log10_p.at).c_str(),
                tesmora_test::show(r.log10_mid_p.at).c_str());
  std::printf("p < 1e-300: %zu outside [0, 1e-300]; -log10 errors are |error| / max(1, -log10 p)\n", far_outside);
  return 0;
}
