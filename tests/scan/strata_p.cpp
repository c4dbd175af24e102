// The library's stratified p-value for each line of standard input, from a
// direct call to tesmora_strata_test (linked, not through the scan): a
// line is the number of strata, then each stratum's ploidy and six counts.
// Prints p with 17 significant digits, as the scan writes it, or NA and
// the status the call gave.
#include <cstdio>
#include <vector>

#include "tesmora.h"

int main() {
  static tesmora_strata_workspace workspace;
  int n = 0;
  while (std::scanf("%d", &n) == 1 && n >= 0) {
    std::vector<tesmora_stratum> strata(static_cast<size_t>(n));
    for (tesmora_stratum &s : strata) {
      if (std::scanf("%d", &s.ploidy) != 1) return 2;
      for (int32_t &c : s.counts)
        if (std::scanf("%d", &c) != 1) return 2;
    }
    tesmora_result out;
    const int status = tesmora_strata_test(strata.data(), n, 0, &workspace, &out);
    if (status == TESMORA_OK) std::printf("%.17g\n", out.p);
    else std::printf("NA %d\n", status);
  }
  return 0;
}
