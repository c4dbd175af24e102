// The packages' chunked row loop, without R or Python: every row is tested
// once whatever the threads, and a stop request ends every thread at the end
// of its chunk, with the rows after it untouched.  The sanitizer builds run it
// too (ThreadSanitizer for the workers' hand-off).
#include <gtest/gtest.h>

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "row_chunks.h"

namespace {

using tesmora_rows::kChunkRows;
using tesmora_rows::kColumns;

// Marks a row as tested by its first count, and counts the calls.
struct CountingRow {
  std::atomic<int64_t> *calls;
  double operator()(const int32_t *g) const {
    calls->fetch_add(1, std::memory_order_relaxed);
    return static_cast<double>(g[0]);
  }
};

// The same, taking about 20 us a row, so that a stop comes long before the
// workers could have finished.
struct SlowRow {
  std::atomic<int64_t> *calls;
  double operator()(const int32_t *g) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
    while (std::chrono::steady_clock::now() < until) {}
    return CountingRow{calls}(g);
  }
};

std::vector<int32_t> numbered_rows(int64_t rows) {
  std::vector<int32_t> counts(static_cast<size_t>(rows * kColumns), 0);
  for (int64_t r = 0; r < rows; ++r) counts[static_cast<size_t>(r * kColumns)] = static_cast<int32_t>(r);
  return counts;
}

TEST(RowChunks, EveryRowOnceOnAnyNumberOfThreads) {
  const int64_t sizes[] = {0, 1, kChunkRows - 1, kChunkRows, 10 * kChunkRows + 7};
  const int64_t thread_counts[] = {1, 2, 3, 8, 64};
  for (int64_t rows : sizes) {
    const std::vector<int32_t> counts = numbered_rows(rows);
    for (int64_t threads : thread_counts) {
      std::vector<double> p(static_cast<size_t>(rows), -1.0);
      std::atomic<int64_t> calls{0};
      tesmora_rows::RowChunks<CountingRow> job(counts.data(), p.data(), rows, CountingRow{&calls});
      job.start(threads);
      while (job.step()) {}
      job.join();
      EXPECT_EQ(calls.load(), rows) << rows << " rows, " << threads << " threads";
      for (int64_t r = 0; r < rows; ++r)
        ASSERT_EQ(p[static_cast<size_t>(r)], static_cast<double>(r)) << "row " << r;
    }
  }
}

TEST(RowChunks, AStopEndsTheWorkAtAChunkBoundary) {
  const int64_t rows = 200 * kChunkRows;
  const std::vector<int32_t> counts = numbered_rows(rows);
  for (int64_t threads : {1, 4}) {
    std::vector<double> p(static_cast<size_t>(rows), -1.0);
    std::atomic<int64_t> calls{0};
    tesmora_rows::RowChunks<SlowRow> job(counts.data(), p.data(), rows, SlowRow{&calls});
    job.start(threads);
    ASSERT_TRUE(job.step());  // the calling thread's first chunk, then the stop
    job.stop_and_join();
    EXPECT_FALSE(job.step());
    const int64_t done = calls.load();
    EXPECT_GE(done, kChunkRows);
    EXPECT_LT(done, rows) << threads << " threads ran every chunk despite the stop";
    EXPECT_EQ(done % kChunkRows, 0) << "a chunk was cut short";
    int64_t tested = 0;
    for (double v : p) tested += v >= 0;
    EXPECT_EQ(tested, done);
  }
}

}  // namespace
