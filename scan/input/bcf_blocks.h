// The records of a BCF file, decompressed and decoded by the workers
// themselves: the reader only hands out runs of BGZF blocks.
//
// A run owns the records that start in it.  Records carry their lengths, so
// where a run's first record starts follows from the run before: walking a
// run's lengths (its decompressed bytes, not their decoding) gives where
// the next run's first record starts.  The decompression and the decoding
// of runs proceed on all workers at once; the walks, in run order, are done
// by whichever worker finds the next run's start known and its bytes ready,
// for as many ready runs as follow.  No walk waits for a sleeping worker to
// be woken, so a worker descheduled on a busy machine delays the walks only
// while it holds bytes not yet decompressed.
#ifndef TESMORA_SCAN_BCF_BLOCKS_H
#define TESMORA_SCAN_BCF_BLOCKS_H

#include <stdint.h>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/threads.h"
#include "input/block_runs.h"
#include "input/call_verdict.h"
#include "people/sex_chromosomes.h"

namespace tesmora_scan {

// One record's GT values as BCF stores them: `values_per_sample` values of
// `type` (1, 2 or 3: 8-, 16- or 32-bit integers) for each sample in turn.
struct BcfGenotypes {
  const uint8_t *data;
  int type;
  int values_per_sample;
  int alleles;
};
using BcfGenotypeTally = std::function<void(const BcfGenotypes &, const std::vector<Group> &, VerdictTally &)>;

class BcfBlockRecords : public BlockRunSource {
 public:
  // `contigs` are the header's contig names by index; `gt_key` the header's
  // index of GT; `tally` counts one record's calls by group.
  BcfBlockRecords(std::unique_ptr<BgzfBlocks> blocks, const std::string &name, std::vector<std::string> contigs,
                  int gt_key, const Samples &samples, const SelectionFilter &selection, RecordFilters filters,
                  BcfGenotypeTally tally,
                  int64_t expected_variants, size_t run_bytes = kDefaultRunBytes);

  void allocate_batches(size_t count) override;
  bool fill(size_t batch, BatchStats &stats) override;
  void process(size_t batch, VariantSink &sink, BatchStats &stats) override;

 private:
  struct Batch {
    int64_t sequence = 0;
    size_t first = 0, last = 0;  // blocks
  };
  // A worker's decompressed bytes of a run.
  struct RunBytes {
    ByteBuffer text;             // the run's bytes, and after them those of records it finishes
    size_t decoded_to = 0;       // blocks decoded into text: [first, decoded_to)
    std::vector<uint64_t> starts;
    // Set under chain_mutex_ by the worker that walked the run.
    bool walked = false;
    std::exception_ptr walk_error;  // why the walk failed, thrown by the run's own worker
  };
  struct ReadyRun {
    const Batch *batch;
    RunBytes *run;
  };
  // Decodes further blocks until run.text holds the stream's bytes up to `end`.
  void cover(const Batch &batch, RunBytes &run, uint64_t end) const;
  // Fills run.starts with the records that start in the run from `start`;
  // returns where the first record after the run starts.
  uint64_t walk(const Batch &batch, RunBytes &run, uint64_t start) const;
  // With chain_mutex_ held: walks the ready runs that follow the last one
  // walked, unless another worker is doing so.
  void walk_ready_runs();
  // Offers the decompressed run for walking and waits until it has been
  // walked; throws why it could not be.
  void wait_until_walked(const Batch &batch, RunBytes &run);
  // Counts the calls of the FORMAT fields' GT, if any (false when none).
  bool tally_gt(const uint8_t *individual, uint64_t length, int fields, uint32_t sample_count, int alleles,
                const std::vector<Group> &groups, const Variant &variant, VerdictTally &tally) const;
  void decode_record(const Batch &batch, RunBytes &run, uint64_t start, VariantSink &sink, BatchStats &stats,
                     std::string &position, PloidyOf &ploidy_of);

  std::vector<std::string> contigs_;
  int gt_key_;
  BcfGenotypeTally tally_;
  int64_t next_sequence_ = 0;
  std::vector<Batch> batches_;
  ScratchPool<RunBytes> run_bytes_pool_;

  Mutex chain_mutex_;
  ConditionVariable chain_moved_;
  int64_t chain_sequence_ = -1;  // the last run walked
  uint64_t chain_start_ = 0;     // where the first record after that run starts
  // The first run whose bytes or walk failed: the runs after it cannot be
  // walked, those before it still are.
  int64_t chain_broken_at_ = INT64_MAX;
  bool walking_ = false;                   // a worker is walking runs, without the mutex
  std::map<int64_t, ReadyRun> ready_runs_;  // decompressed, waiting for their walk, by sequence
};

}  // namespace tesmora_scan

#endif
