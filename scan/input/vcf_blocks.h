// The records of a bgzipped text VCF, decompressed and parsed by the
// workers themselves: the reader only hands out runs of BGZF blocks, so no
// single thread's decompression or line splitting caps the scan.
//
// A run owns the lines whose newline lies in it.  Its worker decompresses
// the run, and before it the blocks back to the previous newline, for the
// start of its first line; lines are never split between workers.
#ifndef TESMORA_SCAN_VCF_BLOCKS_H
#define TESMORA_SCAN_VCF_BLOCKS_H

#include <memory>
#include <string>
#include <vector>

#include "common/threads.h"
#include "input/block_runs.h"

namespace tesmora_scan {

class VcfBlockRecords : public BlockRunSource {
 public:
  VcfBlockRecords(std::unique_ptr<BgzfBlocks> blocks, const std::string &name, const Samples &samples,
                  const SelectionFilter &selection, RecordFilters filters, int64_t expected_variants,
                  size_t run_bytes = kDefaultRunBytes);

  void allocate_batches(size_t count) override;
  bool fill(size_t batch, BatchStats &stats) override;
  void process(size_t batch, VariantSink &sink, BatchStats &stats) override;

 private:
  struct Batch {
    size_t first = 0, last = 0;  // blocks
  };
  // A worker's decompressed text of a run.
  struct RunText {
    ByteBuffer text;
    std::vector<ByteBuffer> before;  // blocks decoded for the first line's start
  };
  // Decodes the run into run.text after the end of the line it starts in,
  // which begins in block `from`; returns where that line starts, and sets
  // where the run's own text starts.
  size_t decode_run(const Batch &batch, RunText &run, size_t &from, size_t &own_start) const;
  std::vector<Batch> batches_;
  ScratchPool<RunText> run_texts_;
};

}  // namespace tesmora_scan

#endif
