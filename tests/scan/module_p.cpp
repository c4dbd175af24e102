// The module's own p-value for each line of six counts on standard input,
// from a direct call to tesmora_allele_test (linked, not through the scan),
// printed as the scan prints it: NA where the module refuses the counts.
#include <cstdio>

#include "tesmora.h"

int main() {
  long long c[6];
  while (std::scanf("%lld %lld %lld %lld %lld %lld", &c[0], &c[1], &c[2], &c[3], &c[4], &c[5]) == 6) {
    const double p = tesmora_allele_test(static_cast<int32_t>(c[0]), static_cast<int32_t>(c[1]),
                                         static_cast<int32_t>(c[2]), static_cast<int32_t>(c[3]),
                                         static_cast<int32_t>(c[4]), static_cast<int32_t>(c[5]));
    if (p < 0) std::puts("NA");
    else std::printf("%.17g\n", p);
  }
  return 0;
}
