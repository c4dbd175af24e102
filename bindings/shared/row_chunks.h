// Rows of genotype counts (or markers of the stratified test) tested in
// chunks: the calling thread and up to threads - 1 workers take chunks from a
// shared counter, and the calling thread returns to its host between chunks,
// so that the host can look for an interrupt.  Nothing here touches the host's API: R's and
// Python's glue call step() with their own locks and checks around it.
//
// Counts are row-major, `width` per row (six for the allele test, three for
// the Hardy-Weinberg test), MISSING for a missing count; the test of a row
// writes its result.  A stop request ends every thread at the end of
// its chunk.
#ifndef TESMORA_ROW_CHUNKS_H
#define TESMORA_ROW_CHUNKS_H

#include <stdint.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace tesmora_rows {

constexpr int kColumns = 6;
constexpr int32_t MISSING = -1;

// Long enough that taking a chunk costs nothing beside the tests in it, short
// enough that the slowest markers (about 150 us each) end a chunk well within
// a tenth of a second.
constexpr int64_t kChunkRows = 512;

// The scheduler: items 0 .. items-1 in chunks of `chunk`, each chunk handed
// to body(first, last, thread), thread 0 being the calling thread and 1 ..
// the workers, so that a body can keep scratch memory per thread.
template <typename Body>
class Chunks {
 public:
  Chunks(int64_t items, Body body, int64_t chunk = kChunkRows)
      : items_(items), chunk_(chunk), body_(body) {}
  Chunks(const Chunks &) = delete;
  Chunks &operator=(const Chunks &) = delete;
  ~Chunks() { stop_and_join(); }

  // Starts up to threads - 1 workers beside the calling thread; a worker
  // that cannot be started leaves its share to the others.
  void start(int64_t threads) {
    const int64_t chunks = (items_ + chunk_ - 1) / chunk_;
    const int64_t workers = std::min(threads, chunks) - 1;
    for (int64_t i = 0; i < workers; ++i) {
      const int thread = static_cast<int>(i + 1);
#if defined(__cpp_exceptions) || defined(__EXCEPTIONS)
      try {
        workers_.emplace_back([this, thread] { while (run_chunk(thread)) {} });
      } catch (...) {
        break;
      }
#else
      workers_.emplace_back([this, thread] { while (run_chunk(thread)) {} });
#endif
    }
  }

  // One chunk on the calling thread; false once no chunk is left (the
  // workers may still be finishing theirs: join() waits for them).
  bool step() { return run_chunk(0); }

  void stop_and_join() {
    stop_.store(true, std::memory_order_relaxed);
    join();
  }

  void join() {
    for (std::thread &worker : workers_)
      if (worker.joinable()) worker.join();
    workers_.clear();
  }

 private:
  bool run_chunk(int thread) {
    if (stop_.load(std::memory_order_relaxed)) return false;
    const int64_t first = next_.fetch_add(chunk_, std::memory_order_relaxed);
    if (first >= items_) return false;
    body_(first, std::min(items_, first + chunk_), thread);
    return true;
  }

  int64_t items_;
  int64_t chunk_;
  Body body_;
  std::atomic<int64_t> next_{0};
  std::atomic<bool> stop_{false};
  std::vector<std::thread> workers_;
};

// Rows of counts, each tested alone: the test of a row writes its result.
template <typename TestRow>
struct TestRows {
  const int32_t *counts;
  double *p;
  int width;
  TestRow test;
  void operator()(int64_t first, int64_t last, int) const {
    for (int64_t r = first; r < last; ++r) p[r] = test(counts + r * width);
  }
};

template <typename TestRow>
class RowChunks : public Chunks<TestRows<TestRow>> {
 public:
  RowChunks(const int32_t *counts, double *p, int64_t rows, TestRow test, int width = kColumns)
      : Chunks<TestRows<TestRow>>(rows, TestRows<TestRow>{counts, p, width, test}) {}
};

}  // namespace tesmora_rows

#endif
