// PLINK 1 binary filesets: PREFIX.bed, .bim and .fam.
//
// The .bed starts with the magic bytes 0x6c 0x1b 0x01 (variant-major), then
// holds one block of ceil(N/4) bytes per .bim line, two bits a person in .fam
// order, lowest bits first: 00 homozygous for the .bim's fifth column (A1),
// 01 missing, 10 heterozygous, 11 homozygous for the sixth (A2).
#ifndef TESMORA_SCAN_FILESET_H
#define TESMORA_SCAN_FILESET_H

#include <stdint.h>

#include <array>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "common/selection.h"
#include "common/threads.h"
#include "input/genotype_input.h"
#include "input/variant_source.h"
#include "people/id_list.h"
#include "people/samples.h"
#include "people/settle_groups.h"
#include "people/sex_chromosomes.h"
#include "people/strata.h"

namespace tesmora_scan {

// The ways of counting a block: plain C++, the popcnt instruction, AVX2.
// The fastest one the processor has is chosen once, at start-up; the others
// are there for tests to compare.
enum class BlockCounting { kPortable, kPopcnt, kAvx2 };
bool block_counting_available(BlockCounting kind);
// The way in use, and a way's name ("avx2", "popcnt", "portable").
BlockCounting block_counting_in_use();
const char *block_counting_name(BlockCounting kind);

// Sums per group: missing, heterozygous, homozygous A2.  The masks hold one
// bit per person (the low bit of the pair), so a person outside both groups
// and the padding of the last byte count nowhere.
struct PairSums {
  uint64_t case_missing = 0, case_het = 0, case_hom2 = 0;
  uint64_t control_missing = 0, control_het = 0, control_hom2 = 0;
};

// Adds a block of `bytes` bytes to the sums, with the groups' bit masks.
using BlockCounter = void (*)(const uint8_t *block, size_t bytes, const uint64_t *case_bits,
                              const uint64_t *control_bits, PairSums &sums);

// Case and control membership as bit masks laid over a .bed block, so that a
// block is counted 32 people at a time with the split between the groups
// folded into the count.
class GroupMasks {
 public:
  explicit GroupMasks(const std::vector<Group> &groups);
  size_t block_bytes() const { return block_bytes_; }
  // Counts one variant's block of block_bytes() bytes.
  void count(const uint8_t *block, GenotypeCounts &out) const;
  void count_with(BlockCounting kind, const uint8_t *block, GenotypeCounts &out) const;
  int32_t cases() const { return cases_; }
  int32_t controls() const { return controls_; }
  // The low bit of each person's pair, as laid over a block's words.
  const uint64_t *case_bits() const { return case_bits_.data(); }
  const uint64_t *control_bits() const { return control_bits_.data(); }

 private:
  void count_with(BlockCounter counter, const uint8_t *block, GenotypeCounts &out) const;
  size_t block_bytes_;
  int32_t cases_ = 0, controls_ = 0;
  std::vector<uint64_t> case_bits_, control_bits_;  // the low bit of each person's pair
};

// Random access to a .bed's bytes; read_at may be called from several
// threads at once, so that workers read their own batches.
class BlockFile {
 public:
  virtual ~BlockFile() = default;
  virtual int64_t size() const = 0;
  // Reads exactly `bytes` bytes at `offset`, or throws ScanError.
  virtual void read_at(int64_t offset, uint8_t *out, size_t bytes) const = 0;
};

// A file on disk, read with positioned reads; throws ScanError naming it
// when it cannot be opened.
std::unique_ptr<BlockFile> open_block_file(const std::string &path);

// Bytes in memory (for tests and fuzzing).
class MemoryBlockFile : public BlockFile {
 public:
  explicit MemoryBlockFile(std::string bytes) : bytes_(std::move(bytes)) {}
  int64_t size() const override { return static_cast<int64_t>(bytes_.size()); }
  void read_at(int64_t offset, uint8_t *out, size_t bytes) const override;

 private:
  std::string bytes_;
};

struct FilesetStreams {
  const BlockFile *bed;
  std::string bed_name;
  std::istream *bim;
  std::string bim_name;
};

// Reads a fileset whose samples (and groups) are known: checks the .bim and
// the .bed's magic and size before any genotype is read.  The .bim stream
// must be seekable; both must outlive the source.
class FilesetSource : public VariantSource {
 public:
  FilesetSource(const FilesetStreams &streams, const Samples &samples, const SelectionFilter &selection,
                const VariantLists &lists = VariantLists());
  void allocate_batches(size_t count) override;
  bool fill(size_t batch, BatchStats &stats) override;
  void process(size_t batch, VariantSink &sink, BatchStats &stats) override;
  int64_t expected_variants() const override { return selected_variants_; }
  std::vector<std::string> chromosome_names() const override { return chromosome_names_; }
  void limit_batch_variants(size_t variants) override;
  std::string where(const Variant &variant) const override;

 private:
  struct Batch {
    std::vector<std::array<std::string, 5>> labels;  // CHROM POS ID A1 A2
    std::vector<int64_t> variant_index;  // each label's variant's place in the file
    std::vector<char> on_x;              // each variant's Ploidy
    size_t size = 0;
  };
  // A worker's .bed blocks, a chunk at a time; left uninitialised, since
  // reads overwrite them.
  struct ReadBuffer {
    std::unique_ptr<uint8_t[]> blocks;
  };
  // The next line's fields and position; false at the end of the .bim.
  bool next_bim_line(std::vector<std::string> &fields, int64_t &position);

  FilesetStreams streams_;
  GroupMasks masks_;
  // The masks of each counting pass (people/strata.h) where there is more
  // than one, or where X's one differs from the autosomes'.
  struct PassMasks {
    GroupMasks masks;
    size_t stratum;
    bool males;
  };
  std::vector<PassMasks> autosome_masks_, x_masks_;
  size_t strata_ = 1;
  bool males_on_x_ = false;
  SplitPar split_par_;
  // Counts a block by its passes' masks into variant.genotypes (and
  // variant.strata).
  void count(const std::vector<PassMasks> &passes, const uint8_t *block, Variant &variant) const;
  SelectionFilter selection_;
  VariantLists lists_;
  bool keep_calls_;  // several traits: the blocks are handed on uncounted
  PloidyOf ploidy_of_;
  int64_t variants_ = 0;
  int64_t selected_variants_ = 0;
  std::vector<std::string> chromosome_names_;  // distinct, in .bim order
  int64_t bim_line_ = 0;
  int64_t next_variant_ = 0;  // file index of the next .bim line
  std::string line_;
  size_t batch_variants_;
  size_t chunk_variants_;  // read and counted at a time, so that the blocks stay in cache
  std::vector<Batch> batches_;
  ScratchPool<ReadBuffer> read_buffers_;
};

// Opens PREFIX.bed/.bim/.fam (and the --pheno file), reads the samples and
// their groups and refuses what cannot be tested, all before any genotype is
// read.
class Fileset : public GenotypeInput {
 public:
  Fileset(const std::string &prefix, const SampleOptions &sample_options, const SelectionFilter &selection,
          const VariantLists &lists = VariantLists());
  InputKind kind() const override { return InputKind::kGenotypes; }
  VariantSource &variants() override { return *source_; }
  const Samples *samples() const override { return &samples_; }

 private:
  Samples *own_samples() override { return &samples_; }
  std::unique_ptr<BlockFile> bed_;
  std::unique_ptr<std::istream> bim_;
  Samples samples_;
  std::unique_ptr<FilesetSource> source_;
};

}  // namespace tesmora_scan

#endif
