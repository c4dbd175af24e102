// The process-wide table of ln(k!), built once on first use.
#include "log_factorial.h"

#include <inttypes.h>
#include <math.h>
#include <stdio.h>

#include "build_once.h"
#include "tesmora.h"

namespace tesmora {
namespace {

// Zero-initialised static storage: no heap, lives while the library is loaded.
double table[TABLE_OF_LOG_FACTORIALS_SIZE];

BuildOnce table_built;

void build_table() {
  // Running sums of log(i), exactly in this order: callers may rely on the
  // rounding of this chain, so it must not become lgamma or a pairwise sum.
  double sum = 0.0;
  table[0] = 0.0;
  for (int32_t i = 1; i < TABLE_OF_LOG_FACTORIALS_SIZE; ++i) {
    sum = log(static_cast<double>(i)) + sum;
    table[i] = sum;
  }
}

}  // namespace

const double *log_factorial_table(int64_t n, const char *caller) {
  // The limit comes first, so an oversized request is refused even once the
  // table exists, and a refused request never starts a build.
  if (n > TABLE_OF_LOG_FACTORIALS_SIZE - 1) {
#if defined(TESMORA_NO_STDERR)
    // Built into a host that reports refusals itself (the R and Python
    // packages): the NULL result is the whole answer.
    (void)caller;
#else
    fprintf(stderr,
            "[ called by %s]:log factorial needed too high (n=%" PRId64
            ") for precomputed table, increase the "
            "TABLE_OF_LOG_FACTORIALS_SIZE #define value !!!!!!!!!\n",
            caller != nullptr ? caller : "(null)", n);
#endif
    return nullptr;
  }
  build_once(table_built, build_table);
  return table;
}

}  // namespace tesmora

extern "C" const double *init_table_of_log_factorial(int32_t n,
                                                      const char *caller) {
  return tesmora::log_factorial_table(n, caller);
}
