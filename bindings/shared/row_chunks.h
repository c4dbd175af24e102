// Rows of genotype counts tested in chunks: the calling thread and up to
// threads - 1 workers take chunks of rows from a shared counter, and the
// calling thread returns to its host between chunks, so that the host can
// look for an interrupt.  Nothing here touches the host's API: R's and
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

template <typename TestRow>
class RowChunks {
 public:
  RowChunks(const int32_t *counts, double *p, int64_t rows, TestRow test, int width = kColumns)
      : counts_(counts), p_(p), rows_(rows), width_(width), test_(test) {}
  RowChunks(const RowChunks &) = delete;
  RowChunks &operator=(const RowChunks &) = delete;
  ~RowChunks() { stop_and_join(); }

  // Starts up to threads - 1 workers beside the calling thread; a worker
  // that cannot be started leaves its share to the others.
  void start(int64_t threads) {
    const int64_t chunks = (rows_ + kChunkRows - 1) / kChunkRows;
    const int64_t workers = std::min(threads, chunks) - 1;
    for (int64_t i = 0; i < workers; ++i) {
#if defined(__cpp_exceptions) || defined(__EXCEPTIONS)
      try {
        workers_.emplace_back([this] { while (run_chunk()) {} });
      } catch (...) {
        break;
      }
#else
      workers_.emplace_back([this] { while (run_chunk()) {} });
#endif
    }
  }

  // One chunk on the calling thread; false once no chunk is left (the
  // workers may still be finishing theirs: join() waits for them).
  bool step() { return run_chunk(); }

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
  bool run_chunk() {
    if (stop_.load(std::memory_order_relaxed)) return false;
    const int64_t first = next_.fetch_add(kChunkRows, std::memory_order_relaxed);
    if (first >= rows_) return false;
    const int64_t last = std::min(rows_, first + kChunkRows);
    for (int64_t r = first; r < last; ++r) p_[r] = test_(counts_ + r * width_);
    return true;
  }

  const int32_t *counts_;
  double *p_;
  int64_t rows_;
  int width_;
  TestRow test_;
  std::atomic<int64_t> next_{0};
  std::atomic<bool> stop_{false};
  std::vector<std::thread> workers_;
};

}  // namespace tesmora_rows

#endif
