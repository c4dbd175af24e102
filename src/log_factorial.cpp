// The process-wide table of ln(k!), built once on first use.
#include "log_factorial.h"

#include <inttypes.h>
#include <math.h>
#include <stdio.h>

#include <atomic>

#include "tesmora.h"

namespace tesmora {
namespace {

// Zero-initialised static storage: no heap, lives while the library is loaded.
double table[TABLE_OF_LOG_FACTORIALS_SIZE];

// 0 until every entry is written, then 1 for good.  kBuilding marks the one
// thread that claimed the build; others wait for it rather than write too.
constexpr int32_t kUnbuilt = 0;
constexpr int32_t kReady = 1;
constexpr int32_t kBuilding = 2;
std::atomic<int32_t> table_state{kUnbuilt};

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

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

const double *ready_table() {
  int32_t state = table_state.load(std::memory_order_acquire);
  if (state == kReady) return table;
  if (state == kUnbuilt &&
      table_state.compare_exchange_strong(state, kBuilding,
                                          std::memory_order_acquire)) {
    build_table();
    table_state.store(kReady, std::memory_order_release);
    return table;
  }
  // Another thread is building; the build takes well under a millisecond.
  while (table_state.load(std::memory_order_acquire) != kReady) cpu_relax();
  return table;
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
  return ready_table();
}

}  // namespace tesmora

extern "C" const double *init_table_of_log_factorial(int32_t n,
                                                      const char *caller) {
  return tesmora::log_factorial_table(n, caller);
}
