// A process-wide table built once, on first use, by whichever thread asks
// first; threads that ask while it is being built sleep until it is ready
// (a futex on Linux, the system's one-time initialisation on Windows,
// pthread_once elsewhere), so a descheduled builder is never starved by
// waiters spinning on the cores it needs.
#ifndef TESMORA_BUILD_ONCE_H
#define TESMORA_BUILD_ONCE_H

#include <stdint.h>

#if defined(__linux__) || defined(_WIN32)
#include <atomic>
#else
#include <pthread.h>
#endif

namespace tesmora {

struct BuildOnce {
#if defined(__linux__)
  std::atomic<int32_t> state{0};  // 0 unbuilt, 1 ready, 2 being built
#elif defined(_WIN32)
  void *init_once = nullptr;  // an INIT_ONCE, whose static initialiser is a null pointer
#else
  pthread_once_t once = PTHREAD_ONCE_INIT;
#endif
};

// The first calls' path: builds, or waits for the build.
void build_once_first(BuildOnce &flag, void (*build)());

// Runs build() once for `flag`; every call returns after that build has
// ended, its writes visible to the caller.  Once built, one load.
inline void build_once(BuildOnce &flag, void (*build)()) {
#if defined(__linux__)
  if (flag.state.load(std::memory_order_acquire) == 1) return;
#endif
  build_once_first(flag, build);
}

}  // namespace tesmora

#endif
