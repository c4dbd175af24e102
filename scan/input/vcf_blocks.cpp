/*
 * Turns runs of BGZF blocks of a VCF into variants, each run on its own, although block edges cut
 * lines anywhere. The reader's fill only gives a batch its range of blocks; a worker's process
 * decodes them through decode_run, which also fetches earlier blocks back to the start of the
 * first line. A line belongs to the run that holds its newline, and the file's last run also takes
 * a final line without one, so workers pass no text to each other.
 */
#include "input/vcf_blocks.h"

#include <cstring>

#include "input/call_verdict.h"
#include "input/vcf_text.h"
#include "people/sex_chromosomes.h"

namespace tesmora_scan {

namespace {

const char *last_newline(const char *begin, const char *end) {
  for (const char *p = end; p > begin;)
    if (*--p == '\n') return p;
  return nullptr;
}

}  // namespace

VcfBlockRecords::VcfBlockRecords(std::unique_ptr<BgzfBlocks> blocks, const std::string &name,
                                 const Samples &samples, const SelectionFilter &selection, RecordFilters filters,
                                 int64_t expected_variants,
                                 size_t run_bytes)
    : BlockRunSource(std::move(blocks), name, samples, selection, filters, expected_variants, run_bytes) {}

void VcfBlockRecords::allocate_batches(size_t count) { batches_.resize(count); }

bool VcfBlockRecords::fill(size_t index, BatchStats &) {
  Batch &batch = batches_[index];
  return next_run(batch.first, batch.last);
}

// Leaves in run.text the blocks from `from` to the end of the run and returns the offset where the
// first line starts; own_start is where the run's own blocks begin. For a run from block 5, with
// no newline in block 4 and one in block 3, `from` is 3 and the text holds blocks 3, 4, 5 and on.
size_t VcfBlockRecords::decode_run(const Batch &batch, RunText &run, size_t &from, size_t &own_start) const {
  ByteBuffer &text = run.text;
  text.clear();
  // The start of the first line: back from the run to the previous newline.
  from = batch.first;
  std::vector<ByteBuffer> &before = run.before;
  size_t kept = 0;
  while (from > 0) {
    if (kept == before.size()) before.emplace_back();
    ByteBuffer &block = before[kept++];
    block.clear();
    blocks_->decode(from - 1, from, block);
    --from;
    if (block.size() > 0 && std::memchr(block.data(), '\n', block.size()) != nullptr) break;
  }
  // The walk gathered the blocks last first, so they are appended from the end of the list.
  while (kept > 0) {
    const ByteBuffer &block = before[--kept];
    text.append(block.data(), block.size());
  }
  const char *newline = last_newline(text.data(), text.data() + text.size());
  const size_t line_start = newline == nullptr ? 0 : static_cast<size_t>(newline + 1 - text.data());
  own_start = text.size();
  blocks_->decode(batch.first, batch.last, text);
  blocks_->release_before(from);
  return line_start;
}

void VcfBlockRecords::process(size_t index, VariantSink &sink, BatchStats &stats) {
  const Batch &batch = batches_[index];
  const std::vector<BgzfBlocks::Block> &blocks = blocks_->blocks();
  // The variant's views point into this text, so the lease must last until the final take.
  const ScratchPool<RunText>::Lease run_text = run_texts_.take();
  size_t from, own_start;
  const size_t prefix_start = decode_run(batch, *run_text, from, own_start);
  const ByteBuffer &text = run_text->text;

  const bool final_run = batch.last == blocks.size();
  const char *const begin = text.data();
  const char *own_end;
  if (final_run) {
    own_end = begin + text.size();
  } else {
    const char *newline = last_newline(begin + own_start, begin + text.size());
    // The line is not lost: the next run's walk back finds no newline in these blocks and goes on
    // to its start.
    if (newline == nullptr) return;  // a line that goes on into the next run
    own_end = newline + 1;
  }

  Variant variant;
  VcfLineStart start;
  std::string chromosome, previous;
  PloidyOf ploidy_of;
  for (const char *line = begin + prefix_start; line < own_end;) {
    const char *newline = static_cast<const char *>(std::memchr(line, '\n', static_cast<size_t>(own_end - line)));
    const bool complete = newline != nullptr;
    const char *line_end = complete ? newline : own_end;
    const char *next = complete ? newline + 1 : own_end;
    size_t length = static_cast<size_t>(line_end - line);
    if (length > 0 && line[length - 1] == '\r') --length;
    const std::string_view record(line, length);
    line = next;
    if (length == 0 || record[0] == '#') continue;
    // Only the final run can end without a newline. Without the end marker such a line is refused
    // before parsing, as a cut line could still read as a record with a shortened field.
    if (!complete && !blocks_->has_end_marker())
      throw ScanError(name_ + ": truncated: the last line is cut short and the file has no BGZF end-of-file "
                      "marker (an incomplete download or copy?)");
    const char *why = read_line_start(record, start);
    // The text starts at block `from`, not at the run's first block, so the byte offset counts
    // from there.
    if (why != nullptr)
      throw ScanError(name_ + ": cannot read the record " +
                      (previous.empty() ? "at byte " + std::to_string(blocks[from].text_offset +
                                                                      static_cast<uint64_t>(record.data() - begin)) +
                                              " of the decompressed file"
                                        : "after " + previous) +
                      ": " + why);
    chromosome.assign(start.chromosome.data(), start.chromosome.size());
    if (reads_spans_only()) {
      if (!selection_.in_regions(chromosome, start.position)) continue;
      // Marked, as an index read marks it, once a record of the regions is read.
      stats.index_skipped = 1;
    }
    Ploidy ploidy = Ploidy::kDiploid;
    if (passed_over(chromosome, start.position, start.multiallelic, start.id, ploidy_of, ploidy, stats)) continue;
    variant.chromosome = start.chromosome;
    // Each pass overwrites this flag, so a record adds at most one to the total, however many
    // passes it takes.
    bool without_gt = false;
    const auto tally_with = [&](const std::vector<Group> &groups, VerdictTally &tally) {
      const std::string why_not = tally_text_record(record, groups, variant, tally);
      if (!why_not.empty()) {
        std::string message = where(variant) + ": " + why_not;
        if (final_run && next == own_end && !blocks_->has_end_marker())
          message += " (the file has no BGZF end-of-file marker: it may be truncated)";
        throw ScanError(message);
      }
      without_gt = tally.without_gt;
    };
    tally_passes(passes_of(ploidy, variant), filters_.passes->strata, keeps_calls(), samples_.keys.size(), tally_with,
                 variant, stats);
    if (without_gt) ++stats.records_without_gt;
    sink.take(variant);
    // Set only once the sink has taken a record, so an error names the last one handed on; lines
    // passed over may lie between.
    previous = chromosome + ":" + std::string(variant.position);
  }
}

}  // namespace tesmora_scan
