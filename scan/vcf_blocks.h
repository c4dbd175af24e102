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

#include "bgzf_blocks.h"
#include "record_filters.h"
#include "samples.h"
#include "selection.h"
#include "threads.h"
#include "variant_source.h"

namespace tesmora_scan {

class VcfBlockRecords : public VariantSource {
 public:
  // Decompressed bytes a run holds, at least: enough for a few long records
  // (a 50,000-sample line is 200 kB) and few enough that the runs in flight
  // stay small.
  static constexpr size_t kDefaultRunBytes = 2 << 20;

  // `samples` and `selection` outlive the source; `name` is the file as
  // messages name it.
  VcfBlockRecords(std::unique_ptr<BgzfBlocks> blocks, const std::string &name, const Samples &samples,
                  const Selection &selection, RecordFilters filters, int64_t expected_variants,
                  size_t run_bytes = kDefaultRunBytes);

  void allocate_batches(size_t count) override;
  bool fill(size_t batch, BatchStats &stats) override;
  void process(size_t batch, VariantSink &sink, BatchStats &stats) override;
  int64_t expected_variants() const override { return expected_variants_; }
  std::string where(const Variant &variant) const override;

 private:
  struct Batch {
    size_t first = 0, last = 0;  // blocks
  };
  // A worker's decompressed text of a run.
  struct RunText {
    ByteBuffer text;
    std::vector<ByteBuffer> before;  // blocks decoded for the first line's start
  };
  std::unique_ptr<BgzfBlocks> blocks_;
  std::string name_;
  const Samples &samples_;
  const Selection &selection_;
  RecordFilters filters_;
  int64_t expected_variants_;
  size_t run_bytes_;
  size_t next_block_ = 0;
  std::vector<Batch> batches_;
  ScratchPool<RunText> run_texts_;
};

}  // namespace tesmora_scan

#endif
