/*
 * Maps a BGEN file, settles its samples and groups, then serves as both the genotype input and its
 * own variant source. One reader calls fill, which parses variant blocks in file order, or at the
 * index's offsets, and keeps in a batch those that pass the filters; process then decompresses and
 * tallies a batch on a worker. Batches hold views and offsets into the mapping, not copies, so the
 * mapping must outlive them. The reader's position is changed without a lock, while workers share
 * read-only state and lease scratch buffers from a pool.
 */
#include "input/bgen_source.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libdeflate.h>
#include <sqlite3.h>
#include <zstd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "common/threads.h"
#include "input/bgen_blocks.h"
#include "input/bgen_index.h"
#include "input/call_verdict.h"
#include "input/record_filters.h"
#include "input/variant_source.h"
#include "people/sample_file.h"
#include "people/sex_chromosomes.h"

namespace tesmora_scan {

namespace {

// Variants a batch holds at most, whatever their size: enough to amortise
// the hand-over for small sample counts.
constexpr size_t kMaxBatchVariants = 4096;

// A read-only mapping of the whole file.
class MappedFile {
 public:
  // An empty file cannot be mapped, so it leaves data_ null and size_ 0 for the header parser to
  // refuse. The descriptor is closed on each path, since a mapping stays valid without it; errno
  // is saved first because close may change it.
  explicit MappedFile(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) throw ScanError(path + ": cannot open: " + std::strerror(errno));
    struct stat info;
    if (fstat(fd, &info) != 0) {
      const int error = errno;
      close(fd);
      throw ScanError(path + ": cannot read: " + std::strerror(error));
    }
    size_ = static_cast<size_t>(info.st_size);
    if (size_ > 0) {
      void *mapped = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (mapped == MAP_FAILED) {
        const int error = errno;
        close(fd);
        throw ScanError(path + ": cannot map into memory: " + std::strerror(error));
      }
      data_ = static_cast<const uint8_t *>(mapped);
      madvise(mapped, size_, MADV_SEQUENTIAL);
    }
    close(fd);
  }
  ~MappedFile() {
    if (data_ != nullptr) munmap(const_cast<uint8_t *>(data_), size_);
  }
  MappedFile(const MappedFile &) = delete;
  MappedFile &operator=(const MappedFile &) = delete;
  const uint8_t *data() const { return data_; }
  size_t size() const { return size_; }

  // Lets the system drop the pages well before `offset`, which the reader
  // has passed, so that a file larger than memory does not fill the
  // process's resident set.  A worker still on a batch there reads its
  // pages again from the file: dropped pages of a read-only mapping stay
  // readable.  64 MB behind the reader covers the batches in flight (2 x
  // threads + 2 of them, each at most about 1 MB of the file) up to a few
  // dozen threads.
  void release_before(uint64_t offset) {
    // Releases go in steps of at least 16 MB to keep the system calls few. Nothing happens until
    // the offset reaches 80 MB, when the first 16 MB are dropped; the next release waits for 96
    // MB. The end is rounded down to a page because the next madvise starts there and needs an
    // aligned address.
    constexpr uint64_t kKeepBehind = uint64_t{64} << 20, kStep = uint64_t{16} << 20;
    if (offset < released_ + kKeepBehind + kStep) return;
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const uint64_t end = (offset - kKeepBehind) / page * page;
    madvise(const_cast<uint8_t *>(data_) + released_, end - released_, MADV_DONTNEED);
    released_ = end;
  }

 private:
  const uint8_t *data_ = nullptr;
  size_t size_ = 0;
  uint64_t released_ = 0;
};

// "01" -> "1": plink2 writes and reads numbered chromosomes without their
// leading zeros (BGEN v1.1 files often have two digits).
std::string_view chromosome_as_written(std::string_view name) {
  // Only names made wholly of digits are shortened, so "0X" and "10" stay as they are. The result
  // is a view into the same bytes as the argument.
  if (name.size() < 2 || name[0] != '0' || name.find_first_not_of("0123456789") != std::string_view::npos)
    return name;
  const size_t first = name.find_first_not_of('0');
  // A name of zeros alone keeps its last digit, so "00" becomes "0" and not an empty name.
  return first == std::string_view::npos ? name.substr(name.size() - 1) : name.substr(first);
}

class BgenFile : public GenotypeInput, public VariantSource {
 public:
  // Members are initialised in the order they are declared, and this list depends on it: the path
  // is checked before it is mapped, the header is parsed from the mapping, and the decoder is
  // built from the header. With REF first, allele 2 is the counted A1; with REF last or unknown,
  // allele 1 is.
  BgenFile(const BgenOptions &bgen, const SampleOptions &sample_options, const SelectionFilter &selection,
           const VariantLists &lists)
      : name_(bgen.path), selection_(selection), lists_(lists), file_((check_regular_file(bgen.path), bgen.path)),
        header_(parse_bgen_header(file_.data(), file_.size(), name_)),
        decoder_(header_, HardCallRule(bgen.hard_call_threshold), bgen.ref != BgenRefAllele::kFirst),
        first_is_a1_(bgen.ref != BgenRefAllele::kFirst) {
    read_samples(bgen, sample_options);
    if (selection_.any()) open_index();
    // The number of variants is known from the header only when nothing is selected; a selection
    // without an index gives -1, for unknown. With an index, open_index has already set the count
    // of offsets.
    if (!indexed_) expected_ = selection_.any() ? -1 : static_cast<int64_t>(header_.variants);
    next_offset_ = header_.first_variant;
  }

  InputKind kind() const override { return InputKind::kGenotypes; }
  VariantSource &variants() override { return *this; }
  const Samples *samples() const override { return &samples_; }
  int64_t expected_variants() const override { return expected_; }
  std::string where(const Variant &variant) const override { return file_and_place(name_, variant); }

  void allocate_batches(size_t count) override { batches_.resize(count); }
  void limit_batch_variants(size_t variants) override {
    // The limit can only lower the batch size, and never below 1, since a batch that can hold
    // nothing would make fill report the end at once.
    batch_variants_ = std::max<size_t>(1, std::min(batch_variants_, variants));
  }

  bool fill(size_t index, BatchStats &stats) override {
    Batch &batch = batches_[index];
    // Batches are reused, and clearing them keeps their storage. The two vectors stay parallel:
    // entry k of on_x belongs to variant k.
    batch.variants.clear();
    batch.on_x.clear();
    if (indexed_) stats.index_skipped = 1;
    uint64_t bytes = 0;
    int64_t passed_over = 0;
    BgenVariant variant;
    std::string chromosome;
    // The byte limit is tested before a variant is read, so a batch may pass it by its last
    // variant, and a single variant larger than the limit still gets through.
    while (batch.variants.size() < batch_variants_ && bytes < kBatchBytes && next_variant(variant)) {
      if (variant.alleles < 2)
        throw ScanError(where_of(variant) + ": " + std::to_string(variant.alleles) +
                        " allele(s); a variant has at least 2");
      // The leading zeros go before the name is used for selection, ploidy and output, so that
      // "01" and "1" are treated alike.
      variant.chromosome = chromosome_as_written(variant.chromosome);
      chromosome.assign(variant.chromosome.data(), variant.chromosome.size());
      const bool listed = lists_.tested(variant.rsid);
      const bool selected = selection_.selected(chromosome, variant.position);
      // Ploidy is looked up for selected variants alone; the diploid placeholder for the others
      // keeps them from being passed over as haploid too.
      const Ploidy ploidy = selected ? ploidy_of_(chromosome, variant.position, samples_.split_par) : Ploidy::kDiploid;
      if (stats.count_if_passed_over(selected, ploidy == Ploidy::kHaploid, variant.alleles != 2, listed)) {
        ++passed_over;
        continue;
      }
      bytes += variant.genotype_bytes;
      // Releasing is measured from the block just accepted; workers may still be reading earlier
      // ones.
      file_.release_before(variant.start);
      batch.variants.push_back(variant);
      batch.on_x.push_back(static_cast<char>(ploidy));
    }
    // An index that selects nothing still hands out one empty batch, so
    // that the summary says the index was used.
    const bool first = !filled_once_;
    filled_once_ = true;
    // A batch left empty after passing variants over means the input has ended, but it must still
    // be handed out so that its counts reach the summary. The call after it reads nothing and
    // returns false.
    return !batch.variants.empty() || passed_over > 0 || (first && indexed_);
  }

  void process(size_t index, VariantSink &sink, BatchStats &stats) override {
    const Batch &batch = batches_[index];
    // The buffer is leased for the whole batch, so its storage is reused from one variant to the
    // next and no other worker writes to it meanwhile.
    const ScratchPool<std::vector<uint8_t>>::Lease scratch = scratch_.take();
    Variant out;
    std::string position;
    for (size_t k = 0; k < batch.variants.size(); ++k) {
      const BgenVariant &variant = batch.variants[k];
      // The output variant refers to this string for its position, so the string must stay
      // unchanged until the sink has taken the variant.
      position.clear();
      append_int(position, variant.position);
      out.chromosome = variant.chromosome;
      out.position = position;
      out.id = variant.rsid;
      out.a1 = first_is_a1_ ? variant.allele1 : variant.allele2;
      out.a2 = first_is_a1_ ? variant.allele2 : variant.allele1;
      place_variant(static_cast<Ploidy>(batch.on_x[k]), out);
      const std::string place = where(out);
      // The tally may run once for each counting pass, each time with that pass's groups, and each
      // run decodes the variant's data again.
      const auto tally_with = [&](const std::vector<Group> &groups, VerdictTally &tally) {
        decoder_.tally(file_.data(), variant, groups, *scratch, place, tally);
      };
      // Haploid calls off X's males are counted as non-diploid, not as the
      // haploid calls a VCF warns of.
      BatchStats pass_stats;
      tally_passes(out.males_left_out ? passes_.x : passes_.autosomes, passes_.strata, !samples_.traits.empty(),
                   samples_.keys.size(), tally_with, out, pass_stats);
      // Only these two counts are carried over; the rest of pass_stats is dropped on purpose.
      stats.non_diploid_calls += pass_stats.non_diploid_calls;
      stats.male_het_calls += pass_stats.male_het_calls;
      sink.take(out);
    }
  }

 private:
  Samples *own_samples() override { return &samples_; }
  struct Batch {
    std::vector<BgenVariant> variants;
    std::vector<char> on_x;  // each variant's Ploidy
  };

  std::string where_of(const BgenVariant &variant) const {
    return name_ + ": " + std::string(variant.chromosome) + ":" + std::to_string(variant.position);
  }

  // The identifiers come from the .sample file when one is given, otherwise from the BGEN file.
  // The phenotypes may come from the .sample file or from --pheno, and having neither is refused
  // here, before any variant is read.
  void read_samples(const BgenOptions &bgen, const SampleOptions &sample_options) {
    std::vector<std::string> ids;
    if (header_.has_sample_ids) ids = parse_bgen_sample_ids(file_.data(), file_.size(), header_, name_);
    bool phenotypes = false;
    if (!bgen.sample_file.empty()) {
      check_readable_file(bgen.sample_file);
      std::ifstream in(bgen.sample_file);
      if (!in) throw ScanError(bgen.sample_file + ": cannot open: " + std::strerror(errno));
      SampleFile sample_file = read_sample_file(in, bgen.sample_file);
      samples_ = std::move(sample_file.samples);
      phenotypes = sample_file.has_phenotype;
      if (samples_.keys.size() != header_.samples)
        throw ScanError(bgen.sample_file + ": lists " + std::to_string(samples_.keys.size()) + " samples, but " +
                        name_ + " has " + std::to_string(header_.samples));
      // Genotypes are stored by sample position, so identifiers present in both files must agree
      // in order as well as in content. When the BGEN file has none, this loop does not run and
      // only the count is checked.
      for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i] != samples_.keys[i])
          throw ScanError(bgen.sample_file + ": sample " + std::to_string(i + 1) + " is '" + samples_.keys[i] +
                          "', but " + name_ + " names it '" + ids[i] + "'");
    } else if (header_.has_sample_ids) {
      samples_.keys = std::move(ids);
      samples_.groups.assign(samples_.keys.size(), kNoPhenotype);
      samples_.phenotype_source = name_;
    } else {
      throw ScanError(name_ + ": the file has no sample identifiers; give them with --sample FILE");
    }
    if (!phenotypes && sample_options.pheno.empty())
      throw ScanError(name_ + ": no phenotypes: give --pheno FILE" +
                      (bgen.sample_file.empty() ? std::string(" (or a .sample file with a binary phenotype column)")
                                                : " (" + bgen.sample_file + " has no binary phenotype column)"));
    // Resizing fills in unknown sex only for samples without an entry and keeps the sexes already
    // read.
    samples_.sexes.resize(samples_.keys.size(), kUnknownSex);
    samples_.count_groups();
    settle_groups(samples_, sample_options, true);
    // The passes are built from the groups, so this must follow settle_groups, which may change
    // them.
    passes_ = counting_passes(samples_, samples_.groups);
  }

  void open_index() {
    const std::string index = name_ + ".bgi";
    struct stat info;
    // Without an index the whole file is walked, and fill applies the selection to each variant;
    // the index only saves reading.
    if (::stat(index.c_str(), &info) != 0) return;
    const size_t head = file_.size() < 1000 ? file_.size() : 1000;
    offsets_ = bgen_index_offsets(index, selection_, file_.size(),
                                  std::string(reinterpret_cast<const char *>(file_.data()), head));
    indexed_ = true;
    expected_ = static_cast<int64_t>(offsets_.size());
  }

  bool next_variant(BgenVariant &variant) {
    // With an index the end is the end of the offset list, and the header's variant count is not
    // consulted. Without one, the header's count ends the walk, and bytes after the last counted
    // block are not read.
    if (indexed_) {
      if (next_index_ == offsets_.size()) return false;
      const uint64_t offset = offsets_[next_index_++];
      // The size and first bytes can match while a stored offset is still bad, so each is checked
      // before it is used to address the mapping.
      if (offset < header_.first_variant || offset >= file_.size())
        throw ScanError(name_ + ".bgi: a variant's offset " + std::to_string(offset) + " lies outside " + name_);
      parse_bgen_variant(file_.data(), file_.size(), offset, header_, name_, previous_, variant);
    } else {
      if (read_ == header_.variants) return false;
      if (next_offset_ >= file_.size())
        throw ScanError(name_ + ": truncated: the file ends after " + std::to_string(read_) + " of its " +
                        std::to_string(header_.variants) + " variants (an incomplete download or copy?)");
      next_offset_ = parse_bgen_variant(file_.data(), file_.size(), next_offset_, header_, name_, previous_, variant);
      ++read_;
    }
    // Kept as a string of its own for the next block's error messages, because the caller reuses
    // the variant for the next read.
    previous_ = std::string(chromosome_as_written(variant.chromosome)) + ":" + std::to_string(variant.position);
    return true;
  }

  const std::string name_;
  const SelectionFilter selection_;
  const VariantLists lists_;
  MappedFile file_;
  const BgenHeader header_;
  const BgenDecoder decoder_;
  const bool first_is_a1_;
  Samples samples_;
  CountingPasses passes_;
  PloidyOf ploidy_of_;
  std::vector<Batch> batches_;
  size_t batch_variants_ = kMaxBatchVariants;
  ScratchPool<std::vector<uint8_t>> scratch_;
  // The reader's place: the next block, or the next of the index's offsets.
  uint64_t next_offset_ = 0;
  uint32_t read_ = 0;
  bool indexed_ = false, filled_once_ = false;
  std::vector<uint64_t> offsets_;
  size_t next_index_ = 0;
  int64_t expected_ = -1;
  std::string previous_;
};

}  // namespace

std::string bgen_library_versions() {
  return std::string("libdeflate ") + LIBDEFLATE_VERSION_STRING + ", zstd " + ZSTD_versionString() + ", SQLite " +
         sqlite3_libversion();
}

std::unique_ptr<GenotypeInput> open_bgen(const BgenOptions &bgen, const SampleOptions &sample_options,
                                         const SelectionFilter &selection, const VariantLists &lists) {
  return std::unique_ptr<GenotypeInput>(new BgenFile(bgen, sample_options, selection, lists));
}

}  // namespace tesmora_scan
