// With one thread the batches are filled, processed and written in turn.
// With more, there is one reader thread and up to `threads` worker threads,
// which also write, sharing a ring of 2 x threads + 2 slots,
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
//   kDone        waiting to be written, in batch order: the worker that
//                marks slot next_to_write_ kDone, or finds it so, becomes
//                the writer (writing_) unless another worker is; it writes
//                slot.rows, marks the slot kFree for the reader, and goes
//                on to the next slot while that one is kDone.
//
// Writing is thus done by a thread that is running, never one that has to
// be woken first: on a busy machine a woken thread may wait for a core,
// and the writer's wake-up once a batch would hold every batch behind it.
// One mutex guards every state, the counters and the flags; a thread reads
// or writes a slot's contents only in the state that gives it the slot, and
// the state change under the mutex hands it on; the writer's state (the
// totals, the progress line, the inflation factor, the output) passes from
// writer to writer through the mutex too.  The reader waits on free_, the
// workers on work_, the calling thread on done_ for the end.  The reader's
// end of input (or its error) sets input_finished_; the writer stops at the
// first batch that failed, keeping its error for the calling thread to
// throw, and stop() then wakes every thread to leave.

#include "run/pipeline.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

#include "common/threads.h"
#include "output/allele_columns.h"
#include "output/inflation.h"

namespace tesmora_scan {

namespace {

// A library result as the row gives it; NaN for a status other than OK.
void take_result(int status, const tesmora_result &from, double &p, double &neg_log10_p) {
  if (status == TESMORA_OK) {
    p = from.p;
    neg_log10_p = from.neg_log10_p;
  } else {
    p = neg_log10_p = std::nan("");
  }
}

// A variant's strata as the library takes them: each stratum's diploid
// people and, on X with its males, its males haploid beside them.
void append_strata(const GenotypeCounts &g, bool males, std::vector<tesmora_stratum> &out) {
  tesmora_stratum diploid;
  for (int k = 0; k < 6; ++k) diploid.counts[k] = g.counts[k];
  diploid.ploidy = 2;
  out.push_back(diploid);
  if (!males) return;
  const int32_t *a = g.male_alleles;
  out.push_back(tesmora_stratum{{a[0], 0, a[1], a[2], 0, a[3]}, 1});
}

// The stratified test; each thread that calls it has its own workspace,
// allocated on its first call and kept.
int strata_test(const AlleleTest &test, const std::vector<tesmora_stratum> &strata, unsigned flags,
                tesmora_result &out) {
  thread_local std::unique_ptr<tesmora_strata_workspace> workspace;
  if (!workspace) workspace.reset(new tesmora_strata_workspace);
  return test.strata(strata.data(), static_cast<int32_t>(strata.size()), flags, workspace.get(), &out);
}

// The test of a variant's counts: over its strata (and X's males) where it
// has them, the plain test otherwise; with `pooled`, the pooled counts'
// test, the strata's counts summed (X's males still apart), as well.
template <typename Counts>
void test_variant(const Variant &v, const AlleleTest &test, unsigned flags, VariantResult &result,
                  double *pooled, Counts &counts) {
  const int32_t *c = v.genotypes.counts;
  int status = TESMORA_OK;
  tesmora_result outcome;
  thread_local std::vector<tesmora_stratum> strata;
  if (v.strata_count > 0 || v.males_counted) {
    strata.clear();
    if (v.strata_count > 0)
      for (size_t s = 0; s < v.strata_count; ++s) append_strata(v.strata[s], v.males_counted, strata);
    else
      append_strata(v.genotypes, v.males_counted, strata);
    status = strata_test(test, strata, flags, outcome);
  } else {
    status = test.extended(c, flags, &outcome);
  }
  take_result(status, outcome, result.p, result.neg_log10_p);
  if (status < 0 && status >= -4) ++counts.not_computed[-status];
  if (pooled == nullptr) return;
  tesmora_result pooled_outcome;
  int pooled_status;
  if (v.males_counted) {
    strata.clear();
    append_strata(v.genotypes, true, strata);
    pooled_status = strata_test(test, strata, flags, pooled_outcome);
  } else {
    pooled_status = test.extended(c, flags, &pooled_outcome);
  }
  double ignored;
  take_result(pooled_status, pooled_outcome, *pooled, ignored);
}

// A batch's rows, one string per output, and the P values of each trait's
// rows for its inflation factor.
struct BatchRows {
  std::vector<std::string> rows;
  std::vector<std::vector<double>> p_values;
  std::vector<TraitFilterCounts> traits;  // the batch's counts
  std::vector<double> pooled;  // --strata: the P values of the pooled counts' test
  std::vector<std::vector<double>> trait_pooled;  // the same, each trait's, for several with --strata

  void reset(size_t outputs, size_t traits_count) {
    pooled.clear();
    trait_pooled.resize(traits_count);
    for (std::vector<double> &values : trait_pooled) values.clear();
    rows.resize(outputs);
    for (std::string &text : rows) text.clear();
    p_values.resize(traits_count);
    for (std::vector<double> &values : p_values) values.clear();
    traits.resize(traits_count);
    for (TraitFilterCounts &trait : traits) trait = TraitFilterCounts();
  }
};

// The filters, P from the test and the row of one variant's counts, for
// RowMaker and TraitRowMaker alike; `counts` takes the variant left out by
// a filter, or tested, or left out by the format.
template <typename Counts>
void test_and_append(const Variant &v, const AlleleTest &test, const VariantSource &source, const RowFormat &format,
                     const PipelineOptions &options, bool hwe_columns, std::string &rows,
                     std::vector<double> &p_values, Counts &counts, std::vector<double> *pooled_p_values = nullptr) {
  const int32_t *c = v.genotypes.counts;
  int64_t individuals = 0;
  for (int k = 0; k < 6; ++k) individuals += c[k];
  for (int k = 0; k < 4; ++k) individuals += v.genotypes.male_alleles[k];
  // --geno as plink1.9 compares it: the missing fraction, strictly above.
  if (options.max_missing >= 0 && v.genotypes.missing > 0 &&
      static_cast<double>(v.genotypes.missing) >
          options.max_missing * static_cast<double>(individuals + v.genotypes.missing) * (1 + 1e-12)) {
    ++counts.above_geno;
    return;
  }
  VariantResult result;
  const bool hwe_filter = options.min_hwe_p > 0;
  tesmora_result control;
  int control_status = TESMORA_OK;
  if (hwe_filter) {
    control_status = test.hwe(c + 3, options.hwe_midp ? TESMORA_MIDP : 0u, &control);
    if (control_status == TESMORA_OK && control.p < options.min_hwe_p) {
      ++counts.below_hwe;
      return;
    }
  }
  if (hwe_columns) {
    const unsigned flags = options.midp ? TESMORA_MIDP : 0u;
    tesmora_result cases;
    take_result(test.hwe(c, flags, &cases), cases, result.hwe_case_p, result.hwe_case_neg_log10);
    if (!hwe_filter || options.hwe_midp != options.midp) control_status = test.hwe(c + 3, flags, &control);
    take_result(control_status, control, result.hwe_control_p, result.hwe_control_neg_log10);
  }
  // A variant without a called allele has no frequency, and plink1.9's
  // --maf and --mac let it through.
  if (options.min_maf > 0 && minor_allele_frequency(v.genotypes) < options.min_maf) {
    ++counts.below_maf;
    return;
  }
  if (options.min_mac > 0 && individuals > 0) {
    const AlleleTable t = allele_table(v.genotypes);
    const int64_t a1 = t.case_a1 + t.control_a1, a2 = t.case_a2 + t.control_a2;
    if ((a1 < a2 ? a1 : a2) < options.min_mac) {
      ++counts.below_mac;
      return;
    }
  }
  if (individuals > test.max_individuals) {
    // Never passed to the module, whose own refusal would name no variant.
    std::fprintf(stderr, "tesmora-scan: warning: %s has %lld individuals, more than the %lld the exact test "
                 "covers; its P is NA\n",
                 source.where(v).c_str(), static_cast<long long>(individuals),
                 static_cast<long long>(test.max_individuals));
  } else if (test.extended != nullptr) {
    double pooled = std::nan("");
    test_variant(v, test, options.midp ? TESMORA_MIDP : 0u, result, pooled_p_values != nullptr ? &pooled : nullptr,
                 counts);
    if (pooled_p_values != nullptr) pooled_p_values->push_back(pooled);
  } else {
    result.p = test.function(c[0], c[1], c[2], c[3], c[4], c[5]);
    result.neg_log10_p = result.p >= 0 ? -std::log10(result.p) : std::nan("");
    if (result.neg_log10_p == 0) result.neg_log10_p = 0;  // not -0
  }
  if (!format.append(rows, v, result)) ++counts.format_left_out;
  p_values.push_back(result.p);
  ++counts.tested;
  if (v.males_left_out) ++counts.x_tested;
}

// The worker's part for each variant: the filters, P from the test, then the
// row; the P values are kept for the writer's inflation factor.
class RowMaker : public VariantSink {
 public:
  RowMaker(const VariantSource &source, const AlleleTest &test, const RowFormat &format,
           const PipelineOptions &options, std::string &rows, std::vector<double> &p_values, BatchStats &stats,
           std::vector<double> *pooled)
      : source_(source), test_(test), format_(format), options_(options), hwe_columns_(format.needs_hwe()),
        rows_(rows), p_values_(p_values), stats_(stats), pooled_(pooled) {}

  void take(const Variant &v) override {
    if (v.par != 0) ++stats_.pseudo_autosomal;
    test_and_append(v, test_, source_, format_, options_, hwe_columns_, rows_, p_values_, stats_, pooled_);
  }

 private:
  const VariantSource &source_;
  const AlleleTest &test_;
  const RowFormat &format_;
  const PipelineOptions &options_;
  const bool hwe_columns_;
  std::string &rows_;
  std::vector<double> &p_values_;
  BatchStats &stats_;
  std::vector<double> *pooled_;
};

// The same for several traits: the variant's calls counted once for all of
// them, then each trait's filters, P and row.
class TraitRowMaker : public VariantSink {
 public:
  TraitRowMaker(const VariantSource &source, const AlleleTest &test, const TraitTargets &targets,
                const PipelineOptions &options, BatchRows &rows, BatchStats &stats)
      : source_(source), test_(test), targets_(targets), options_(options), rows_(rows), stats_(stats),
        counts_(targets.counter->traits()), strata_(targets.counter->strata()) {
    if (strata_ > 1) by_stratum_.resize(counts_.size() * strata_);
  }

  void take(const Variant &v) override {
    const TraitCounting &counter = *targets_.counter;
    counter.count(v, counts_.data(), strata_ > 1 ? by_stratum_.data() : nullptr);
    ++stats_.tested;
    if (v.par != 0) ++stats_.pseudo_autosomal;
    if (v.males_left_out) ++stats_.x_tested;
    Variant trait_variant = v;
    const bool one_output = targets_.outputs.size() == 1;
    for (size_t t = 0; t < counts_.size(); ++t) {
      if (!counter.testable(t)) continue;
      trait_variant.genotypes = counts_[t];
      // A trait's strata as the readers give a scan of that trait alone.
      trait_variant.strata = strata_ > 1 ? &by_stratum_[t * strata_] : nullptr;
      trait_variant.strata_count = strata_ > 1 ? strata_ : 0;
      const RowFormat &format = *targets_.formats[t];
      test_and_append(trait_variant, test_, source_, format, options_, format.needs_hwe(),
                      rows_.rows[one_output ? 0 : t], rows_.p_values[t], rows_.traits[t],
                      options_.pooled_lambda ? &rows_.trait_pooled[t] : nullptr);
    }
  }

 private:
  const VariantSource &source_;
  const AlleleTest &test_;
  const TraitTargets &targets_;
  const PipelineOptions &options_;
  BatchRows &rows_;
  BatchStats &stats_;
  std::vector<GenotypeCounts> counts_;
  const size_t strata_;
  std::vector<GenotypeCounts> by_stratum_;  // [trait][stratum]
};

// What a scan runs, one trait or several: how a batch is turned into rows
// and how its rows are written.
class ScanJob {
 public:
  // One trait.
  ScanJob(VariantSource &source, const AlleleTest &test, const RowFormat &format, RowOutput &out,
          const PipelineOptions &options, InflationFactor *inflation, InflationFactor *pooled)
      : source_(source), test_(test), options_(options), format_(&format), pooled_(pooled) {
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
      RowMaker maker(source_, test_, *format_, options_, rows.rows[0], rows.p_values[0], stats,
                     options_.pooled_lambda ? &rows.pooled : nullptr);
      source_.process(index, maker, stats);
    } else {
      TraitRowMaker maker(source_, test_, *targets_, options_, rows, stats);
      source_.process(index, maker, stats);
    }
  }

  void write_rows(BatchRows &rows) const {
    for (size_t k = 0; k < outputs_.size(); ++k) outputs_[k]->write(rows.rows[k]);
  }

  // After write_rows, for a batch that did not fail.
  void add_results(BatchRows &rows) const {
    if (pooled_ != nullptr)
      for (double p : rows.pooled) pooled_->add(p);
    for (size_t t = 0; t < inflations_.size(); ++t) {
      if (inflations_[t] != nullptr)
        for (double p : rows.p_values[t]) inflations_[t]->add(p);
      if (results_ != nullptr) {
        TraitResult &result = (*results_)[t];
        result.add(rows.traits[t]);
        if (result.pooled_lambda)
          for (double p : rows.trait_pooled[t]) result.pooled_lambda->add(p);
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
  InflationFactor *pooled_ = nullptr;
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
    progress_ = &progress;
    try {
      // The first worker is started here, where failing to start it fails
      // the scan; the reader starts the others.
      started_workers_ = idle_workers_ = 1;
      workers_.emplace_back(new Thread([this] { work(); }));
      reader_.reset(new Thread([this] { read(); }));
      wait_for_the_end();
      join();
      return totals_;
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
          write_done_batches();  // none may be left to a worker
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
      write_done_batches();
    }
    mutex_.unlock();
  }

  // With mutex_ held: writes the batches from next_to_write_ on while they
  // are done, unless another thread is writing (it goes on to them).
  void write_done_batches() {
    if (writing_ || finished_) return;
    writing_ = true;
    for (;;) {
      const size_t index = static_cast<size_t>(next_to_write_ % static_cast<int64_t>(slots_.size()));
      Slot &slot = slots_[index];
      if (stopped_ || slot.state != SlotState::kDone) break;
      mutex_.unlock();
      std::exception_ptr error;
      try {
        job_.write_rows(slot.rows);
        if (slot.failed) throw ScanError(slot.error);
        job_.add_results(slot.rows);
        totals_.add(slot.stats);
        progress_->update(totals_.variants_seen());
      } catch (...) {
        error = std::current_exception();
      }
      mutex_.lock();
      if (error) {
        write_error_ = error;
        finished_ = true;
        done_.notify_all();
        break;
      }
      slot.state = SlotState::kFree;
      ++next_to_write_;
      free_.notify_one();
    }
    writing_ = false;
    if (!finished_ && input_finished_ && next_to_write_ == filled_) {
      finished_ = true;
      done_.notify_all();
    }
  }

  // The calling thread: waits until every batch is written, or one failed;
  // throws the first failure.
  void wait_for_the_end() {
    LockGuard hold(mutex_);
    while (!finished_) done_.wait(mutex_);
    if (write_error_) std::rethrow_exception(write_error_);
    if (!reader_error_.empty()) throw ScanError(reader_error_);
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
  int64_t next_to_write_ = 0;
  bool writing_ = false;   // a thread is writing batches, without the mutex
  bool finished_ = false;  // every batch written, or a write or batch failed
  std::exception_ptr write_error_;
  // The writer's (with the job's outputs and inflation factors), passed
  // from writer to writer with the mutex.
  Progress *progress_ = nullptr;
  BatchStats totals_;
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
                        const PipelineOptions &options, InflationFactor *inflation, InflationFactor *pooled) {
  return run_job(ScanJob(source, test, format, out, options, inflation, pooled));
}

BatchStats run_trait_pipeline(VariantSource &source, const AlleleTest &test, const TraitTargets &targets,
                              const PipelineOptions &options, std::vector<TraitResult> &results) {
  results.clear();
  results.resize(targets.counter->traits());
  for (size_t t = 0; t < results.size(); ++t)
    if (targets.counter->testable(t)) {
      results[t].lambda.reset(new InflationFactor());
      if (t < targets.lambda_spills.size() && !targets.lambda_spills[t].empty())
        results[t].lambda->spill_to(targets.lambda_spills[t], targets.lambda_share);
      if (!options.pooled_lambda) continue;
      results[t].pooled_lambda.reset(new InflationFactor());
      if (t < targets.pooled_lambda_spills.size() && !targets.pooled_lambda_spills[t].empty())
        results[t].pooled_lambda->spill_to(targets.pooled_lambda_spills[t], targets.lambda_share);
    }
  return run_job(ScanJob(source, test, targets, options, results));
}

}  // namespace tesmora_scan
