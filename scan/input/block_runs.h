// What the bgzipped VCF and the BCF readers share: the file's BGZF blocks,
// handed out to batches in runs that the workers decompress themselves, and
// what the records of every run are judged against.
#ifndef TESMORA_SCAN_BLOCK_RUNS_H
#define TESMORA_SCAN_BLOCK_RUNS_H

#include <stdint.h>

#include <memory>
#include <string>
#include <algorithm>
#include <utility>
#include <vector>

#include "common/selection.h"
#include "input/bgzf_blocks.h"
#include "input/record_filters.h"
#include "input/variant_source.h"
#include "people/samples.h"
#include "people/sex_chromosomes.h"

namespace tesmora_scan {

class BlockRunSource : public VariantSource {
 public:
  // Decompressed bytes a run holds, at least: enough for a few long records
  // (a 50,000-sample line is 200 kB) and few enough that the runs in flight
  // stay small.
  static constexpr size_t kDefaultRunBytes = 2 << 20;

  int64_t expected_variants() const override { return expected_variants_; }
  // A run's bytes bound its records, every call taking two bytes at least
  // (a BCF int8 pair, or a text call and its tab).  A run holds whole
  // blocks, so one at least (64 KiB of text), and room for a few records,
  // so that a record seldom spans runs (each run decodes back to the start
  // of its first line).
  void limit_batch_variants(size_t variants) override {
    run_bytes_ = std::max<size_t>(1, std::min(run_bytes_, std::max<size_t>(variants, 4) * 2 * samples_.keys.size()));
  }
  std::string where(const Variant &variant) const override { return file_and_place(name_, variant); }

 protected:
  // `samples` and `selection` outlive the source; `name` is the file as
  // messages name it.
  BlockRunSource(std::unique_ptr<BgzfBlocks> blocks, const std::string &name, const Samples &samples,
                 const SelectionFilter &selection, RecordFilters filters, int64_t expected_variants, size_t run_bytes)
      : blocks_(std::move(blocks)), name_(name), samples_(samples), selection_(selection), filters_(filters),
        run_bytes_(run_bytes), expected_variants_(expected_variants) {
    if (filters_.passes == nullptr) {
      own_passes_ = counting_passes(samples, samples.groups);
      filters_.passes = &own_passes_;
    }
  }

  // Reader: the next run of blocks, [first, last); false once every block
  // has been handed out.
  bool next_run(size_t &first, size_t &last) {
    if (spans_.empty()) {
      if (next_block_ == blocks_->blocks().size()) return false;
      first = next_block_;
      next_block_ = blocks_->end_of_run(next_block_, run_bytes_);
      last = next_block_;
      return true;
    }
    if (next_span_ == spans_.size()) return false;
    const BlockSpan &span = spans_[next_span_];
    if (next_block_ < span.first) next_block_ = span.first;
    first = next_block_;
    next_block_ = std::min(blocks_->end_of_run(next_block_, run_bytes_), span.last);
    last = next_block_;
    if (next_block_ == span.last) ++next_span_;
    return true;
  }

 public:
  // Blocks [first, last) of the file.
  struct BlockSpan {
    size_t first, last;
  };
  // Hands out runs of these blocks only (sorted, disjoint and not touching),
  // none at all when `spans` is empty; the records outside the selection's
  // regions in them are passed over uncounted, as an index read leaves
  // them unread.
  void read_only(std::vector<BlockSpan> spans) {
    spans_ = std::move(spans);
    spans_only_ = true;
    if (spans_.empty()) next_block_ = blocks_->blocks().size();
  }

 protected:
  bool reads_spans_only() const { return spans_only_; }

  // Workers: whether a record is left untested, counting why in `stats`
  // (BatchStats::count_if_passed_over); sets its ploidy when selected.  The
  // ID is looked up first, so that a listed ID counts as found whatever
  // else leaves its record out, as in the other readers.
  bool passed_over(const std::string &chromosome, int64_t position, bool multiallelic, std::string_view id,
                   PloidyOf &ploidy_of, Ploidy &ploidy, BatchStats &stats) const {
    const bool listed = filters_.lists == nullptr || filters_.lists->tested(id);
    const bool selected = selection_.selected(chromosome, position);
    if (selected) ploidy = ploidy_of(chromosome, position, samples_.split_par);
    return stats.count_if_passed_over(selected, ploidy == Ploidy::kHaploid, multiallelic, listed);
  }
  // The passes a record's calls are counted in (people/strata.h): on X
  // its own, which set the males apart when the samples' sexes are known.
  const std::vector<CountingPass> &passes_of(Ploidy ploidy, Variant &variant) const {
    place_variant(ploidy, variant);
    return variant.males_left_out ? filters_.passes->x : filters_.passes->autosomes;
  }
  bool keeps_calls() const { return !samples_.traits.empty(); }

  std::unique_ptr<BgzfBlocks> blocks_;
  const std::string name_;
  const Samples &samples_;
  SelectionFilter selection_;
  RecordFilters filters_;
  CountingPasses own_passes_;  // when the filters give none
  size_t run_bytes_;

 private:
  const int64_t expected_variants_;
  size_t next_block_ = 0;
  std::vector<BlockSpan> spans_;
  size_t next_span_ = 0;
  bool spans_only_ = false;
};

}  // namespace tesmora_scan

#endif
