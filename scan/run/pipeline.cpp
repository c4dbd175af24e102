// With one thread the batches are filled, processed and written in turn.
// With more, there is one reader thread, up to `threads` worker threads and
// the calling thread as the writer, sharing a ring of 2 x threads + 2 slots,
// each slot the home of the source's batch of the same number.  Workers are
// started as work waits for them: the reader starts one when it hands on a
// batch and the filled batches outnumber the idle workers, so a small input
// starts no more threads than it has batches.  Batch k lives in slot k mod
// size, and a slot passes through four states:
//
//   kFree        the reader owns the slot: it fills the batch and
//                slot.stats, then marks it kFilled and advances filled_;
//   kFilled      waiting for a worker; a worker claims the next one in
//                order (next_to_process_) and marks it kProcessing;
//   kProcessing  the worker owns the batch, slot.rows, slot.stats and
//                slot.error, and processes without the lock, then marks
//                it kDone;
//   kDone        the writer owns the slot: it writes slot.rows (in batch
//                order, waiting for slot k before k + 1), then marks it
//                kFree for the reader.
//
// One mutex guards every state, the counters and the flags; a thread reads
// or writes a slot's contents only in the state that gives it the slot, and
// the state change under the mutex hands it on.  The reader waits on free_,
// the workers on work_, the writer on done_.  The reader's end of input (or
// its error) sets input_finished_; the writer stops at the first batch that
// failed, throwing its error, and stop() then wakes every thread to leave.

#include "run/pipeline.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "common/threads.h"
#include "output/allele_columns.h"
#include "output/inflation.h"

namespace tesmora_scan {

namespace {

// A batch's rows, one string per output, and the P values of each trait's
// rows for its inflation factor.
struct BatchRows {
  std::vector<std::string> rows;
  std::vector<std::vector<double>> p_values;
  std::vector<TraitResult> traits;  // the batch's counts (no lambda)

  void reset(size_t outputs, size_t traits_count) {
    rows.resize(outputs);
    for (std::string &text : rows) text.clear();
    p_values.resize(traits_count);
    for (std::vector<double> &values : p_values) values.clear();
    traits.resize(traits_count);
    for (TraitResult &trait : traits) trait.tested = trait.below_maf = trait.x_tested = 0;
  }
};

// --maf, then P from the test, or NaN for a variant of more people than
// the test covers.
bool test_variant(const Variant &v, const AlleleTest &test, const VariantSource &source, double min_maf,
                  bool &below_maf, double &p) {
  const int32_t *c = v.genotypes.counts;
  // A variant without a called allele has no frequency, and plink1.9's
  // --maf lets it through.
  below_maf = min_maf > 0 && minor_allele_frequency(c) < min_maf;
  if (below_maf) return false;
  int64_t individuals = 0;
  for (int k = 0; k < 6; ++k) individuals += c[k];
  if (individuals > test.max_individuals) {
    // Never passed to the module, whose own refusal would name no variant.
    std::fprintf(stderr, "tesmora-scan: warning: %s has %lld individuals, more than the %lld the exact test "
                 "covers; its P is NA\n",
                 source.where(v).c_str(), static_cast<long long>(individuals),
                 static_cast<long long>(test.max_individuals));
    p = std::nan("");
  } else {
    p = test.function(c[0], c[1], c[2], c[3], c[4], c[5]);
  }
  return true;
}

// The worker's part for each variant of one trait: --maf, P from the test,
// then the row; the P values are kept for the writer's inflation factor.
class RowMaker : public VariantSink {
 public:
  RowMaker(const VariantSource &source, const AlleleTest &test, const RowFormat &format, double min_maf,
           std::string &rows, std::vector<double> &p_values, BatchStats &stats)
      : source_(source), test_(test), format_(format), min_maf_(min_maf), rows_(rows), p_values_(p_values),
        stats_(stats) {}

  void take(const Variant &v) override {
    bool below_maf;
    double p;
    if (!test_variant(v, test_, source_, min_maf_, below_maf, p)) {
      ++stats_.below_maf;
      return;
    }
    format_.append(rows_, v, p);
    p_values_.push_back(p);
    ++stats_.tested;
    if (v.males_left_out) ++stats_.x_tested;
  }

 private:
  const VariantSource &source_;
  const AlleleTest &test_;
  const RowFormat &format_;
  double min_maf_;
  std::string &rows_;
  std::vector<double> &p_values_;
  BatchStats &stats_;
};

// The same for several traits: the variant's calls counted once for all of
// them, then each trait's --maf, P and row.
class TraitRowMaker : public VariantSink {
 public:
  TraitRowMaker(const VariantSource &source, const AlleleTest &test, const TraitTargets &targets, double min_maf,
                BatchRows &rows, BatchStats &stats)
      : source_(source), test_(test), targets_(targets), min_maf_(min_maf), rows_(rows), stats_(stats),
        counts_(targets.counter->traits()) {}

  void take(const Variant &v) override {
    const TraitCounting &counter = *targets_.counter;
    counter.count(v, counts_.data());
    ++stats_.tested;
    if (v.males_left_out) ++stats_.x_tested;
    Variant trait_variant = v;
    const bool one_output = targets_.outputs.size() == 1;
    for (size_t t = 0; t < counts_.size(); ++t) {
      if (!counter.testable(t)) continue;
      trait_variant.genotypes = counts_[t];
      TraitResult &result = rows_.traits[t];
      bool below_maf;
      double p;
      if (!test_variant(trait_variant, test_, source_, min_maf_, below_maf, p)) {
        ++result.below_maf;
        continue;
      }
      targets_.formats[t]->append(rows_.rows[one_output ? 0 : t], trait_variant, p);
      rows_.p_values[t].push_back(p);
      ++result.tested;
      if (v.males_left_out) ++result.x_tested;
    }
  }

 private:
  const VariantSource &source_;
  const AlleleTest &test_;
  const TraitTargets &targets_;
  double min_maf_;
  BatchRows &rows_;
  BatchStats &stats_;
  std::vector<GenotypeCounts> counts_;
};

// What a scan runs, one trait or several: how a batch is turned into rows
// and how its rows are written.
class ScanJob {
 public:
  // One trait.
  ScanJob(VariantSource &source, const AlleleTest &test, const RowFormat &format, RowOutput &out,
          const PipelineOptions &options, InflationFactor *inflation)
      : source_(source), test_(test), options_(options), format_(&format) {
    outputs_.push_back(&out);
    inflations_.push_back(inflation);
  }
  // Several.
  ScanJob(VariantSource &source, const AlleleTest &test, const TraitTargets &targets, const PipelineOptions &options,
          std::vector<TraitResult> &results)
      : source_(source), test_(test), options_(options), targets_(&targets), results_(&results) {
    outputs_ = targets.outputs;
    for (TraitResult &result : results) inflations_.push_back(result.lambda.get());
  }

  VariantSource &source() const { return source_; }
  const PipelineOptions &options() const { return options_; }

  void write_headers() const {
    if (targets_ == nullptr) {
      outputs_[0]->write(format_->header());
      return;
    }
    for (size_t k = 0; k < outputs_.size(); ++k) outputs_[k]->write(targets_->formats[k]->header());
  }

  void process(size_t index, BatchRows &rows, BatchStats &stats) const {
    rows.reset(outputs_.size(), inflations_.size());
    if (targets_ == nullptr) {
      RowMaker maker(source_, test_, *format_, options_.min_maf, rows.rows[0], rows.p_values[0], stats);
      source_.process(index, maker, stats);
    } else {
      TraitRowMaker maker(source_, test_, *targets_, options_.min_maf, rows, stats);
      source_.process(index, maker, stats);
    }
  }

  void write_rows(BatchRows &rows) const {
    for (size_t k = 0; k < outputs_.size(); ++k) outputs_[k]->write(rows.rows[k]);
  }

  // After write_rows, for a batch that did not fail.
  void add_results(BatchRows &rows) const {
    for (size_t t = 0; t < inflations_.size(); ++t) {
      if (inflations_[t] != nullptr)
        for (double p : rows.p_values[t]) inflations_[t]->add(p);
      if (results_ != nullptr) {
        TraitResult &result = (*results_)[t];
        result.tested += rows.traits[t].tested;
        result.below_maf += rows.traits[t].below_maf;
        result.x_tested += rows.traits[t].x_tested;
      }
    }
  }

 private:
  VariantSource &source_;
  const AlleleTest &test_;
  const PipelineOptions &options_;
  const RowFormat *format_ = nullptr;
  const TraitTargets *targets_ = nullptr;
  std::vector<TraitResult> *results_ = nullptr;
  std::vector<RowOutput *> outputs_;
  std::vector<InflationFactor *> inflations_;
};

using Clock = std::chrono::steady_clock;

// The progress line on standard error, redrawn at most four times a second.
class Progress {
 public:
  Progress(bool enabled, int64_t expected) : enabled_(enabled), expected_(expected) {}
  ~Progress() { clear(); }

  void update(int64_t done) {
    if (!enabled_) return;
    const Clock::time_point now = Clock::now();
    if (now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? done / seconds : 0;
    char line[160];
    int length;
    if (expected_ > 0) {
      const double left = rate > 0 ? (expected_ - done) / rate : 0;
      length = std::snprintf(line, sizeof line, "%lld of %lld variants (%.0f%%), %.0f/s, %.0f s left",
                             static_cast<long long>(done), static_cast<long long>(expected_),
                             100.0 * done / expected_, rate, left);
    } else {
      length = std::snprintf(line, sizeof line, "%lld variants, %.0f/s", static_cast<long long>(done), rate);
    }
    std::fprintf(stderr, "\r%s%*s", line, width_ > length ? width_ - length : 0, "");
    std::fflush(stderr);
    if (length > width_) width_ = length;
  }

  void clear() {
    if (!enabled_ || width_ == 0) return;
    std::fprintf(stderr, "\r%*s\r", width_, "");
    std::fflush(stderr);
    width_ = 0;
  }

 private:
  bool enabled_;
  int64_t expected_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_ = Clock::now();
  int width_ = 0;
};

BatchStats run_inline(const ScanJob &job, Progress &progress) {
  VariantSource &source = job.source();
  source.allocate_batches(1);
  BatchStats totals;
  BatchRows rows;
  for (;;) {
    BatchStats stats;
    if (!source.fill(0, stats)) break;
    try {
      job.process(0, rows, stats);
    } catch (const ScanError &) {
      job.write_rows(rows);
      throw;
    }
    job.write_rows(rows);
    job.add_results(rows);
    totals.add(stats);
    progress.update(totals.variants_seen());
  }
  return totals;
}

enum class SlotState { kFree, kFilled, kProcessing, kDone };

struct Slot {
  SlotState state = SlotState::kFree;
  BatchStats stats;
  BatchRows rows;
  std::string error;  // the ScanError that stopped this batch, if any
  bool failed = false;
};

class ThreadedScan {
 public:
  explicit ThreadedScan(const ScanJob &job)
      : job_(job), source_(job.source()), max_workers_(job.options().threads),
        slots_(2 * job.options().threads + 2) {
    source_.allocate_batches(slots_.size());
    workers_.reserve(job.options().threads);  // so that adding one cannot fail after its thread has started
  }

  BatchStats run(Progress &progress) {
    try {
      // The first worker is started here, where failing to start it fails
      // the scan; the reader starts the others.
      started_workers_ = idle_workers_ = 1;
      workers_.emplace_back(new Thread([this] { work(); }));
      reader_.reset(new Thread([this] { read(); }));
      BatchStats totals = write(progress);
      join();
      return totals;
    } catch (...) {
      stop();
      join();
      throw;
    }
  }

 private:
  // The reader first: until it has ended it may start workers.
  void join() {
    reader_.reset();
    workers_.clear();
  }

  // Reader: another worker, unless the workers in hand suffice.  A thread
  // that cannot be started leaves the scan to those that run.
  void start_worker_if_needed() {
    {
      LockGuard hold(mutex_);
      if (started_workers_ >= max_workers_ || filled_ - next_to_process_ <= idle_workers_) return;
      ++started_workers_;
      ++idle_workers_;
    }
    try {
      std::unique_ptr<Thread> worker(new Thread([this] { work(); }));
      workers_.push_back(std::move(worker));
    } catch (...) {
      LockGuard hold(mutex_);
      --started_workers_;
      --idle_workers_;
      max_workers_ = started_workers_;
    }
  }

  void stop() {
    LockGuard hold(mutex_);
    stopped_ = true;
    free_.notify_all();
    work_.notify_all();
    done_.notify_all();
  }

  void read() {
    for (int64_t sequence = 0;; ++sequence) {
      const size_t index = static_cast<size_t>(sequence % static_cast<int64_t>(slots_.size()));
      {
        LockGuard hold(mutex_);
        while (slots_[index].state != SlotState::kFree && !stopped_) free_.wait(mutex_);
        if (stopped_) return;
      }
      BatchStats stats;
      bool filled = false;
      std::string error;
      try {
        filled = source_.fill(index, stats);
      } catch (const std::exception &e) {
        error = e.what();
      }
      {
        LockGuard hold(mutex_);
        if (!filled) {
          input_finished_ = true;
          reader_error_ = error;
          work_.notify_all();
          done_.notify_all();
          return;
        }
        slots_[index].state = SlotState::kFilled;
        slots_[index].stats = stats;
        filled_ = sequence + 1;
        work_.notify_one();
      }
      start_worker_if_needed();
    }
  }

  void work() {
    mutex_.lock();
    for (;;) {
      while (next_to_process_ == filled_ && !input_finished_ && !stopped_) work_.wait(mutex_);
      if (stopped_ || next_to_process_ == filled_) break;
      --idle_workers_;
      const size_t index = static_cast<size_t>(next_to_process_ % static_cast<int64_t>(slots_.size()));
      ++next_to_process_;
      Slot &slot = slots_[index];
      slot.state = SlotState::kProcessing;
      mutex_.unlock();
      slot.failed = false;
      try {
        job_.process(index, slot.rows, slot.stats);
      } catch (const std::exception &e) {
        slot.error = e.what();
        slot.failed = true;
      }
      mutex_.lock();
      ++idle_workers_;
      slot.state = SlotState::kDone;
      done_.notify_all();
    }
    mutex_.unlock();
  }

  BatchStats write(Progress &progress) {
    BatchStats totals;
    for (int64_t sequence = 0;; ++sequence) {
      const size_t index = static_cast<size_t>(sequence % static_cast<int64_t>(slots_.size()));
      Slot &slot = slots_[index];
      {
        LockGuard hold(mutex_);
        while (slot.state != SlotState::kDone && !(input_finished_ && sequence == filled_))
          done_.wait(mutex_);
        if (slot.state != SlotState::kDone) break;
      }
      job_.write_rows(slot.rows);
      if (slot.failed) throw ScanError(slot.error);
      job_.add_results(slot.rows);
      totals.add(slot.stats);
      progress.update(totals.variants_seen());
      LockGuard hold(mutex_);
      slot.state = SlotState::kFree;
      free_.notify_one();
    }
    if (!reader_error_.empty()) throw ScanError(reader_error_);
    return totals;
  }

  const ScanJob &job_;
  VariantSource &source_;
  int64_t max_workers_;
  std::vector<Slot> slots_;
  std::unique_ptr<Thread> reader_;
  std::vector<std::unique_ptr<Thread>> workers_;  // the reader's to add to until it has been joined

  Mutex mutex_;
  ConditionVariable free_, work_, done_;
  int64_t filled_ = 0;  // batches the reader has filled
  int64_t next_to_process_ = 0;
  int64_t started_workers_ = 0;
  int64_t idle_workers_ = 0;  // started and not holding a batch
  bool input_finished_ = false;
  bool stopped_ = false;
  std::string reader_error_;
};

}  // namespace

namespace {

BatchStats run_job(const ScanJob &job) {
  job.write_headers();
  Progress progress(job.options().progress, job.source().expected_variants());
  if (job.options().threads <= 1) return run_inline(job, progress);
  ThreadedScan scan(job);
  return scan.run(progress);
}

}  // namespace

BatchStats run_pipeline(VariantSource &source, const AlleleTest &test, const RowFormat &format, RowOutput &out,
                        const PipelineOptions &options, InflationFactor *inflation) {
  return run_job(ScanJob(source, test, format, out, options, inflation));
}

BatchStats run_trait_pipeline(VariantSource &source, const AlleleTest &test, const TraitTargets &targets,
                              const PipelineOptions &options, std::vector<TraitResult> &results) {
  results.clear();
  results.resize(targets.counter->traits());
  for (size_t t = 0; t < results.size(); ++t)
    if (targets.counter->testable(t)) results[t].lambda.reset(new InflationFactor());
  return run_job(ScanJob(source, test, targets, options, results));
}

}  // namespace tesmora_scan
