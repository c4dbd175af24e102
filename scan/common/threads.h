// Threads, a mutex and a condition variable.  The Windows build's C++
// runtime (MinGW-w64's win32 flavour, which needs no thread DLL) has no
// std::thread, so there the Win32 primitives are used directly.
#ifndef TESMORA_SCAN_THREADS_H
#define TESMORA_SCAN_THREADS_H

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#if defined(_WIN32)
#include <fenv.h>
#include <windows.h>
#else
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

namespace tesmora_scan {

#if defined(_WIN32)

class Mutex {
 public:
  Mutex() { InitializeSRWLock(&lock_); }
  Mutex(const Mutex &) = delete;
  Mutex &operator=(const Mutex &) = delete;
  void lock() { AcquireSRWLockExclusive(&lock_); }
  void unlock() { ReleaseSRWLockExclusive(&lock_); }
  SRWLOCK *native() { return &lock_; }

 private:
  SRWLOCK lock_;
};

class ConditionVariable {
 public:
  ConditionVariable() { InitializeConditionVariable(&condition_); }
  ConditionVariable(const ConditionVariable &) = delete;
  ConditionVariable &operator=(const ConditionVariable &) = delete;
  // The mutex is held on entry and on return.
  void wait(Mutex &mutex) { SleepConditionVariableSRW(&condition_, mutex.native(), INFINITE, 0); }
  void notify_one() { WakeConditionVariable(&condition_); }
  void notify_all() { WakeAllConditionVariable(&condition_); }

 private:
  CONDITION_VARIABLE condition_;
};

// A Win32 thread starts with the system's default floating-point control
// words, not its creator's (the C runtime sets the main thread's x87
// precision itself), and the C runtime's log and exp then round differently.
// Each thread takes its creator's environment, as POSIX threads do, so that
// results do not depend on the thread that computes them.
class Thread {
 public:
  explicit Thread(std::function<void()> body) : start_(new Start{std::move(body), {}}) {
    fegetenv(&start_->environment);
    handle_ = CreateThread(nullptr, 0, &Thread::run, start_.get(), 0, nullptr);
    if (handle_ == nullptr) throw std::runtime_error("cannot start a thread");
  }
  Thread(const Thread &) = delete;
  Thread &operator=(const Thread &) = delete;
  ~Thread() {
    if (handle_ != nullptr) join();
  }
  void join() {
    WaitForSingleObject(handle_, INFINITE);
    CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  struct Start {
    std::function<void()> body;
    fenv_t environment;
  };
  static DWORD WINAPI run(void *start) {
    Start &what = *static_cast<Start *>(start);
    fesetenv(&what.environment);
    what.body();
    return 0;
  }
  std::unique_ptr<Start> start_;
  HANDLE handle_;
};

#else

class Mutex {
 public:
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  std::mutex &native() { return mutex_; }

 private:
  std::mutex mutex_;
};

class ConditionVariable {
 public:
  // The mutex is held on entry and on return.
  void wait(Mutex &mutex) {
    std::unique_lock<std::mutex> held(mutex.native(), std::adopt_lock);
    condition_.wait(held);
    held.release();
  }
  void notify_one() { condition_.notify_one(); }
  void notify_all() { condition_.notify_all(); }

 private:
  std::condition_variable condition_;
};

class Thread {
 public:
  explicit Thread(std::function<void()> body) : thread_(std::move(body)) {}
  ~Thread() {
    if (thread_.joinable()) thread_.join();
  }
  void join() { thread_.join(); }

 private:
  std::thread thread_;
};

#endif

class LockGuard {
 public:
  explicit LockGuard(Mutex &mutex) : mutex_(mutex) { mutex_.lock(); }
  ~LockGuard() { mutex_.unlock(); }
  LockGuard(const LockGuard &) = delete;
  LockGuard &operator=(const LockGuard &) = delete;

 private:
  Mutex &mutex_;
};

// Working memory that a batch needs only while a worker processes it.  Kept
// here between batches rather than one copy per batch in flight: there are
// as many as batches were ever processed at once, and a reused one is
// already paged in and warm in cache.  Any thread may take and give back.
template <typename T>
class ScratchPool {
 public:
  class Lease {
   public:
    Lease(ScratchPool &pool, std::unique_ptr<T> item) : pool_(pool), item_(std::move(item)) {}
    ~Lease() { pool_.give_back(std::move(item_)); }
    Lease(const Lease &) = delete;
    Lease &operator=(const Lease &) = delete;
    T &operator*() const { return *item_; }
    T *operator->() const { return item_.get(); }

   private:
    ScratchPool &pool_;
    std::unique_ptr<T> item_;
  };

  ScratchPool() = default;
  ScratchPool(const ScratchPool &) = delete;
  ScratchPool &operator=(const ScratchPool &) = delete;

  // The most recently given back (the warmest), or a new one.
  Lease take() {
    {
      LockGuard hold(mutex_);
      if (!free_.empty()) {
        std::unique_ptr<T> item = std::move(free_.back());
        free_.pop_back();
        return Lease(*this, std::move(item));
      }
    }
    return Lease(*this, std::unique_ptr<T>(new T()));
  }

 private:
  void give_back(std::unique_ptr<T> item) {
    LockGuard hold(mutex_);
    try {
      free_.push_back(std::move(item));
    } catch (...) {
      // No room to keep it: it is freed, and a later take makes another.
    }
  }

  Mutex mutex_;
  std::vector<std::unique_ptr<T>> free_;
};

// Processors this process may run on.
unsigned available_cores();

}  // namespace tesmora_scan

#endif
