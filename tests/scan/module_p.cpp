// The module's own p-value for each line of six counts on standard input,
// called directly (linked, not through the scan), printed as the scan prints
// it.  A line with a total beyond the table prints NA, as the scan does.
#include <cstdio>

#include "tesmora.h"

int main() {
  long long c[6];
  while (std::scanf("%lld %lld %lld %lld %lld %lld", &c[0], &c[1], &c[2], &c[3], &c[4], &c[5]) == 6) {
    const long long total = c[0] + c[1] + c[2] + c[3] + c[4] + c[5];
    if (total > TABLE_OF_LOG_FACTORIALS_SIZE - 1) {
      std::puts("NA");
      continue;
    }
    const double p = approximatePearsonAllelicExactTestOnGenotypicData(
        static_cast<int32_t>(c[0]), static_cast<int32_t>(c[1]), static_cast<int32_t>(c[2]),
        static_cast<int32_t>(c[3]), static_cast<int32_t>(c[4]), static_cast<int32_t>(c[5]));
    std::printf("%.17g\n", p);
  }
  return 0;
}
