/*
 * Reads genotype calls from a VCF or BCF file through htslib and turns each kept record into
 * genotype counts; without htslib, only stubs remain that report no support and give no input.
 * Opening reads the header, settles the samples' groups and prepares an index query when a region
 * is selected. After allocate_batches, fill reads and filters records in file order, using the one
 * file handle and the last position, so calls to it must not overlap. process then decodes a
 * filled batch and only reads the members it shares with other workers. Text records travel as
 * lines, BCF records as packed htslib structures.
 */
#include "vcf_source.h"

#if !defined(TESMORA_HAVE_HTSLIB)

namespace tesmora_scan {

bool vcf_supported() { return false; }

std::unique_ptr<GenotypeInput> open_vcf(const std::string &, const SampleOptions &, const Selection &,
                                        const VariantLists &, unsigned) {
  return nullptr;
}

}  // namespace tesmora_scan

#else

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

#include "call_verdict.h"
#include "sex_chromosomes.h"
#include "vcf_text.h"

namespace tesmora_scan {

namespace {

// A batch ends at this many records or at kBatchBytes, whichever comes first. The byte limit is
// tested before each read, so the last record may carry a batch past it.
constexpr size_t kMaxBatchRecords = 1024;

// One sample's BCF genotype: its values up to the vector end.  A missing
// allele or an allele index outside the record makes the call missing; a
// complete call of other than two alleles is non-diploid.  Phasing is
// ignored.
template <typename Value>
CallVerdict record_call_verdict(const Value *values, int width, int alleles, Value vector_end) {
  // BCF stores an allele as (index + 1) << 1 with the phase in the low bit. Unphased 0/1 is the
  // values 2 and 4, which decode to 0 and 1; phased 0|1 is 2 and 5, and the shift drops the phase
  // bit. A missing allele decodes to -1.
  int ploidy = 0, alt_copies = 0;
  bool missing = false;
  for (int j = 0; j < width && values[j] != vector_end; ++j) {
    ++ploidy;
    const int allele = (static_cast<int>(values[j]) >> 1) - 1;
    if (allele < 0 || allele >= alleles) missing = true;
    else if (allele != 0) ++alt_copies;
  }
  // Missing is tested before ploidy, so a half call such as 0/. is missing, and so is a
  // three-allele call with one allele unknown. Only complete calls can count as non-diploid.
  if (ploidy == 0 || missing) return CallVerdict::kMissing;
  if (ploidy != 2) return CallVerdict::kNonDiploid;
  return diploid_verdict(alt_copies);
}

template <typename Value>
void tally_record_calls(const bcf_fmt_t &gt, const std::vector<Group> &groups, int alleles, Value vector_end,
                        VerdictTally &tally) {
  const size_t samples = groups.size();
  for (size_t s = 0; s < samples; ++s) {
    if (groups[s] == kNoPhenotype) continue;
    // gt.size is the bytes one sample takes, so the stride holds for every integer width. A call
    // shorter than gt.n is padded with the vector end of that width.
    const Value *values = reinterpret_cast<const Value *>(gt.p + s * static_cast<size_t>(gt.size));
    tally.add(groups[s], record_call_verdict(values, gt.n, alleles, vector_end));
  }
}

// Diploid calls stored as two bytes, as BCF and htslib store them for
// biallelic records: the verdict on each of the 65,536 byte pairs, computed
// once with record_call_verdict itself.
class PairVerdicts {
 public:
  explicit PairVerdicts(int alleles) : verdicts_(65536) {
    for (unsigned pair = 0; pair < 65536; ++pair) {
      // The first allele is the low byte, and tally must build its index the same way. Unphased
      // 0/1, bytes 2 and 4, is pair 2 + 4 * 256 = 1026.
      const int8_t values[2] = {static_cast<int8_t>(pair & 0xff), static_cast<int8_t>(pair >> 8)};
      verdicts_[pair] = record_call_verdict<int8_t>(values, 2, alleles, bcf_int8_vector_end);
    }
  }

  void tally(const bcf_fmt_t &gt, const std::vector<Group> &groups, VerdictTally &tally) const {
    const uint8_t *calls = gt.p;
    const size_t samples = groups.size();
    for (size_t s = 0; s < samples; ++s) {
      // Joining the bytes by shifts keeps the index independent of the machine's byte order.
      // Unlike tally_record_calls, this loop does not branch on the group, so kNoPhenotype also
      // reaches tally.add.
      const unsigned pair = static_cast<unsigned>(calls[2 * s]) | static_cast<unsigned>(calls[2 * s + 1]) << 8;
      tally.add(groups[s], verdicts_[pair]);
    }
  }

 private:
  std::vector<CallVerdict> verdicts_;
};

// Is both the input and its own variant source, so the reference from variants() is valid only as
// long as this object. Owns the htslib handles and the records in its batches.
class VcfFile : public GenotypeInput, public VariantSource {
 public:
  VcfFile(const std::string &path, const SampleOptions &sample_options, const Selection &selection,
          const VariantLists &lists, unsigned threads)
      : name_(path), selection_(selection), lists_(lists) {
    // The destructor does not run when a constructor throws, so handles opened before the failure
    // have to be released here.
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

  // Must come before fill and process, whose batch index has to be below count. Records and
  // strings inside a batch are created on demand and reused by later fills.
  void allocate_batches(size_t count) override { batches_.resize(count); }

 private:
  void open(const std::string &path, const SampleOptions &sample_options, unsigned threads) {
    check_readable_file(path);
    check_readable_file(sample_options.pheno);
    // This setting holds for the whole process. Failures are reported through ScanError instead of
    // htslib's own messages.
    hts_set_log_level(HTS_LOG_OFF);
    file_ = hts_open(path.c_str(), "r");
    if (file_ == nullptr) throw ScanError(path + ": cannot open");
    const htsExactFormat format = hts_get_format(file_)->format;
    if (format != vcf && format != bcf)
      throw ScanError(path + ": not a VCF or BCF file");
    header_ = bcf_hdr_read(file_);
    if (header_ == nullptr) {
      const std::string twice = sample_given_twice(path);
      throw ScanError(path + (twice.empty() ? ": cannot read the VCF header"
                                            : ": duplicate sample name '" + twice + "' in the #CHROM line"));
    }
    const int sample_count = bcf_hdr_nsamples(header_);
    std::unordered_map<std::string, int> seen;
    for (int i = 0; i < sample_count; ++i) {
      const std::string name = header_->samples[i];
      if (!seen.emplace(name, i).second) throw ScanError(path + ": duplicate sample name '" + name + "'");
      // Keys keep the header's sample order, which is also the order of genotypes in a record, so
      // groups[s] belongs to the s-th call.
      samples_.keys.push_back(name);
    }
    if (sample_count == 0) throw ScanError(path + ": no samples, so no genotypes");
    samples_.groups.assign(samples_.keys.size(), kNoPhenotype);
    settle_groups(samples_, sample_options, true);
    // Has to follow settle_groups, because it is derived from the final groups and sexes.
    x_groups_ = groups_without_males(samples_.groups, samples_.sexes);

    // The ID table is shared by FILTER, INFO and FORMAT, so finding the name GT is not enough; the
    // second test asks for a FORMAT definition.
    gt_id_ = bcf_hdr_id2int(header_, BCF_DT_ID, "GT");
    if (gt_id_ < 0 || !bcf_hdr_idinfo_exists(header_, BCF_HL_FMT, gt_id_))
      throw ScanError(path + ": the header defines no GT field (##FORMAT=<ID=GT,...>); "
                      "the scan needs genotype calls");
    text_ = format == vcf;
    // Decompression threads help the text reader; for BCF they cost more
    // than they give (measured).
    if (threads > 1 && text_ && hts_get_format(file_)->compression == bgzf)
      hts_set_threads(file_, static_cast<int>(std::min(threads, 4u)));
    // The record count of an index covers the whole file, so it is used only when there is no
    // selection at all. With a chromosome list the total stays unknown.
    if (selection_.has_region()) open_region(path, format);
    else if (!selection_.any()) count_indexed_records(path, format);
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
      // A nonzero result means the index holds no statistics for this contig, which then adds
      // nothing to the total.
      if (hts_idx_get_stat(index, tid, &mapped, &unmapped) == 0) total += static_cast<int64_t>(mapped);
    }
    // A total of 0 leaves the value at -1, for unknown, since an index may lack the counts.
    if (total > 0) expected_records_ = total;
    // The tabix structure owns the index that was read from it, so only one of the two is
    // destroyed; freeing both would free the index twice.
    if (tabix != nullptr) tbx_destroy(tabix);
    else hts_idx_destroy(index);
  }

  // Frees whatever has been opened so far, so it works after a failure at any step of open.
  // Clearing the batches and pointers afterwards makes a repeated call harmless.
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
    // Text files take a separate path from here on, and process makes the same choice, so a batch
    // is always read in the form in which it was filled.
    if (text_) return fill_text(index, stats);
    Batch &batch = batches_[index];
    batch.size = 0;
    size_t bytes = 0;
    int64_t passed_over = 0;
    while (batch.size < kMaxBatchRecords && bytes < kBatchBytes) {
      // The slot at batch.size is taken over by the next record when this one is passed over,
      // because size grows only for kept records.
      if (batch.size == batch.records.size()) batch.records.push_back(bcf_init());
      bcf1_t *record = batch.records[batch.size];
      if (!next_record(record)) break;
      const char *chromosome = bcf_hdr_id2name(header_, record->rid);
      last_chromosome_ = chromosome;
      // htslib positions count from 0; the selection and the messages use the VCF's count from 1.
      last_position_ = record->pos + 1;
      // Looked up first, so that a listed ID counts as found whatever else
      // leaves its record out; only then is the ID decoded here.
      bool listed = true;
      if (lists_.any()) {
        if (bcf_unpack(record, BCF_UN_STR) != 0) throw ScanError(name_ + ": cannot decode " + after_last());
        listed = lists_.tested(record->d.id);
      }
      if (batch.size == batch.chromosomes.size()) batch.chromosomes.emplace_back();
      // The first reason that applies is the only one counted. A multiallelic record outside the
      // selection adds to not_selected and not to multiallelic, so the counts never overlap.
      if (!selection_.selected(last_chromosome_, last_position_)) {
        ++stats.not_selected;
        ++passed_over;
        continue;
      }
      const Ploidy ploidy = ploidy_of_(last_chromosome_);
      if (ploidy == Ploidy::kHaploid) {
        ++stats.haploid_skipped;
        ++passed_over;
        continue;
      }
      if (record->n_allele > 2) {
        ++stats.multiallelic;
        ++passed_over;
        continue;
      }
      if (!listed) {
        ++stats.not_listed;
        ++passed_over;
        continue;
      }
      bytes += record->shared.l + record->indiv.l;
      if (batch.size == batch.on_x.size()) batch.on_x.emplace_back();
      batch.chromosomes[batch.size] = last_chromosome_;
      batch.on_x[batch.size] = ploidy == Ploidy::kMalesHaploid;
      ++batch.size;
    }
    // A batch may be empty and still return true. If the last ten records of a file are all
    // filtered out, this call returns true with size 0 and their counts in stats, and the next
    // call finds the end and returns false.
    return batch.size > 0 || passed_over > 0;
  }

  void process(size_t index, VariantSink &sink, BatchStats &stats) override {
    if (text_) return process_text(index, sink, stats);
    const Batch &batch = batches_[index];
    Variant variant;
    std::string position;
    for (size_t r = 0; r < batch.size; ++r) {
      bcf1_t *record = batch.records[r];
      position.clear();
      append_int(position, static_cast<int64_t>(record->pos) + 1);
      // Chromosome and position are set before decoding, since where() builds the error messages
      // from them.
      variant.chromosome = batch.chromosomes[r];
      variant.position = position;
      if (bcf_unpack(record, BCF_UN_STR | BCF_UN_FMT) != 0) throw ScanError(where(variant) + ": cannot decode the record");
      const bcf_fmt_t *gt = nullptr;
      for (int f = 0; f < record->n_fmt; ++f)
        if (record->d.fmt[f].id == gt_id_) gt = &record->d.fmt[f];
      if (gt == nullptr) throw ScanError(where(variant) + ": the record has no GT field");
      VerdictTally tally;
      variant.males_left_out = batch.on_x[r];
      const std::vector<Group> &groups = variant.males_left_out ? x_groups_ : samples_.groups;
      // The pair tables apply only to two one-byte values per sample. A record without an ALT
      // allele uses the one-allele table, in which allele index 1 lies outside the record and
      // makes the call missing.
      if (gt->type == BCF_BT_INT8 && gt->n == 2 && gt->size == 2 && record->n_allele <= 2) {
        (record->n_allele == 2 ? biallelic_ : monoallelic_).tally(*gt, groups, tally);
      } else switch (gt->type) {
        // Reached when the calls are not byte pairs, for example one value per sample in an
        // all-haploid record or three where some call has three alleles. Each width has its own
        // vector end value.
        case BCF_BT_INT8: tally_record_calls<int8_t>(*gt, groups, record->n_allele, bcf_int8_vector_end, tally); break;
        case BCF_BT_INT16: tally_record_calls<int16_t>(*gt, groups, record->n_allele, bcf_int16_vector_end, tally); break;
        case BCF_BT_INT32: tally_record_calls<int32_t>(*gt, groups, record->n_allele, bcf_int32_vector_end, tally); break;
        default: throw ScanError(where(variant) + ": GT is not stored as integers");
      }
      // fold writes the genotype counts into the variant and returns the number of non-diploid
      // calls, which go to the statistics.
      stats.non_diploid_calls += tally.fold(variant.genotypes);
      variant.id = record->d.id;
      // A1 is the ALT allele and A2 the REF allele; a record without ALT gets "." as A1.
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
    // Owned by the batch and freed in release. There may be more of them than size, kept for
    // reuse, so only the first size entries belong to the current fill.
    std::vector<bcf1_t *> records;
    std::vector<std::string> chromosomes;
    std::vector<std::string> lines;
    std::vector<char> on_x;  // counted without the males
    size_t size = 0;
  };

  // An indexed file is read from the region only; otherwise every record is
  // read and the selection filters them.
  void open_region(const std::string &path, htsExactFormat format) {
    int sequences = 0;
    const char **names = bcf_hdr_seqnames(header_, &sequences);
    std::string contig;
    for (int i = 0; i < sequences; ++i)
      if (canonical_chromosome(names[i]) == selection_.region_chromosome()) contig = names[i];
    // Only the array is freed; the names in it belong to the header.
    free(names);
    // htslib takes a range from 0 with an open end, so 1000-2000 becomes 999 to 2000. The query
    // returns records that overlap the range, such as a deletion starting before it, which is why
    // fill still checks each record's position.
    const hts_pos_t from = selection_.region_from() - 1, to = selection_.region_to();
    if (format == bcf) {
      index_ = bcf_index_load(path.c_str());
      // Without an index, indexed_ stays false and the file is read from its start, with the
      // selection dropping what lies outside the region.
      if (index_ == nullptr) return;
      const int id = contig.empty() ? -1 : bcf_hdr_name2id(header_, contig.c_str());
      // A contig without an id gets no iterator; region_empty_ then ends reading at the first
      // call, before the null iterator could be used.
      region_empty_ = id < 0;
      if (!region_empty_) iterator_ = bcf_itr_queryi(index_, id, from, to);
    } else {
      tabix_ = tbx_index_load(path.c_str());
      if (tabix_ == nullptr) return;
      const int id = contig.empty() ? -1 : tbx_name2id(tabix_, contig.c_str());
      region_empty_ = id < 0;
      if (!region_empty_) iterator_ = tbx_itr_queryi(tabix_, id, from, to);
    }
    if (!region_empty_ && iterator_ == nullptr) throw ScanError(path + ": cannot query its index");
    indexed_ = true;
  }

  // htslib refuses a header that names a sample twice without saying so;
  // a text VCF's #CHROM line is read again to find the name.
  static std::string sample_given_twice(const std::string &path) {
    // Opens the file afresh because the caller's handle has already read past the header. An empty
    // result means that no repeated name was found, and the caller then gives its general message.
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
          // The first nine columns, #CHROM to FORMAT, are fixed, so sample names start at column 9
          // counted from 0.
          if (column >= 9 && !seen.emplace(name, column).second) twice = name;
          // After the last name tab equals the text's size, so start moves one past it and the
          // loop ends; a trailing tab still yields one empty last name.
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
      } else {
        status = hts_getline(file_, KS_SEP_LINE, &line_);
      }
      // -1 is the ordinary end of the data; lower values are read errors and must not pass for it,
      // or a damaged file would look like a shorter one.
      if (status == -1) return false;
      if (status < 0) throw ScanError(name_ + ": cannot read " + after_last());
      // The CR goes before the test for emptiness, so that a blank line in a CRLF file is skipped
      // too.
      if (line_.l > 0 && line_.s[line_.l - 1] == '\r') line_.s[--line_.l] = '\0';
      if (line_.l > 0) return true;
    }
  }

  // The text counterpart of fill, with the same order of filters and the same meaning of the
  // result. Only the line's first columns are parsed here; the genotypes wait for process_text.
  bool fill_text(size_t index, BatchStats &stats) {
    Batch &batch = batches_[index];
    batch.size = 0;
    size_t bytes = 0;
    int64_t passed_over = 0;
    VcfLineStart start;
    while (batch.size < kMaxBatchRecords && bytes < kBatchBytes && next_line()) {
      const char *why = read_line_start(std::string_view(line_.s, line_.l), start);
      // Thrown before the last position is updated, so the message names the record ahead of the
      // unreadable one.
      if (why != nullptr) throw ScanError(name_ + ": cannot read " + after_last() + ": " + why);
      last_chromosome_.assign(start.chromosome.data(), start.chromosome.size());
      last_position_ = start.position;
      const bool listed = !lists_.any() || lists_.tested(start.id);
      if (!selection_.selected(last_chromosome_, start.position)) {
        ++stats.not_selected;
        ++passed_over;
        continue;
      }
      const Ploidy ploidy = ploidy_of_(last_chromosome_);
      if (ploidy == Ploidy::kHaploid) {
        ++stats.haploid_skipped;
        ++passed_over;
        continue;
      }
      if (start.multiallelic) {
        ++stats.multiallelic;
        ++passed_over;
        continue;
      }
      if (!listed) {
        ++stats.not_listed;
        ++passed_over;
        continue;
      }
      // The three vectors grow together, so one size test serves them all.
      if (batch.size == batch.lines.size()) {
        batch.lines.emplace_back();
        batch.chromosomes.emplace_back();
        batch.on_x.emplace_back();
      }
      // The line is copied because the next read overwrites line_; assign reuses the storage of an
      // earlier batch.
      batch.lines[batch.size].assign(line_.s, line_.l);
      batch.chromosomes[batch.size] = last_chromosome_;
      batch.on_x[batch.size] = ploidy == Ploidy::kMalesHaploid;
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
      variant.males_left_out = batch.on_x[r];
      VerdictTally tally;
      // Fills in the rest of the variant and returns the reason for a failure, or an empty string
      // on success. The chromosome is set beforehand because where() needs it.
      const std::string why =
          tally_text_record(batch.lines[r], variant.males_left_out ? x_groups_ : samples_.groups, variant, tally);
      if (!why.empty()) throw ScanError(where(variant) + ": " + why);
      stats.non_diploid_calls += tally.fold(variant.genotypes);
      sink.take(variant);
    }
  }

  // A record that cannot be read has no position to report, so messages point to the last one that
  // was read, as in "the record after 7:1500".
  std::string after_last() const {
    return last_chromosome_.empty() ? "the first record"
                                    : "the record after " + last_chromosome_ + ":" + std::to_string(last_position_);
  }

  bool next_record(bcf1_t *record) {
    int status;
    if (indexed_) {
      if (region_empty_) return false;
      if (tabix_ != nullptr) {
        status = tbx_itr_next(file_, tabix_, iterator_, &line_);
        if (status >= 0) status = parse_vcf_line(&line_, header_, record);
      } else {
        status = bcf_itr_next(file_, iterator_, record);
      }
    } else {
      status = bcf_read(file_, header_, record);
    }
    if (status == -1) return false;
    // A record can be read and still be unusable: errcode reports problems found in its content,
    // and a negative rid names no contig for fill to look up. A VCF position of 0 is stored as -1
    // and is refused as well.
    if (status < 0 || record->errcode != 0 || record->pos < 0 || record->rid < 0) throw ScanError(name_ + ": cannot read " + after_last());
    return true;
  }

  static int parse_vcf_line(kstring_t *line, const bcf_hdr_t *header, bcf1_t *record) {
    const int status = vcf_parse(line, header, record);
    return status < 0 ? -2 : status;
  }

  std::string name_;
  // A copy, because selected() changes its remembered verdict; only the reader's fill calls use
  // it.
  Selection selection_;
  VariantLists lists_;
  PloidyOf ploidy_of_;
  Samples samples_;
  std::vector<Group> x_groups_;  // without the males
  // Built once per file and constant afterwards, so all workers can share them.
  const PairVerdicts biallelic_{2}, monoallelic_{1};
  htsFile *file_ = nullptr;
  bcf_hdr_t *header_ = nullptr;
  hts_idx_t *index_ = nullptr;
  tbx_t *tabix_ = nullptr;
  hts_itr_t *iterator_ = nullptr;
  bool indexed_ = false, region_empty_ = false;
  bool text_ = false;
  int64_t expected_records_ = -1;
  // Line buffer that htslib allocates and enlarges with malloc, hence the plain free in release.
  kstring_t line_ = {0, 0, nullptr};
  int gt_id_ = -1;
  // The last record read, kept or not, for after_last. It belongs to the reader, so workers take
  // chromosome names from their batch.
  std::string last_chromosome_;
  int64_t last_position_ = 0;
  std::vector<Batch> batches_;
};

}  // namespace

bool vcf_supported() { return true; }

// The constructor does all the opening, so a bad file, header or sample set throws here and not at
// the first fill.
std::unique_ptr<GenotypeInput> open_vcf(const std::string &path, const SampleOptions &sample_options,
                                        const Selection &selection, const VariantLists &lists, unsigned threads) {
  return std::unique_ptr<GenotypeInput>(new VcfFile(path, sample_options, selection, lists, threads));
}

}  // namespace tesmora_scan

#endif
