/*
 * Decodes BCF records on several threads from runs of BGZF blocks. Records carry only their
 * lengths, so where a run's first record starts is known once the run before it has been walked.
 * fill() numbers the runs; process() decompresses its run independently, waits for the chain of
 * walks to pass through it, then decodes the records at the offsets found. The chain's state is
 * shared under chain_mutex_, and a run that fails breaks the chain for the runs after it.
 */
#include "input/bcf_blocks.h"

#include "people/sex_chromosomes.h"

#include <algorithm>
#include <cstring>

namespace tesmora_scan {

namespace {

// BCF's typed values: a descriptor byte, the type in its low four bits and
// the count in the high four (15: the count follows as a typed integer).
enum : int { kNull = 0, kInt8 = 1, kInt16 = 2, kInt32 = 3, kFloat = 5, kChar = 7 };

// SIZE_MAX marks an unknown type code. descriptor() refuses such a type, so sizes multiplied later
// are real ones.
size_t type_size(int type) {
  switch (type) {
    case kNull: return 0;
    case kInt8: case kChar: return 1;
    case kInt16: return 2;
    case kInt32: case kFloat: return 4;
    default: return SIZE_MAX;
  }
}

uint32_t le32(const uint8_t *p) {
  return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Reads within [p, end); any read past the end makes it fail, and it stays
// failed.
struct Cursor {
  const uint8_t *p, *end;
  bool failed = false;

  bool take(size_t bytes, const uint8_t *&out) {
    // Compares with the bytes left instead of advancing p first, which could form a pointer beyond
    // the buffer. The assignment in the return both sets the flag and yields false.
    if (failed || static_cast<size_t>(end - p) < bytes) return !(failed = true);
    out = p;
    p += bytes;
    return true;
  }
  // Values are little-endian and signed: the bytes FF FF as kInt16 make 65535, which the cast
  // turns into -1.
  bool integer(int type, int64_t &out) {
    const uint8_t *q;
    if (type == kInt8 && take(1, q)) out = static_cast<int8_t>(q[0]);
    else if (type == kInt16 && take(2, q)) out = static_cast<int16_t>(q[0] | q[1] << 8);
    else if (type == kInt32 && take(4, q)) out = static_cast<int32_t>(le32(q));
    else return !(failed = true);
    return true;
  }
  bool descriptor(int &type, int64_t &count) {
    const uint8_t *q;
    if (!take(1, q)) return false;
    type = q[0] & 15;
    count = q[0] >> 4;
    if (type_size(type) == SIZE_MAX) return !(failed = true);
    // The bytes F7 11 14 show the long form: type 7 with count 15, then a descriptor for one 8-bit
    // integer, then its value 20, so twenty characters follow.
    if (count == 15) {
      int count_type;
      int64_t one;
      if (!descriptor(count_type, one) || one != 1 || !integer(count_type, count) || count < 0)
        return !(failed = true);
    }
    return true;
  }
  bool skip_value() {
    int type;
    int64_t count;
    const uint8_t *q;
    return descriptor(type, count) && take(static_cast<size_t>(count) * type_size(type), q);
  }
  // The view points into the record's bytes and is valid only until the buffer moves. A null type
  // or a zero count has no bytes to take and gives an empty view.
  bool text(std::string_view &out) {
    int type;
    int64_t count;
    const uint8_t *q;
    if (!descriptor(type, count)) return false;
    if (type == kNull || count == 0) {
      out = std::string_view();
      return true;
    }
    if (type != kChar || !take(static_cast<size_t>(count), q)) return !(failed = true);
    size_t length = static_cast<size_t>(count);
    while (length > 0 && q[length - 1] == 0) --length;  // padding
    out = std::string_view(reinterpret_cast<const char *>(q), length);
    return true;
  }
};

}  // namespace

BcfBlockRecords::BcfBlockRecords(std::unique_ptr<BgzfBlocks> blocks, const std::string &name,
                                 std::vector<std::string> contigs, int gt_key, const Samples &samples,
                                 const SelectionFilter &selection, RecordFilters filters, BcfGenotypeTally tally,
                                 int64_t expected_variants,
                                 size_t run_bytes)
    : BlockRunSource(std::move(blocks), name, samples, selection, filters, expected_variants, run_bytes),
      contigs_(std::move(contigs)), gt_key_(gt_key), tally_(std::move(tally)) {
  // "BCF" 2 x, the header's length, the header: the first record follows.
  ByteBuffer head;
  // The first block may hold fewer than the 9 bytes needed (three of magic, two of version, four
  // of header length), so blocks are added until there are enough.
  for (size_t b = 0; b < blocks_->blocks().size() && head.size() < 9; ++b) blocks_->decode(b, b + 1, head);
  if (head.size() < 9 || std::memcmp(head.data(), "BCF", 3) != 0)
    throw ScanError(name_ + ": not a BCF file (no BCF magic number)");
  // An offset in the decompressed file, as are all record starts here: a header of 1000 bytes puts
  // the first record at 1009.
  chain_start_ = 9 + static_cast<uint64_t>(le32(reinterpret_cast<const uint8_t *>(head.data()) + 5));
}

void BcfBlockRecords::allocate_batches(size_t count) { batches_.resize(count); }

bool BcfBlockRecords::fill(size_t index, BatchStats &) {
  Batch &batch = batches_[index];
  if (!next_run(batch.first, batch.last)) return false;
  // The numbers must follow the order of the runs in the file, because each walk passes its end to
  // the run with the next number.
  batch.sequence = next_sequence_++;
  return true;
}

// Extends run.text up to the decompressed offset `end`, going into blocks after the run's own if a
// record crosses over. Appending may move the text, so pointers into it must be taken again
// afterwards.
void BcfBlockRecords::cover(const Batch &batch, RunBytes &run, uint64_t end) const {
  const std::vector<BgzfBlocks::Block> &blocks = blocks_->blocks();
  const uint64_t base = blocks[batch.first].text_offset;
  while (base + run.text.size() < end) {
    if (run.decoded_to == blocks.size())
      throw ScanError(name_ + ": truncated: the last record is cut short" +
                      std::string(blocks_->has_end_marker() ? "" : " and the file has no BGZF end-of-file marker") +
                      " (an incomplete download or copy?)");
    blocks_->decode(run.decoded_to, run.decoded_to + 1, run.text);
    ++run.decoded_to;
  }
}

// A record belongs to the run it starts in, and the return value is where the next run's first
// record starts. If the run ends at 65280 and a record at 65000 has lengths 100 and 400, the
// record is still this run's and the result is 65508. A start already at or past the run's end is
// returned unchanged, with no records added.
uint64_t BcfBlockRecords::walk(const Batch &batch, RunBytes &run, uint64_t start) const {
  const std::vector<BgzfBlocks::Block> &blocks = blocks_->blocks();
  const uint64_t base = blocks[batch.first].text_offset;
  const uint64_t run_end = blocks[batch.last - 1].text_offset + blocks[batch.last - 1].size;
  while (start < run_end) {
    // Only the two lengths are needed here, though they may straddle the run's end;
    // decode_record() fetches the rest of the record.
    cover(batch, run, start + 8);
    const uint8_t *p = reinterpret_cast<const uint8_t *>(run.text.data()) + (start - base);
    const uint64_t shared = le32(p), individual = le32(p + 4);
    // decode_record() reads fixed fields up to shared[23] without further checks, so this bound
    // must hold for every start recorded.
    if (shared < 24)
      throw ScanError(name_ + ": a record at byte " + std::to_string(start) +
                      " of the decompressed file is malformed (its fixed fields are cut short)");
    run.starts.push_back(start);
    start += 8 + shared + individual;
  }
  return start;
}

// Called with chain_mutex_ held and returns with it held, but drops it during each walk. One
// thread walks at a time, also for other workers' runs. With run 4 walked and 5 and 7 ready, it
// walks 5 and stops; whoever offers 6 then walks 6 and 7.
void BcfBlockRecords::walk_ready_runs() {
  if (walking_) return;  // that worker goes on to the runs offered meanwhile
  walking_ = true;
  for (;;) {
    const auto next = ready_runs_.find(chain_sequence_ + 1);
    if (next == ready_runs_.end() || next->first >= chain_broken_at_) break;
    const ReadyRun ready = next->second;
    ready_runs_.erase(next);
    const uint64_t start = chain_start_;
    // The run's own worker waits, untouching, until it is marked walked.
    chain_mutex_.unlock();
    uint64_t after = 0;
    std::exception_ptr error;
    try {
      after = walk(*ready.batch, *ready.run, start);
    } catch (...) {
      // Kept for the run's own worker to rethrow. Letting it escape here would blame the wrong
      // run, leave the mutex unlocked and leave walking_ set.
      error = std::current_exception();
    }
    chain_mutex_.lock();
    ready.run->walked = true;
    if (error) {
      ready.run->walk_error = error;
      chain_broken_at_ = std::min(chain_broken_at_, chain_sequence_ + 1);
    } else {
      ++chain_sequence_;
      chain_start_ = after;
    }
    // Workers wait for different runs, so waking just one might wake one that cannot go on.
    chain_moved_.notify_all();
  }
  walking_ = false;
}

void BcfBlockRecords::wait_until_walked(const Batch &batch, RunBytes &run) {
  LockGuard hold(chain_mutex_);
  run.walked = false;
  run.walk_error = nullptr;
  // Strictly before: the run at which the chain broke still waits for its own walk_error, while
  // later ones get the general message.
  const auto broken_before = [&] { return chain_broken_at_ < batch.sequence; };
  if (!broken_before()) {
    ready_runs_.emplace(batch.sequence, ReadyRun{&batch, &run});
    walk_ready_runs();
  }
  while (!run.walked && !broken_before()) chain_moved_.wait(chain_mutex_);
  if (run.walk_error) std::rethrow_exception(run.walk_error);
  if (!run.walked) {
    // Withdraws the pointers to this batch and run, since the run goes back to the pool as the
    // exception leaves process().
    ready_runs_.erase(batch.sequence);
    throw ScanError(name_ + ": an earlier record could not be read");
  }
}

void BcfBlockRecords::process(size_t index, VariantSink &sink, BatchStats &stats) {
  const Batch &batch = batches_[index];
  const std::vector<BgzfBlocks::Block> &blocks = blocks_->blocks();
  const uint64_t base = blocks[batch.first].text_offset;
  const ScratchPool<RunBytes>::Lease run = run_bytes_pool_.take();
  run->starts.clear();
  try {
    run->text.clear();
    run->decoded_to = batch.first;
    const uint64_t run_end = blocks[batch.last - 1].text_offset + blocks[batch.last - 1].size;
    // Room for the run and the records that go on past its end, which a
    // growing buffer would copy.
    run->text.reserve(run_end - base + (run_bytes_ >> 3));
    cover(batch, *run, run_end);
  } catch (...) {
    // The runs after this one can never be walked.
    LockGuard hold(chain_mutex_);
    // Several runs may fail in any order; the minimum keeps the earliest, so runs before it can
    // still be walked.
    chain_broken_at_ = std::min(chain_broken_at_, batch.sequence);
    chain_moved_.notify_all();
    throw;
  }
  wait_until_walked(batch, *run);
  blocks_->release_before(batch.first);
  std::string position;
  PloidyOf ploidy_of;
  for (uint64_t start : run->starts) decode_record(batch, *run, start, sink, stats, position, ploidy_of);
}

// Steps through the FORMAT fields, each a typed key, a descriptor and then the values of all
// samples, and tallies those whose key is gt_key_. Returns false if there was none.
bool BcfBlockRecords::tally_gt(const uint8_t *individual, uint64_t length, int fields, uint32_t sample_count,
                               int alleles, const std::vector<Group> &groups, const Variant &variant,
                               VerdictTally &tally) const {
  Cursor format{individual, individual + length};
  bool have_gt = false;
  for (int f = 0; f < fields && !format.failed; ++f) {
    int key_type, type;
    int64_t key, count;
    const uint8_t *data;
    if (!format.descriptor(key_type, count) || count != 1 || !format.integer(key_type, key) ||
        !format.descriptor(type, count))
      break;
    // The count is per sample: two 8-bit values for each of 500 samples take 1000 bytes.
    const size_t bytes = static_cast<size_t>(count) * type_size(type) * sample_count;
    if (!format.take(bytes, data)) break;
    if (key != gt_key_) continue;
    if (type != kInt8 && type != kInt16 && type != kInt32)
      throw ScanError(where(variant) + ": GT is not stored as integers");
    tally_(BcfGenotypes{data, type, static_cast<int>(count), alleles}, groups, tally);
    have_gt = true;
  }
  if (format.failed) throw ScanError(where(variant) + ": the record's FORMAT fields are malformed");
  return have_gt;
}

void BcfBlockRecords::decode_record(const Batch &batch, RunBytes &run, uint64_t start, VariantSink &sink,
                                    BatchStats &stats, std::string &position, PloidyOf &ploidy_of) {
  const uint64_t base = blocks_->blocks()[batch.first].text_offset;
  const uint8_t *head = reinterpret_cast<const uint8_t *>(run.text.data()) + (start - base);
  const uint64_t shared_length = le32(head), individual_length = le32(head + 4);
  // The walk made sure only of the eight length bytes, so the last record's body may still lie in
  // blocks not yet decoded.
  cover(batch, run, start + 8 + shared_length + individual_length);
  head = reinterpret_cast<const uint8_t *>(run.text.data()) + (start - base);  // text may have moved
  const uint8_t *shared = head + 8, *individual = shared + shared_length;

  const int32_t rid = static_cast<int32_t>(le32(shared));
  // BCF counts positions from 0, hence the pos + 1 passed to the filter and written to the
  // variant.
  const int64_t pos = static_cast<int32_t>(le32(shared + 4));
  const int alleles = shared[18] | shared[19] << 8;
  // One 32-bit word holds both numbers: the sample count in its low 24 bits and the number of
  // FORMAT fields in its top byte, shared[23].
  const uint32_t sample_count = le32(shared + 20) & 0xffffff;
  const int fields = shared[23];
  const auto malformed = [&](const std::string &why) {
    return ScanError(name_ + ": the record at byte " + std::to_string(start) + " of the decompressed file " + why);
  };
  if (rid < 0 || static_cast<size_t>(rid) >= contigs_.size())
    throw malformed("names contig number " + std::to_string(rid) + ", which the header does not declare");
  if (pos < 0) throw malformed("has a negative position");
  const std::string &chromosome = contigs_[static_cast<size_t>(rid)];
  Cursor cursor{shared + 24, shared + shared_length};
  std::string_view id, allele[2];
  cursor.text(id);
  Ploidy ploidy = Ploidy::kDiploid;
  if (passed_over(chromosome, pos + 1, alleles > 2, id.empty() ? "." : id, ploidy_of, ploidy, stats)) return;
  Variant variant;
  variant.chromosome = chromosome;
  position.clear();
  append_int(position, pos + 1);
  variant.position = position;
  for (int a = 0; a < alleles; ++a) cursor.text(allele[a]);
  // A failed cursor stays failed, so this one check covers the ID and the alleles.
  if (cursor.failed) throw ScanError(where(variant) + ": the record's ID or alleles are malformed");
  const std::vector<CountingPass> &passes = passes_of(ploidy, variant);
  variant.id = id.empty() ? std::string_view(".") : id;
  variant.a2 = alleles > 0 ? allele[0] : std::string_view(".");
  variant.a1 = alleles > 1 ? allele[1] : std::string_view(".");

  // A record with no FORMAT fields has no calls to match to people, so its sample count is not
  // compared; its calls are tallied as missing below.
  if (fields > 0 && sample_count != samples_.groups.size())
    throw ScanError(where(variant) + ": " + std::to_string(sample_count) + " samples, but the header names " +
                    std::to_string(samples_.groups.size()));
  // A flag instead of a count, so that a record tallied in several passes adds one to
  // records_without_gt.
  bool without_gt = false;
  const auto tally_with = [&](const std::vector<Group> &groups, VerdictTally &tally) {
    if (!tally_gt(individual, individual_length, fields, sample_count, alleles, groups, variant, tally)) {
      // plink's rule: a record without GT has every call missing.
      for (Group g : groups) tally.add(g, CallVerdict::kMissing);
      without_gt = true;
    }
  };
  tally_passes(passes, filters_.passes->strata, keeps_calls(), samples_.keys.size(), tally_with, variant, stats);
  if (without_gt) ++stats.records_without_gt;
  sink.take(variant);
}

}  // namespace tesmora_scan
