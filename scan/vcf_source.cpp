#include "vcf_source.h"

#if !defined(TESMORA_HAVE_HTSLIB)

namespace tesmora_scan {

bool vcf_supported() { return false; }

std::unique_ptr<VcfInput> open_vcf(const std::string &, const std::string &, const std::string &, const Selection &,
                                   unsigned) {
  return nullptr;
}

}  // namespace tesmora_scan

#else

#include <htslib/hts.h>
#include <htslib/hts_log.h>
#include <htslib/kstring.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unordered_map>
#include <vector>

namespace tesmora_scan {

namespace {

constexpr size_t kBatchBytes = 1 << 20;
constexpr size_t kMaxBatchRecords = 1024;

struct CallTally {
  int32_t counts[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};  // [group][A1 copies: 2, 1, 0]
  int32_t unusable = 0;
  int64_t non_diploid = 0;
};

// One sample's genotype: its values up to the vector end.  A missing allele
// or an allele index outside the record makes the call missing; a complete
// call of other than two alleles is counted as non-diploid.  Phasing is
// ignored.
template <typename Value>
void tally_calls(const bcf_fmt_t &gt, const std::vector<Group> &groups, int alleles, Value vector_end,
                 CallTally &tally) {
  const size_t samples = groups.size();
  for (size_t s = 0; s < samples; ++s) {
    const Group group = groups[s];
    if (group == kNoPhenotype) continue;
    const Value *values = reinterpret_cast<const Value *>(gt.p + s * static_cast<size_t>(gt.size));
    int ploidy = 0, alt_copies = 0;
    bool missing = false;
    for (int j = 0; j < gt.n && values[j] != vector_end; ++j) {
      ++ploidy;
      const int allele = (static_cast<int>(values[j]) >> 1) - 1;
      if (allele < 0 || allele >= alleles) missing = true;
      else if (allele != 0) ++alt_copies;
    }
    if (ploidy == 0 || missing) {
      ++tally.unusable;
    } else if (ploidy != 2) {
      ++tally.unusable;
      ++tally.non_diploid;
    } else {
      ++tally.counts[group][2 - alt_copies];
    }
  }
}

// Diploid calls stored as two bytes, as BCF and htslib store them for
// biallelic records: the verdict on each of the 65,536 byte pairs, computed
// once with tally_calls itself: 0, 1, 2 for two, one or no copies of A1, 3
// for a missing call, 4 for a non-diploid one.
class PairVerdicts {
 public:
  explicit PairVerdicts(int alleles) : verdicts_(65536) {
    const std::vector<Group> one_case(1, kCase);
    for (unsigned pair = 0; pair < 65536; ++pair) {
      int8_t values[2] = {static_cast<int8_t>(pair & 0xff), static_cast<int8_t>(pair >> 8)};
      bcf_fmt_t gt = {};
      gt.p = reinterpret_cast<uint8_t *>(values);
      gt.n = 2;
      gt.size = 2;
      CallTally tally;
      tally_calls<int8_t>(gt, one_case, alleles, bcf_int8_vector_end, tally);
      uint8_t verdict = tally.non_diploid ? 4 : tally.unusable ? 3 : 0;
      for (uint8_t k = 0; k < 3; ++k)
        if (tally.counts[kCase][k]) verdict = k;
      verdicts_[pair] = verdict;
    }
  }

  void tally(const bcf_fmt_t &gt, const std::vector<Group> &groups, CallTally &tally) const {
    int32_t counts[3][5] = {};  // [group][verdict]; row 0 takes the people left out
    const uint8_t *calls = gt.p;
    const size_t samples = groups.size();
    for (size_t s = 0; s < samples; ++s) {
      const unsigned pair = static_cast<unsigned>(calls[2 * s]) | static_cast<unsigned>(calls[2 * s + 1]) << 8;
      ++counts[groups[s]][verdicts_[pair]];
    }
    for (Group g : {kCase, kControl}) {
      for (int k = 0; k < 3; ++k) tally.counts[g][k] += counts[g][k];
      tally.unusable += counts[g][3] + counts[g][4];
      tally.non_diploid += counts[g][4];
    }
  }

 private:
  std::vector<uint8_t> verdicts_;
};

class VcfFile : public VcfInput, public VariantSource {
 public:
  VcfFile(const std::string &path, const std::string &pheno_path, const std::string &phenotype_name,
          const Selection &selection, unsigned threads)
      : name_(path), selection_(selection) {
    try {
      open(path, pheno_path, phenotype_name, threads);
    } catch (...) {
      release();
      throw;
    }
  }

  ~VcfFile() override { release(); }

  VariantSource &source() override { return *this; }
  int64_t expected_variants() const override { return expected_records_; }
  const Samples &samples() const override { return samples_; }

  void allocate_batches(size_t count) override { batches_.resize(count); }

 private:
  void open(const std::string &path, const std::string &pheno_path, const std::string &phenotype_name,
            unsigned threads) {
    if (path != "-") check_readable_file(path);
    if (pheno_path != "-") check_readable_file(pheno_path);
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
      samples_.keys.push_back(name);
    }
    if (sample_count == 0) throw ScanError(path + ": no samples, so no genotypes");
    samples_.groups.assign(samples_.keys.size(), kNoPhenotype);
    {
      auto pheno = open_phenotype_file(pheno_path);
      apply_phenotype_file(samples_, *pheno, pheno_path == "-" ? "standard input" : pheno_path, true,
                           phenotype_name);
    }
    samples_.check_testable();

    gt_id_ = bcf_hdr_id2int(header_, BCF_DT_ID, "GT");
    if (gt_id_ < 0 || !bcf_hdr_idinfo_exists(header_, BCF_HL_FMT, gt_id_))
      throw ScanError(path + ": the header defines no GT field (##FORMAT=<ID=GT,...>); "
                      "the scan needs genotype calls");
    text_ = format == vcf;
    // Decompression threads help the text reader; for BCF they cost more
    // than they give (measured).
    if (threads > 1 && hts_get_format(file_)->compression == bgzf)
      hts_set_threads(file_, static_cast<int>(std::min(threads, text_ ? 4u : getenv("DT") ? atoi(getenv("DT")) : 4u)));
    if (selection_.regions().size() == 1) open_region(path, format);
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
    if (text_) return fill_text(index, stats);
    Batch &batch = batches_[index];
    batch.size = 0;
    size_t bytes = 0;
    int64_t passed_over = 0;
    while (batch.size < kMaxBatchRecords && bytes < kBatchBytes) {
      if (batch.size == batch.records.size()) batch.records.push_back(bcf_init());
      bcf1_t *record = batch.records[batch.size];
      if (!next_record(record)) break;
      const char *chromosome = bcf_hdr_id2name(header_, record->rid);
      last_chromosome_ = chromosome;
      last_position_ = record->pos + 1;
      if (batch.size == batch.chromosomes.size()) batch.chromosomes.emplace_back();
      if (!selection_.selected(last_chromosome_, last_position_)) {
        ++stats.not_selected;
        ++passed_over;
        continue;
      }
      if (record->n_allele > 2) {
        ++stats.multiallelic;
        ++passed_over;
        continue;
      }
      bytes += record->shared.l + record->indiv.l;
      batch.chromosomes[batch.size] = last_chromosome_;
      ++batch.size;
    }
    return batch.size > 0 || passed_over > 0;
  }

  void process(size_t index, TestFunction test, std::string &rows, BatchStats &stats) override {
    if (text_) return process_text(index, test, rows, stats);
    const Batch &batch = batches_[index];
    for (size_t r = 0; r < batch.size; ++r) {
      bcf1_t *record = batch.records[r];
      const std::string &chromosome = batch.chromosomes[r];
      const std::string where = chromosome + ":" +
                                std::to_string(static_cast<long long>(record->pos) + 1);
      if (bcf_unpack(record, BCF_UN_STR | BCF_UN_FMT) != 0)
        throw ScanError(name_ + ": " + where + ": cannot decode the record");
      const bcf_fmt_t *gt = nullptr;
      for (int f = 0; f < record->n_fmt; ++f)
        if (record->d.fmt[f].id == gt_id_) gt = &record->d.fmt[f];
      if (gt == nullptr) throw ScanError(name_ + ": " + where + ": the record has no GT field");
      CallTally tally;
      if (gt->type == BCF_BT_INT8 && gt->n == 2 && gt->size == 2 && record->n_allele <= 2) {
        (record->n_allele == 2 ? biallelic_ : monoallelic_).tally(*gt, samples_.groups, tally);
      } else switch (gt->type) {
        case BCF_BT_INT8: tally_calls<int8_t>(*gt, samples_.groups, record->n_allele, bcf_int8_vector_end, tally); break;
        case BCF_BT_INT16: tally_calls<int16_t>(*gt, samples_.groups, record->n_allele, bcf_int16_vector_end, tally); break;
        case BCF_BT_INT32: tally_calls<int32_t>(*gt, samples_.groups, record->n_allele, bcf_int32_vector_end, tally); break;
        default: throw ScanError(name_ + ": " + where + ": GT is not stored as integers");
      }
      stats.non_diploid_calls += tally.non_diploid;
      const int32_t c[6] = {tally.counts[kCase][0],    tally.counts[kCase][1],    tally.counts[kCase][2],
                            tally.counts[kControl][0], tally.counts[kControl][1], tally.counts[kControl][2]};
      rows += chromosome;
      rows += '\t';
      append_int(rows, static_cast<int64_t>(record->pos) + 1);
      rows += '\t';
      rows += record->d.id;
      rows += '\t';
      rows += record->n_allele > 1 ? record->d.allele[1] : ".";
      rows += '\t';
      rows += record->d.allele[0];
      append_counts_and_p(rows, c, tally.unusable, test);
      ++stats.tested;
    }
  }

 private:
  // Workers read only the records and these names: the reader may add to
  // the header (a contig it does not declare) while they work.  Text VCF
  // lines are kept as text; workers parse their genotypes.
  struct Batch {
    std::vector<bcf1_t *> records;
    std::vector<std::string> chromosomes;
    std::vector<std::string> lines;
    size_t size = 0;
  };

  // An indexed file is read from the region only; otherwise every record is
  // read and the selection filters them.
  void open_region(const std::string &path, htsExactFormat format) {
    int sequences = 0;
    const char **names = bcf_hdr_seqnames(header_, &sequences);
    std::string contig;
    for (int i = 0; i < sequences; ++i)
      if (canonical_chromosome(names[i]) == selection_.regions()[0].chromosome) contig = names[i];
    free(names);
    const Region &region = selection_.regions()[0];
    const hts_pos_t from = region.from - 1, to = region.to == kRegionEnd ? HTS_POS_MAX : region.to;
    if (format == bcf) {
      index_ = bcf_index_load(path.c_str());
      if (index_ == nullptr) return;
      const int id = contig.empty() ? -1 : bcf_hdr_name2id(header_, contig.c_str());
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
    htsFile *file = hts_open(path.c_str(), "r");
    if (file == nullptr) return "";
    std::string twice;
    kstring_t line = {0, 0, nullptr};
    if (hts_get_format(file)->format == vcf) {
      while (hts_getline(file, 2, &line) >= 0) {  // 2: lines end at a newline (KS_SEP_LINE)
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
      } else {
        status = hts_getline(file_, 2, &line_);  // 2: lines end at a newline (KS_SEP_LINE)
      }
      if (status == -1) return false;
      if (status < 0) throw ScanError(name_ + ": cannot read " + after_last());
      if (line_.l > 0 && line_.s[line_.l - 1] == '\r') line_.s[--line_.l] = '\0';
      if (line_.l > 0) return true;
    }
  }

  bool fill_text(size_t index, BatchStats &stats) {
    Batch &batch = batches_[index];
    batch.size = 0;
    size_t bytes = 0;
    int64_t passed_over = 0;
    while (batch.size < kMaxBatchRecords && bytes < kBatchBytes && next_line()) {
      // CHROM POS ID REF ALT QUAL FILTER INFO FORMAT, then the samples.
      const char *columns[6];
      const char *p = line_.s, *const end = line_.s + line_.l;
      int found = 0;
      for (; found < 6 && p <= end; ++found) {
        columns[found] = p;
        const char *tab = static_cast<const char *>(std::memchr(p, '\t', static_cast<size_t>(end - p)));
        p = tab == nullptr ? end + 1 : tab + 1;
      }
      if (found < 6) throw ScanError(name_ + ": cannot read " + after_last() + ": too few columns");
      const std::string chromosome(columns[0], columns[1] - 1);
      char *position_end = nullptr;
      const long long position = std::strtoll(columns[1], &position_end, 10);
      if (position_end != columns[2] - 1 || position < 1 || chromosome.empty())
        throw ScanError(name_ + ": cannot read " + after_last() + ": no valid CHROM and POS");
      last_chromosome_ = chromosome;
      last_position_ = position;
      if (!selection_.selected(chromosome, position)) {
        ++stats.not_selected;
        ++passed_over;
        continue;
      }
      if (std::memchr(columns[4], ',', static_cast<size_t>(columns[5] - 1 - columns[4])) != nullptr) {
        ++stats.multiallelic;
        ++passed_over;
        continue;
      }
      if (batch.size == batch.lines.size()) {
        batch.lines.emplace_back();
        batch.chromosomes.emplace_back();
      }
      batch.lines[batch.size].assign(line_.s, line_.l);
      batch.chromosomes[batch.size] = chromosome;
      bytes += line_.l;
      ++batch.size;
    }
    return batch.size > 0 || passed_over > 0;
  }

  // '0' -> 0, '1' -> 1, '.' -> 2, anything else 3 (not for the table).
  static constexpr int8_t kAlleleCode[256] = {
      3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
      3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 3, 0, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
      3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
      3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
      3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
      3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
      3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
      3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
  // [alleles - 1][first][second]: the verdict of text_call_verdict on
  // "first/second" with those codes.
  static constexpr uint8_t kTwoCharacterVerdict[2][3][3] = {
      {{2, 3, 3}, {3, 3, 3}, {3, 3, 3}},  // ALT '.': allele 1 does not exist
      {{2, 1, 3}, {1, 0, 3}, {3, 3, 3}},
  };

  // One sample's GT text (up to ':', a tab or the end): alleles separated by
  // '/' or '|', each a number or '.'.  The verdict follows tally_calls.
  static int text_call_verdict(const char *p, const char *end, int alleles) {
    int ploidy = 0, alt_copies = 0;
    bool missing = false;
    while (p < end) {
      ++ploidy;
      if (*p == '.') {
        missing = true;
        ++p;
      } else if (*p >= '0' && *p <= '9') {
        long allele = 0;
        while (p < end && *p >= '0' && *p <= '9' && allele < 1000000) allele = allele * 10 + (*p++ - '0');
        if (allele >= alleles) missing = true;
        else if (allele != 0) ++alt_copies;
      } else {
        return 3;  // not a genotype: unusable
      }
      if (p < end && (*p == '/' || *p == '|')) ++p;
      else if (p < end) return 3;
    }
    if (ploidy == 0 || missing) return 3;
    if (ploidy != 2) return 4;
    return 2 - alt_copies;
  }

  void process_text(size_t index, TestFunction test, std::string &rows, BatchStats &stats) {
    const Batch &batch = batches_[index];
    const std::vector<Group> &groups = samples_.groups;
    for (size_t r = 0; r < batch.size; ++r) {
      const std::string &line = batch.lines[r];
      const char *p = line.data(), *const end = p + line.size();
      const char *columns[10];
      int found = 0;
      for (; found < 10 && p <= end; ++found) {
        columns[found] = p;
        const char *tab = static_cast<const char *>(std::memchr(p, '\t', static_cast<size_t>(end - p)));
        p = tab == nullptr ? end + 1 : tab + 1;
      }
      const std::string where = batch.chromosomes[r] + ":" + std::string(columns[1], columns[2] - 1);
      if (found < 10) throw ScanError(name_ + ": " + where + ": the record has no GT field");
      // Which ':'-separated FORMAT field is GT.
      int gt_field = -1;
      {
        const char *f = columns[8], *const format_end = columns[9] - 1;
        for (int field = 0; f <= format_end; ++field) {
          const char *colon = static_cast<const char *>(std::memchr(f, ':', static_cast<size_t>(format_end - f)));
          const char *field_end = colon == nullptr ? format_end : colon;
          if (field_end - f == 2 && f[0] == 'G' && f[1] == 'T') {
            gt_field = field;
            break;
          }
          f = field_end + 1;
        }
      }
      if (gt_field < 0) throw ScanError(name_ + ": " + where + ": the record has no GT field");
      const std::string alt(columns[4], columns[5] - 1);
      const int alleles = alt == "." ? 1 : 2;
      int32_t counts[3][5] = {};  // [group][verdict], as PairVerdicts
      // One pass over the sample columns: up to GT, over it, on to the tab.
      const char *sample = columns[9];
      size_t s = 0;
      for (;;) {
        // Most calls are three characters, a single-digit allele on each
        // side of '/' or '|', with GT first (as VCF requires): judged by
        // table, with the general parse for everything else.
        if (gt_field == 0 && end - sample >= 3 && (sample[1] == '/' || sample[1] == '|') &&
            (end - sample == 3 || sample[3] == '\t')) {
          const int first = kAlleleCode[static_cast<unsigned char>(sample[0])];
          const int second = kAlleleCode[static_cast<unsigned char>(sample[2])];
          if (first < 3 && second < 3) {
            if (s < groups.size()) ++counts[groups[s]][kTwoCharacterVerdict[alleles - 1][first][second]];
            ++s;
            if (end - sample == 3) break;
            sample += 4;
            continue;
          }
        }
        const char *gt = sample;
        bool have_gt = true;
        for (int field = 0; field < gt_field; ++field) {
          while (gt < end && *gt != ':' && *gt != '\t') ++gt;
          if (gt == end || *gt == '\t') {
            have_gt = false;
            break;
          }
          ++gt;
        }
        const char *gt_end = gt;
        if (have_gt)
          while (gt_end < end && *gt_end != ':' && *gt_end != '\t') ++gt_end;
        if (s < groups.size() && groups[s] != kNoPhenotype)
          ++counts[groups[s]][have_gt ? text_call_verdict(gt, gt_end, alleles) : 3];
        ++s;
        const char *next = gt_end;
        while (next < end && *next != '\t') ++next;
        if (next == end) break;
        sample = next + 1;
      }
      if (s != groups.size())
        throw ScanError(name_ + ": " + where + ": " + std::to_string(s) + " sample columns, but the header names " +
                        std::to_string(groups.size()));
      CallTally tally;
      for (Group g : {kCase, kControl}) {
        for (int k = 0; k < 3; ++k) tally.counts[g][k] = counts[g][k];
        tally.unusable += counts[g][3] + counts[g][4];
        tally.non_diploid += counts[g][4];
      }
      stats.non_diploid_calls += tally.non_diploid;
      const int32_t c[6] = {tally.counts[kCase][0],    tally.counts[kCase][1],    tally.counts[kCase][2],
                            tally.counts[kControl][0], tally.counts[kControl][1], tally.counts[kControl][2]};
      rows += batch.chromosomes[r];
      for (int column = 1; column <= 4; ++column) {
        // POS ID ALT REF
        const int pick = column == 3 ? 4 : column == 4 ? 3 : column;
        rows += '\t';
        rows.append(columns[pick], columns[pick + 1] - 1);
      }
      append_counts_and_p(rows, c, tally.unusable, test);
      ++stats.tested;
    }
  }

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
    if (status < 0 || record->errcode != 0 || record->pos < 0 || record->rid < 0) throw ScanError(name_ + ": cannot read " + after_last());
    return true;
  }

  static int parse_vcf_line(kstring_t *line, const bcf_hdr_t *header, bcf1_t *record) {
    const int status = vcf_parse(line, header, record);
    return status < 0 ? -2 : status;
  }

  std::string name_;
  Selection selection_;
  Samples samples_;
  const PairVerdicts biallelic_{2}, monoallelic_{1};
  htsFile *file_ = nullptr;
  bcf_hdr_t *header_ = nullptr;
  hts_idx_t *index_ = nullptr;
  tbx_t *tabix_ = nullptr;
  hts_itr_t *iterator_ = nullptr;
  bool indexed_ = false, region_empty_ = false;
  bool text_ = false;
  int64_t expected_records_ = -1;
  kstring_t line_ = {0, 0, nullptr};
  int gt_id_ = -1;
  std::string last_chromosome_;
  int64_t last_position_ = 0;
  std::vector<Batch> batches_;
};

}  // namespace

bool vcf_supported() { return true; }

std::unique_ptr<VcfInput> open_vcf(const std::string &path, const std::string &pheno_path,
                                   const std::string &phenotype_name, const Selection &selection,
                                   unsigned threads) {
  return std::unique_ptr<VcfInput>(new VcfFile(path, pheno_path, phenotype_name, selection, threads));
}

}  // namespace tesmora_scan

#endif
