#include "input/vcf_source.h"

#if !defined(TESMORA_HAVE_HTSLIB)

namespace tesmora_scan {

bool vcf_supported() { return false; }

std::unique_ptr<GenotypeInput> open_vcf(const std::string &, const SampleOptions &, const SelectionFilter &,
                                        const VariantLists &, unsigned) {
  return nullptr;
}

}  // namespace tesmora_scan

#else

#include <htslib/bgzf.h>
#include <htslib/hfile.h>
#include <htslib/hts.h>
#include <htslib/hts_log.h>
#include <htslib/kseq.h>
#include <htslib/kstring.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "input/bcf_blocks.h"
#include "input/bgzf_blocks.h"
#include "input/call_verdict.h"
#include "input/compression.h"
#include "input/pair_tally.h"
#include "input/vcf_blocks.h"
#include "input/vcf_text.h"
#include "people/sex_chromosomes.h"

namespace tesmora_scan {

namespace {

constexpr size_t kMaxBatchRecords = 1024;

// One sample's BCF genotype: its values up to the vector end.  An allele
// index outside the record makes the call invalid, a missing allele makes
// it missing; a complete call of other than two alleles is non-diploid.
// Phasing is ignored.
template <typename Value>
CallVerdict record_call_verdict(const Value *values, int width, int alleles, Value vector_end) {
  int ploidy = 0, alt_copies = 0;
  bool missing = false, invalid = false;
  for (int j = 0; j < width && values[j] != vector_end; ++j) {
    ++ploidy;
    const int allele = (static_cast<int>(values[j]) >> 1) - 1;
    if (allele < 0) missing = true;
    else if (allele >= alleles) invalid = true;
    else if (allele != 0) ++alt_copies;
  }
  if (invalid) return CallVerdict::kInvalidAllele;
  if (ploidy == 0 || missing) return CallVerdict::kMissing;
  if (ploidy == 1) return alt_copies != 0 ? CallVerdict::kHaploidA1 : CallVerdict::kHaploidA2;
  if (ploidy != 2) return CallVerdict::kNonDiploid;
  return diploid_verdict(alt_copies);
}

template <typename Value>
void tally_record_calls(const bcf_fmt_t &gt, const std::vector<Group> &groups, int alleles, Value vector_end,
                        VerdictTally &tally) {
  const size_t samples = groups.size();
  for (size_t s = 0; s < samples; ++s) {
    if (groups[s] == kNoPhenotype) continue;
    const Value *values = reinterpret_cast<const Value *>(gt.p + s * static_cast<size_t>(gt.size));
    tally.add(s, groups[s], record_call_verdict(values, gt.n, alleles, vector_end));
  }
}

// Diploid calls stored as two bytes, as BCF and htslib store them for
// biallelic records: the verdict on each of the 65,536 byte pairs, computed
// once with record_call_verdict itself.
class PairVerdicts {
 public:
  explicit PairVerdicts(int alleles) : verdicts_(65536) {
    for (unsigned pair = 0; pair < 65536; ++pair) {
      const int8_t values[2] = {static_cast<int8_t>(pair & 0xff), static_cast<int8_t>(pair >> 8)};
      verdicts_[pair] = record_call_verdict<int8_t>(values, 2, alleles, bcf_int8_vector_end);
    }
  }

  // `lanes`, when given, describes `groups`.
  void tally(const bcf_fmt_t &gt, const std::vector<Group> &groups, const GroupLanes *lanes,
             VerdictTally &tally) const {
    const uint8_t *calls = gt.p;
    // The vector tally counts; a scan of several traits also keeps each
    // call, which the per-call loop does.
    if (lanes != nullptr && tally.bed_calls == nullptr) {
      tally_biallelic_pairs(calls, groups, *lanes, [this](unsigned pair) { return verdicts_[pair]; }, tally);
      return;
    }
    const size_t samples = groups.size();
    for (size_t s = 0; s < samples; ++s) {
      const unsigned pair = static_cast<unsigned>(calls[2 * s]) | static_cast<unsigned>(calls[2 * s + 1]) << 8;
      tally.add(s, groups[s], verdicts_[pair]);
    }
  }

 private:
  std::vector<CallVerdict> verdicts_;
};

class VcfFile : public GenotypeInput, public VariantSource {
 public:
  VcfFile(const std::string &path, const SampleOptions &sample_options, const SelectionFilter &selection,
          const VariantLists &lists, unsigned threads)
      : name_(path == "-" ? "standard input" : path), selection_(selection), lists_(lists) {
    try {
      open(path, sample_options, threads);
    } catch (...) {
      release();
      throw;
    }
  }

  ~VcfFile() override { release(); }

  InputKind kind() const override { return InputKind::kGenotypes; }
  VariantSource &variants() override { return *this; }
  const Samples *samples() const override { return &samples_; }
  int64_t expected_variants() const override { return expected_records_; }

  void allocate_batches(size_t count) override {
    if (blocks_ != nullptr) return blocks_->allocate_batches(count);
    batches_.resize(count);
  }

  void limit_batch_variants(size_t variants) override {
    if (blocks_ != nullptr) return blocks_->limit_batch_variants(variants);
    batch_records_ = std::max<size_t>(1, std::min(batch_records_, variants));
  }

 private:
  Samples *own_samples() override { return &samples_; }
  void open(const std::string &path, const SampleOptions &sample_options, unsigned threads) {
    const bool from_stdin = path == "-";
    if (!from_stdin) check_readable_file(path);
    if (sample_options.pheno != "-") check_readable_file(sample_options.pheno);
    hts_set_log_level(HTS_LOG_OFF);
    // The first bytes tell the compression before htslib sees the file:
    // it aborts on some (xz) and says nothing useful about the others.
    hFILE *raw = hopen(path.c_str(), "r");
    if (raw == nullptr) throw ScanError(name_ + ": cannot open: " + std::strerror(errno));
    unsigned char magic[18];
    const ssize_t peeked = hpeek(raw, magic, sizeof magic);
    if (peeked < 0) {
      hclose_abruptly(raw);
      throw ScanError(name_ + ": cannot read: " + std::strerror(errno));
    }
    const Compression compression = compression_of(magic, static_cast<size_t>(peeked));
    if (compression != Compression::kNone && compression != Compression::kBgzf && compression != Compression::kGzip) {
      hclose_abruptly(raw);
      throw ScanError(unsupported_compression_message(name_, compression, "a VCF or BCF"));
    }
    file_ = hts_hopen(raw, path.c_str(), "r");
    if (file_ == nullptr) {
      hclose_abruptly(raw);
      throw ScanError(name_ + ": cannot open as VCF or BCF");
    }
    const htsExactFormat format = hts_get_format(file_)->format;
    if (format != vcf && format != bcf)
      throw ScanError(name_ + ": not a VCF or BCF file");
    // A regular bgzipped file is mapped block by block first: a file cut
    // short is told as such, before its header fails to read.
    const bool bgzipped = hts_get_format(file_)->compression == bgzf;
    if (bgzipped && !from_stdin) block_map_ = BgzfBlocks::open(path);
    // bgzip ends every file with an empty block; without it the file may
    // have been cut where a block ends, which no block shows.
    if (block_map_ != nullptr && !block_map_->has_end_marker())
      throw ScanError(name_ + ": truncated: the file has no BGZF end-of-file marker (an incomplete download or "
                      "copy?)");
    // A stream is checked for the marker as it ends.
    stream_needs_end_marker_ = bgzipped && block_map_ == nullptr;
    header_ = bcf_hdr_read(file_);
    if (header_ == nullptr) {
      const std::string twice = from_stdin ? std::string() : sample_given_twice(path);
      if (!twice.empty()) throw ScanError(name_ + ": duplicate sample name '" + twice + "' in the #CHROM line");
      // A mapped file's blocks are whole; a stream's may have ended early.
      throw ScanError(name_ + ": cannot read the VCF header" +
                      (bgzipped && block_map_ == nullptr ? damaged_hint() : std::string()));
    }
    const int sample_count = bcf_hdr_nsamples(header_);
    std::unordered_map<std::string, int> seen;
    for (int i = 0; i < sample_count; ++i) {
      const std::string name = header_->samples[i];
      if (!seen.emplace(name, i).second) throw ScanError(name_ + ": duplicate sample name '" + name + "'");
      samples_.keys.push_back(name);
    }
    if (sample_count == 0) throw ScanError(name_ + ": no samples, so no genotypes");
    samples_.groups.assign(samples_.keys.size(), kNoPhenotype);
    settle_groups(samples_, sample_options, true);
    passes_ = counting_passes(samples_, samples_.groups);
    for (const std::vector<CountingPass> *passes : {&passes_.autosomes, &passes_.x})
      for (const CountingPass &pass : *passes) lanes_.emplace_back(pass.groups);

    gt_id_ = bcf_hdr_id2int(header_, BCF_DT_ID, "GT");
    if (gt_id_ < 0 || !bcf_hdr_idinfo_exists(header_, BCF_HL_FMT, gt_id_))
      throw ScanError(path + ": the header defines no GT field (##FORMAT=<ID=GT,...>); "
                      "the scan needs genotype calls");
    text_ = format == vcf;
    if (selection_.has_regions()) open_regions(path, format);
    if (!selection_.any()) count_indexed_records(path, format);
    if (!indexed_ && block_map_ != nullptr) open_blocks();
    // A text VCF's regions are read as runs of the blocks the index names,
    // decompressed and parsed on the workers like a whole file.
    if (indexed_ && text_ && tabix_ != nullptr && block_map_ != nullptr) {
      std::vector<BlockRunSource::BlockSpan> spans = region_spans();
      open_blocks();
      static_cast<BlockRunSource &>(*blocks_).read_only(std::move(spans));
    }
    // Files htslib reads itself (through an index) get its decompression
    // threads.  A stream is decompressed on the reader: htslib's threaded
    // reading does not tell whether the stream ended with the end-of-file
    // block.
    if (blocks_ == nullptr && threads > 1 && bgzipped && !stream_needs_end_marker_)
      hts_set_threads(file_, static_cast<int>(std::min(threads, 4u)));
  }

  // A plain bgzipped file is decompressed and decoded on the workers.
  void open_blocks() {
    std::unique_ptr<BgzfBlocks> blocks = std::move(block_map_);
    if (text_) {
      blocks_.reset(new VcfBlockRecords(std::move(blocks), name_, samples_, selection_,
                                        RecordFilters{&lists_, &passes_}, expected_records_));
      return;
    }
    std::vector<std::string> contigs;
    for (int i = 0; i < header_->n[BCF_DT_CTG]; ++i) contigs.push_back(header_->id[BCF_DT_CTG][i].key);
    const auto tally = [this](const BcfGenotypes &calls, const std::vector<Group> &groups, VerdictTally &out) {
      bcf_fmt_t gt = {};
      gt.p = const_cast<uint8_t *>(calls.data);
      gt.n = calls.values_per_sample;
      gt.type = calls.type;
      gt.size = calls.values_per_sample * (calls.type == BCF_BT_INT8 ? 1 : calls.type == BCF_BT_INT16 ? 2 : 4);
      tally_gt(gt, calls.alleles, groups, out);
    };
    blocks_.reset(new BcfBlockRecords(std::move(blocks), name_, std::move(contigs), gt_id_, samples_, selection_,
                                      RecordFilters{&lists_, &passes_}, tally, expected_records_));
  }

  void tally_gt(const bcf_fmt_t &gt, int alleles, const std::vector<Group> &groups, VerdictTally &tally) const {
    if (gt.type == BCF_BT_INT8 && gt.n == 2 && gt.size == 2 && alleles <= 2) {
      if (alleles == 2) biallelic_.tally(gt, groups, lanes_of(groups), tally);
      else monoallelic_.tally(gt, groups, nullptr, tally);
    } else switch (gt.type) {
      case BCF_BT_INT8: tally_record_calls<int8_t>(gt, groups, alleles, bcf_int8_vector_end, tally); break;
      case BCF_BT_INT16: tally_record_calls<int16_t>(gt, groups, alleles, bcf_int16_vector_end, tally); break;
      default: tally_record_calls<int32_t>(gt, groups, alleles, bcf_int32_vector_end, tally); break;
    }
  }

  const std::vector<CountingPass> &passes_of(const Variant &variant) const {
    return variant.males_left_out ? passes_.x : passes_.autosomes;
  }

  const GroupLanes *lanes_of(const std::vector<Group> &groups) const {
    for (const GroupLanes &lanes : lanes_)
      if (lanes.describes(groups)) return &lanes;
    return nullptr;
  }

  // An index knows how many records each contig has; without one (or with
  // a selection) the total is not known in advance.
  void count_indexed_records(const std::string &path, htsExactFormat format) {
    hts_idx_t *index = nullptr;
    tbx_t *tabix = nullptr;
    if (format == bcf) index = bcf_index_load(path.c_str());
    else if (hts_get_format(file_)->compression == bgzf && (tabix = tbx_index_load(path.c_str())) != nullptr)
      index = tabix->idx;
    if (index == nullptr) return;
    int64_t total = 0;
    for (int tid = 0; tid < hts_idx_nseq(index); ++tid) {
      uint64_t mapped = 0, unmapped = 0;
      if (hts_idx_get_stat(index, tid, &mapped, &unmapped) == 0) total += static_cast<int64_t>(mapped);
    }
    if (total > 0) expected_records_ = total;
    if (tabix != nullptr) tbx_destroy(tabix);
    else hts_idx_destroy(index);
  }

  void release() {
    for (Batch &batch : batches_)
      for (bcf1_t *record : batch.records) bcf_destroy(record);
    if (iterator_ != nullptr) hts_itr_destroy(iterator_);
    if (tabix_ != nullptr) tbx_destroy(tabix_);
    if (index_ != nullptr) hts_idx_destroy(index_);
    if (header_ != nullptr) bcf_hdr_destroy(header_);
    if (file_ != nullptr) hts_close(file_);
    free(line_.s);
    batches_.clear();
    iterator_ = nullptr;
    tabix_ = nullptr;
    index_ = nullptr;
    header_ = nullptr;
    file_ = nullptr;
    line_.s = nullptr;
  }

 public:
  bool fill(size_t index, BatchStats &stats) override {
    if (blocks_ != nullptr) return blocks_->fill(index, stats);
    if (indexed_) stats.index_skipped = 1;
    if (text_) return fill_text(index, stats);
    Batch &batch = batches_[index];
    batch.size = 0;
    size_t bytes = 0;
    int64_t passed_over = 0;
    while (batch.size < batch_records_ && bytes < kBatchBytes) {
      if (batch.size == batch.records.size()) batch.records.push_back(bcf_init());
      bcf1_t *record = batch.records[batch.size];
      if (!next_record(record)) break;
      const char *chromosome = bcf_hdr_id2name(header_, record->rid);
      last_chromosome_ = chromosome;
      last_position_ = record->pos + 1;
      // Looked up first, so that a listed ID counts as found whatever else
      // leaves its record out; only then is the ID decoded here.
      bool listed = true;
      if (lists_.any()) {
        if (bcf_unpack(record, BCF_UN_STR) != 0) throw ScanError(name_ + ": cannot decode " + after_last());
        listed = lists_.tested(record->d.id);
      }
      if (batch.size == batch.chromosomes.size()) batch.chromosomes.emplace_back();
      if (outside_query(last_position_)) continue;
      const Ploidy ploidy = ploidy_of_(last_chromosome_, last_position_, samples_.split_par);
      if (stats.count_if_passed_over(selection_.selected(last_chromosome_, last_position_),
                                     ploidy == Ploidy::kHaploid, record->n_allele > 2, listed)) {
        ++passed_over;
        continue;
      }
      bytes += record->shared.l + record->indiv.l;
      if (batch.size == batch.on_x.size()) batch.on_x.emplace_back();
      batch.chromosomes[batch.size] = last_chromosome_;
      batch.on_x[batch.size] = static_cast<char>(ploidy);
      ++batch.size;
    }
    return batch.size > 0 || passed_over > 0;
  }

  void process(size_t index, VariantSink &sink, BatchStats &stats) override {
    if (blocks_ != nullptr) return blocks_->process(index, sink, stats);
    if (text_) return process_text(index, sink, stats);
    const Batch &batch = batches_[index];
    Variant variant;
    std::string position;
    for (size_t r = 0; r < batch.size; ++r) {
      bcf1_t *record = batch.records[r];
      position.clear();
      append_int(position, static_cast<int64_t>(record->pos) + 1);
      variant.chromosome = batch.chromosomes[r];
      variant.position = position;
      if (bcf_unpack(record, BCF_UN_STR | BCF_UN_FMT) != 0) throw ScanError(where(variant) + ": cannot decode the record");
      const bcf_fmt_t *gt = nullptr;
      for (int f = 0; f < record->n_fmt; ++f)
        if (record->d.fmt[f].id == gt_id_) gt = &record->d.fmt[f];
      place_variant(static_cast<Ploidy>(batch.on_x[r]), variant);
      if (gt == nullptr) ++stats.records_without_gt;  // as plink: every call missing
      else if (gt->type != BCF_BT_INT8 && gt->type != BCF_BT_INT16 && gt->type != BCF_BT_INT32)
        throw ScanError(where(variant) + ": GT is not stored as integers");
      const auto tally_with = [&](const std::vector<Group> &groups, VerdictTally &tally) {
        if (gt == nullptr)
          for (Group g : groups) tally.add(g, CallVerdict::kMissing);
        else
          tally_gt(*gt, record->n_allele, groups, tally);
      };
      tally_passes(passes_of(variant), passes_.strata, !samples_.traits.empty(), samples_.keys.size(), tally_with,
                   variant, stats);
      variant.id = record->d.id;
      variant.a1 = record->n_allele > 1 ? record->d.allele[1] : ".";
      variant.a2 = record->d.allele[0];
      sink.take(variant);
    }
  }

  std::string where(const Variant &variant) const override {
    return name_ + ": " + std::string(variant.chromosome) + ":" + std::string(variant.position);
  }

 private:
  // Workers read only the records and these names: the reader may add to
  // the header (a contig it does not declare) while they work.  Text VCF
  // lines are kept as text; workers parse their genotypes.
  struct Batch {
    std::vector<bcf1_t *> records;
    std::vector<std::string> chromosomes;
    std::vector<std::string> lines;
    std::vector<char> on_x;  // each record's Ploidy
    size_t size = 0;
  };

  // An indexed file is read from the regions only, each through the index
  // in the file's contig order; otherwise every record is read and the
  // selection filters them.
  void open_regions(const std::string &path, htsExactFormat format) {
    if (format == bcf) index_ = bcf_index_load(path.c_str());
    else if (hts_get_format(file_)->compression == bgzf) tabix_ = tbx_index_load(path.c_str());
    if (index_ == nullptr && tabix_ == nullptr) return;
    int sequences = 0;
    const char **names = format == bcf ? bcf_hdr_seqnames(header_, &sequences) : tbx_seqnames(tabix_, &sequences);
    for (const Region &region : selection_.regions()) {
      for (int i = 0; i < sequences; ++i) {
        if (canonical_chromosome(names[i]) != region.chromosome) continue;
        const int id = format == bcf ? bcf_hdr_name2id(header_, names[i]) : tbx_name2id(tabix_, names[i]);
        if (id < 0) continue;
        queries_.push_back(IndexQuery{id, region.from - 1, region.to == kRegionEnd ? HTS_POS_MAX : region.to});
      }
    }
    free(names);
    std::sort(queries_.begin(), queries_.end(), [](const IndexQuery &a, const IndexQuery &b) {
      return a.tid != b.tid ? a.tid < b.tid : a.from < b.from;
    });
    indexed_ = true;
    region_empty_ = queries_.empty();
    if (!region_empty_) start_query(0);
  }

  void start_query(size_t k) {
    query_ = k;
    if (iterator_ != nullptr) hts_itr_destroy(iterator_);
    const IndexQuery &q = queries_[k];
    iterator_ = index_ != nullptr ? bcf_itr_queryi(index_, q.tid, q.from, q.to) : tbx_itr_queryi(tabix_, q.tid, q.from, q.to);
    if (iterator_ == nullptr) throw ScanError(name_ + ": cannot query its index");
  }

  // The blocks that hold the regions' records: every chunk of every query,
  // from the block its first record starts in to the block where the next
  // record after it starts, merged where they meet.
  std::vector<BlockRunSource::BlockSpan> region_spans() {
    const std::vector<BgzfBlocks::Block> &blocks = block_map_->blocks();
    const auto block_at = [&blocks](uint64_t virtual_offset) {
      const uint64_t offset = virtual_offset >> 16;
      const auto after = std::upper_bound(blocks.begin(), blocks.end(), offset,
                                          [](uint64_t at, const BgzfBlocks::Block &b) { return at < b.offset; });
      return static_cast<size_t>(after - blocks.begin()) - (after == blocks.begin() ? 0 : 1);
    };
    std::vector<BlockRunSource::BlockSpan> spans;
    for (size_t k = 0; k < queries_.size(); ++k) {
      start_query(k);
      if (iterator_->finished) continue;
      for (int i = 0; i < iterator_->n_off; ++i) {
        const size_t first = block_at(iterator_->off[i].u);
        const size_t last = std::min(block_at(iterator_->off[i].v) + 1, blocks.size());
        if (first < last) spans.push_back({first, last});
      }
    }
    std::sort(spans.begin(), spans.end(),
              [](const BlockRunSource::BlockSpan &a, const BlockRunSource::BlockSpan &b) { return a.first < b.first; });
    std::vector<BlockRunSource::BlockSpan> merged;
    for (const BlockRunSource::BlockSpan &span : spans) {
      if (!merged.empty() && span.first <= merged.back().last) merged.back().last = std::max(merged.back().last, span.last);
      else merged.push_back(span);
    }
    return merged;
  }

  // A record the index gives for a region but whose POS lies outside it
  // (it overlaps the region from before) belongs to another region or none.
  bool outside_query(int64_t position) const {
    return indexed_ && (position <= queries_[query_].from || position > queries_[query_].to);
  }

  // htslib refuses a header that names a sample twice without saying so;
  // a text VCF's #CHROM line is read again to find the name.
  static std::string sample_given_twice(const std::string &path) {
    htsFile *file = hts_open(path.c_str(), "r");
    if (file == nullptr) return "";
    std::string twice;
    kstring_t line = {0, 0, nullptr};
    if (hts_get_format(file)->format == vcf) {
      while (hts_getline(file, KS_SEP_LINE, &line) >= 0) {
        if (line.l < 6 || std::string(line.s, 6) != "#CHROM") continue;
        std::unordered_map<std::string, int> seen;
        std::string text(line.s, line.l);
        size_t start = 0;
        for (int column = 0; start <= text.size() && twice.empty(); ++column) {
          size_t tab = text.find('\t', start);
          if (tab == std::string::npos) tab = text.size();
          const std::string name = text.substr(start, tab - start);
          if (column >= 9 && !seen.emplace(name, column).second) twice = name;
          start = tab + 1;
        }
        break;
      }
    }
    free(line.s);
    hts_close(file);
    return twice;
  }

  // --- Text VCF: htslib reads (and decompresses) the lines, the reader
  // takes the first columns, and workers parse the genotypes, so that
  // parsing runs on every thread.

  bool next_line() {
    for (;;) {
      int status;
      if (indexed_) {
        if (region_empty_) return false;
        status = tbx_itr_next(file_, tabix_, iterator_, &line_);
        if (status == -1 && query_ + 1 < queries_.size()) {
          start_query(query_ + 1);
          continue;
        }
      } else {
        status = hts_getline(file_, KS_SEP_LINE, &line_);
      }
      if (status == -1) return at_end();
      if (status < 0) throw ScanError(name_ + ": cannot read " + after_last() + damaged_hint());
      if (line_.l > 0 && line_.s[line_.l - 1] == '\r') line_.s[--line_.l] = '\0';
      if (line_.l > 0) return true;
    }
  }

  bool fill_text(size_t index, BatchStats &stats) {
    Batch &batch = batches_[index];
    batch.size = 0;
    size_t bytes = 0;
    int64_t passed_over = 0;
    VcfLineStart start;
    while (batch.size < batch_records_ && bytes < kBatchBytes && next_line()) {
      const char *why = read_line_start(std::string_view(line_.s, line_.l), start);
      if (why != nullptr) throw ScanError(name_ + ": cannot read " + after_last() + ": " + why);
      last_chromosome_.assign(start.chromosome.data(), start.chromosome.size());
      last_position_ = start.position;
      if (outside_query(start.position)) continue;
      const bool listed = lists_.tested(start.id);
      const Ploidy ploidy = ploidy_of_(last_chromosome_, start.position, samples_.split_par);
      if (stats.count_if_passed_over(selection_.selected(last_chromosome_, start.position),
                                     ploidy == Ploidy::kHaploid, start.multiallelic, listed)) {
        ++passed_over;
        continue;
      }
      if (batch.size == batch.lines.size()) {
        batch.lines.emplace_back();
        batch.chromosomes.emplace_back();
        batch.on_x.emplace_back();
      }
      batch.lines[batch.size].assign(line_.s, line_.l);
      batch.chromosomes[batch.size] = last_chromosome_;
      batch.on_x[batch.size] = static_cast<char>(ploidy);
      bytes += line_.l;
      ++batch.size;
    }
    return batch.size > 0 || passed_over > 0;
  }

  void process_text(size_t index, VariantSink &sink, BatchStats &stats) {
    const Batch &batch = batches_[index];
    Variant variant;
    for (size_t r = 0; r < batch.size; ++r) {
      variant.chromosome = batch.chromosomes[r];
      place_variant(static_cast<Ploidy>(batch.on_x[r]), variant);
      bool without_gt = false;
      const auto tally_with = [&](const std::vector<Group> &groups, VerdictTally &tally) {
        const std::string why = tally_text_record(batch.lines[r], groups, variant, tally);
        if (!why.empty()) throw ScanError(where(variant) + ": " + why);
        without_gt = tally.without_gt;
      };
      tally_passes(passes_of(variant), passes_.strata, !samples_.traits.empty(), samples_.keys.size(), tally_with,
                   variant, stats);
      if (without_gt) ++stats.records_without_gt;
      sink.take(variant);
    }
  }

  // The end of the input: false, unless a bgzipped stream ended without
  // the end-of-file block.
  bool at_end() const {
    if (stream_needs_end_marker_ && !indexed_ && !file_->fp.bgzf->last_block_eof)
      throw ScanError(name_ + ": truncated: the compressed stream ends without the BGZF end-of-file marker "
                      "(an incomplete download or copy?)");
    return false;
  }

  // A bgzipped stream that stops reading is most often cut short.
  std::string damaged_hint() const {
    return hts_get_format(file_)->compression == bgzf
               ? ": the compressed data ends early or is damaged (a truncated file?)"
               : "";
  }

  std::string after_last() const {
    return last_chromosome_.empty() ? "the first record"
                                    : "the record after " + last_chromosome_ + ":" + std::to_string(last_position_);
  }

  bool next_record(bcf1_t *record) {
    int status;
    if (indexed_) {
      if (region_empty_) return false;
      for (;;) {
        if (tabix_ != nullptr) {
          status = tbx_itr_next(file_, tabix_, iterator_, &line_);
          if (status >= 0) status = parse_vcf_line(&line_, header_, record);
        } else {
          status = bcf_itr_next(file_, iterator_, record);
        }
        if (status != -1 || query_ + 1 == queries_.size()) break;
        start_query(query_ + 1);
      }
    } else {
      status = bcf_read(file_, header_, record);
    }
    if (status == -1) return at_end();
    if (status < 0) throw ScanError(name_ + ": cannot read " + after_last() + damaged_hint());
    if (record->errcode != 0 || record->pos < 0 || record->rid < 0)
      throw ScanError(name_ + ": cannot read " + after_last());
    return true;
  }

  static int parse_vcf_line(kstring_t *line, const bcf_hdr_t *header, bcf1_t *record) {
    const int status = vcf_parse(line, header, record);
    return status < 0 ? -2 : status;
  }

  std::string name_;
  SelectionFilter selection_;
  VariantLists lists_;
  PloidyOf ploidy_of_;
  Samples samples_;
  CountingPasses passes_;
  std::vector<GroupLanes> lanes_;  // of each pass's groups, autosomes' then X's
  const PairVerdicts biallelic_{2}, monoallelic_{1};
  htsFile *file_ = nullptr;
  bcf_hdr_t *header_ = nullptr;
  hts_idx_t *index_ = nullptr;
  tbx_t *tabix_ = nullptr;
  hts_itr_t *iterator_ = nullptr;
  struct IndexQuery {
    int tid;
    hts_pos_t from, to;  // 0-based start, end
  };
  std::vector<IndexQuery> queries_;
  size_t query_ = 0;
  bool indexed_ = false, region_empty_ = false;
  std::unique_ptr<BgzfBlocks> block_map_;
  std::unique_ptr<VariantSource> blocks_;  // the workers' own decoding, when the file allows it
  size_t batch_records_ = kMaxBatchRecords;
  bool text_ = false;
  bool stream_needs_end_marker_ = false;
  int64_t expected_records_ = -1;
  kstring_t line_ = {0, 0, nullptr};
  int gt_id_ = -1;
  std::string last_chromosome_;
  int64_t last_position_ = 0;
  std::vector<Batch> batches_;
};

}  // namespace

bool vcf_supported() { return true; }

std::unique_ptr<GenotypeInput> open_vcf(const std::string &path, const SampleOptions &sample_options,
                                        const SelectionFilter &selection, const VariantLists &lists, unsigned threads) {
  return std::unique_ptr<GenotypeInput>(new VcfFile(path, sample_options, selection, lists, threads));
}

}  // namespace tesmora_scan

#endif
