// The records of a BCF file, decompressed and decoded by the workers
// themselves: the reader only hands out runs of BGZF blocks.
//
// A run owns the records that start in it.  Records carry their lengths, so
// a run's worker learns where its first record starts from the run before
// (which needs only that run's decompressed bytes, not its decoding), walks
// the lengths and passes on where the next run's first record starts; the
// decompression and the decoding of runs proceed on all workers at once.
#ifndef TESMORA_SCAN_BCF_BLOCKS_H
#define TESMORA_SCAN_BCF_BLOCKS_H

#include <stdint.h>

#include <functional>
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
  };
  // Decodes further blocks until run.text holds the stream's bytes up to `end`.
  void cover(const Batch &batch, RunBytes &run, uint64_t end) const;
  uint64_t wait_for_start(int64_t sequence);
  void publish_start(int64_t sequence, uint64_t start, bool failed);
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
  int64_t chain_sequence_ = -1;  // the last run that has passed on its next start
  uint64_t chain_start_ = 0;     // where the first record after that run starts
  bool chain_failed_ = false;
};

}  // namespace tesmora_scan

#endif
