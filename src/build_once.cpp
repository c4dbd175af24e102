/*
 * Takes a flag from unbuilt to ready, holding concurrent callers until the build ends. On Linux
 * the word goes 0, 2, 1, and threads that lose the exchange sleep on it. Elsewhere the system's
 * primitive keeps the state.
 */
#include "build_once.h"

#if defined(__linux__)
#include <limits.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace tesmora {

#if defined(__linux__)

namespace {

constexpr int32_t kUnbuilt = 0;
constexpr int32_t kReady = 1;
constexpr int32_t kBuilding = 2;

static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t) && std::atomic<int32_t>::is_always_lock_free,
              "the futex word is the atomic itself");

long futex(std::atomic<int32_t> &word, int operation, int32_t value) {
  return syscall(SYS_futex, reinterpret_cast<int32_t *>(&word), operation, value, nullptr, nullptr, 0);
}

}  // namespace

void build_once_first(BuildOnce &flag, void (*build)()) {
  int32_t state = flag.state.load(std::memory_order_acquire);
  if (state == kReady) return;
  if (state == kUnbuilt &&
      flag.state.compare_exchange_strong(state, kBuilding, std::memory_order_acquire)) {
    build();
    // Stored before the wake: a thread woken while the word still held 2 would go back to sleep
    // with no further wake to come.
    flag.state.store(kReady, std::memory_order_release);
    futex(flag.state, FUTEX_WAKE_PRIVATE, INT_MAX);
    return;
  }
  // Sleeps while the word still says "being built"; a wake-up, a signal or
  // a word already changed returns, and the load decides.
  while (flag.state.load(std::memory_order_acquire) != kReady)
    futex(flag.state, FUTEX_WAIT_PRIVATE, kBuilding);
}

#elif defined(_WIN32)

namespace {

// Receives the address of a function pointer, since a function pointer itself need not convert to
// void *.
BOOL CALLBACK run_build(PINIT_ONCE, PVOID build, PVOID *) {
  (*static_cast<void (**)()>(build))();
  // FALSE would leave the flag unbuilt, and a later call would build again.
  return TRUE;
}

}  // namespace

void build_once_first(BuildOnce &flag, void (*build)()) {
  static_assert(sizeof(INIT_ONCE) == sizeof(void *), "INIT_ONCE is one pointer");
  void (*function)() = build;
  InitOnceExecuteOnce(reinterpret_cast<PINIT_ONCE>(&flag.init_once), run_build, &function, nullptr);
}

#else

void build_once_first(BuildOnce &flag, void (*build)()) { pthread_once(&flag.once, build); }

#endif

}  // namespace tesmora
