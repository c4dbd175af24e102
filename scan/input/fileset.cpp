/*
 * Reads a PLINK 1 fileset and counts each variant's genotypes by group straight from the two-bit
 * codes of the .bed. Fileset opens the three files and settles the groups; FilesetSource checks
 * the files against each other, then fill takes variants from the .bim in order and process reads
 * their blocks by position and counts them. The .bim stream and its line and variant counters
 * belong to fill, while process works from its batch and a leased buffer. GroupMasks does the
 * counting through a kernel picked once for the processor at hand.
 */
#include "input/fileset.h"
#include "input/record_filters.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "common/text_fields.h"

namespace tesmora_scan {

namespace {

// Selects the lower bit of each two-bit call, 32 calls to a word.
constexpr uint64_t kLowBitOfEachPair = 0x5555555555555555ULL;
constexpr size_t kMaxBatchVariants = 256;
// A worker reads this many bytes of blocks at a time (at least one block):
// they are counted while still in the core's cache.
constexpr size_t kReadChunkBytes = 256 << 10;

// The copy through memcpy allows any alignment, which a block's place in the read buffer does not
// promise.
uint64_t load_word(const uint8_t *bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}


#if defined(__GNUC__)
#define TESMORA_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define TESMORA_ALWAYS_INLINE inline
#endif

// Counts the calls of 32 people. The masks carry one bit, the lower, of each member's pair, so
// every population count is a number of people. For the byte 0xE4 (people 0 to 3 coded 00, 01, 10,
// 11), low is 0x44 and high 0x50, which gives missing 0x04 (person 1), het 0x10 (person 2) and
// hom2 0x40 (person 3). The code 00 is not counted here; count_with derives it from the group's
// size.
TESMORA_ALWAYS_INLINE void add_word(uint64_t word, uint64_t case_bits, uint64_t control_bits, PairSums &sums) {
  const uint64_t low = word & kLowBitOfEachPair;
  const uint64_t high = (word >> 1) & kLowBitOfEachPair;
  const uint64_t missing = low & ~high;  // 01
  const uint64_t het = high & ~low;      // 10
  const uint64_t hom2 = low & high;      // 11
  sums.case_missing += static_cast<uint64_t>(__builtin_popcountll(missing & case_bits));
  sums.case_het += static_cast<uint64_t>(__builtin_popcountll(het & case_bits));
  sums.case_hom2 += static_cast<uint64_t>(__builtin_popcountll(hom2 & case_bits));
  sums.control_missing += static_cast<uint64_t>(__builtin_popcountll(missing & control_bits));
  sums.control_het += static_cast<uint64_t>(__builtin_popcountll(het & control_bits));
  sums.control_hom2 += static_cast<uint64_t>(__builtin_popcountll(hom2 & control_bits));
}

TESMORA_ALWAYS_INLINE void add_block(const uint8_t *block, size_t bytes, const uint64_t *case_bits,
                                     const uint64_t *control_bits, PairSums &sums) {
  const size_t words = bytes / 8;
  for (size_t i = 0; i < words; ++i) add_word(load_word(block + 8 * i), case_bits[i], control_bits[i], sums);
  if (bytes % 8 != 0) {
    // Only the bytes left are copied, as a whole word would run past the block's end. The zeros
    // that fill the word meet zero mask bits, so they count for nobody.
    uint64_t tail = 0;
    std::memcpy(&tail, block + 8 * words, bytes % 8);
    add_word(tail, case_bits[words], control_bits[words], sums);
  }
}

// One kernel per instruction set, each a function of the same body compiled
// for its target: the word loop above for the portable and popcnt kernels,
// the 32-byte loop below for AVX2.
#define TESMORA_BLOCK_KERNEL(name, attributes, body)                                                  \
  attributes void name(const uint8_t *block, size_t bytes, const uint64_t *case_bits,                 \
                       const uint64_t *control_bits, PairSums &sums) {                                \
    body(block, bytes, case_bits, control_bits, sums);                                                \
  }

// The attributes argument is left empty on purpose: this kernel must run on every processor the
// program is built for.
TESMORA_BLOCK_KERNEL(add_block_portable, , add_block)

#if defined(__x86_64__) && defined(__GNUC__)
// The word loop with the processor's population count instruction, which
// the baseline x86-64 target lacks.
TESMORA_BLOCK_KERNEL(add_block_popcnt, __attribute__((target("popcnt"))), add_block)

// 128 people at a time: the six masked pair sets are counted per byte with
// a nibble table (at most 4 per byte, so 63 rounds fit a byte), then summed
// into 64-bit lanes.  The tail of the block goes through the popcnt loop.
__attribute__((target("avx2,popcnt"), always_inline)) inline void add_block_wide(
    const uint8_t *block, size_t bytes, const uint64_t *case_bits, const uint64_t *control_bits, PairSums &sums) {
  const size_t chunks = bytes / 32;
  const __m256i low_bits = _mm256_set1_epi8(0x55);
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  // The sixteen counts stand twice because the byte shuffle looks up within each 128-bit half
  // separately.
  const __m256i bits_in = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4,
                                           0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  const __m256i zero = _mm256_setzero_si256();
#define TESMORA_BYTE_COUNTS(v)                                            \
  _mm256_add_epi8(_mm256_shuffle_epi8(bits_in, _mm256_and_si256(v, nibble)), \
                  _mm256_shuffle_epi8(bits_in, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)))
  __m256i totals[6] = {zero, zero, zero, zero, zero, zero};
  for (size_t chunk = 0; chunk < chunks;) {
    // 63 rounds of at most 4 make 252; a 64th could reach 256 and wrap the byte to 0.
    const size_t end = std::min(chunks, chunk + 63);
    __m256i counts[6] = {zero, zero, zero, zero, zero, zero};
    for (; chunk < end; ++chunk) {
      const __m256i word = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(block + 32 * chunk));
      // Four mask words span the same 32 bytes as one chunk of the block.
      const __m256i cases = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(case_bits + 4 * chunk));
      const __m256i controls = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(control_bits + 4 * chunk));
      const __m256i low = _mm256_and_si256(word, low_bits);
      // The shift carries a bit from each byte into the top of the one below it; the mask with
      // 0x55 removes it.
      const __m256i high = _mm256_and_si256(_mm256_srli_epi64(word, 1), low_bits);
      // The andnot intrinsic inverts its first operand, so this is low & ~high as in add_word, and
      // the next line is high & ~low.
      const __m256i missing = _mm256_andnot_si256(high, low);
      const __m256i het = _mm256_andnot_si256(low, high);
      const __m256i hom2 = _mm256_and_si256(low, high);
      counts[0] = _mm256_add_epi8(counts[0], TESMORA_BYTE_COUNTS(_mm256_and_si256(missing, cases)));
      counts[1] = _mm256_add_epi8(counts[1], TESMORA_BYTE_COUNTS(_mm256_and_si256(het, cases)));
      counts[2] = _mm256_add_epi8(counts[2], TESMORA_BYTE_COUNTS(_mm256_and_si256(hom2, cases)));
      counts[3] = _mm256_add_epi8(counts[3], TESMORA_BYTE_COUNTS(_mm256_and_si256(missing, controls)));
      counts[4] = _mm256_add_epi8(counts[4], TESMORA_BYTE_COUNTS(_mm256_and_si256(het, controls)));
      counts[5] = _mm256_add_epi8(counts[5], TESMORA_BYTE_COUNTS(_mm256_and_si256(hom2, controls)));
    }
    // The sum of absolute differences from zero adds up each group of eight byte counters into a
    // 64-bit lane, emptying them before the next 63 rounds start afresh.
    for (int k = 0; k < 6; ++k) totals[k] = _mm256_add_epi64(totals[k], _mm256_sad_epu8(counts[k], zero));
  }
#undef TESMORA_BYTE_COUNTS
  // The order must match the indices of counts in the loop above.
  uint64_t *const out[6] = {&sums.case_missing,    &sums.case_het,    &sums.case_hom2,
                            &sums.control_missing, &sums.control_het, &sums.control_hom2};
  for (int k = 0; k < 6; ++k) {
    alignas(32) uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), totals[k]);
    *out[k] += lanes[0] + lanes[1] + lanes[2] + lanes[3];
  }
  // GCC leaves the upper halves of the ymm registers set when it turns the
  // call below into a jump, and every SSE instruction after, up to the next
  // AVX function's vzeroupper, then pays for them: the exact tests that
  // follow the counts ran at half speed (the HWE tests' 1.1 us a variant
  // took 2.4 us in the scan).
  _mm256_zeroupper();
  add_block_popcnt(block + 32 * chunks, bytes - 32 * chunks, case_bits + 4 * chunks, control_bits + 4 * chunks,
                   sums);
}

TESMORA_BLOCK_KERNEL(add_block_avx2, __attribute__((target("avx2,popcnt"))), add_block_wide)

bool has_avx2() {
  // The kernel is chosen during static initialisation, so the processor data that the next line
  // consults is set up here first. Both features are required because the block's tail is counted
  // with popcnt.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
}
bool has_popcnt() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("popcnt");
}
#endif
#undef TESMORA_BLOCK_KERNEL

bool always() { return true; }

// The kernels, fastest first; the first the processor has is the one in use.
struct BlockKernel {
  BlockCounting kind;
  const char *name;
  BlockCounter counter;
  bool (*available)();
};
// Order matters: choose_block_kernel takes the first available entry, and the portable one,
// available everywhere, must stay last so that the search ends with a kernel.
const BlockKernel kBlockKernels[] = {
#if defined(__x86_64__) && defined(__GNUC__)
    {BlockCounting::kAvx2, "avx2", add_block_avx2, has_avx2},
    {BlockCounting::kPopcnt, "popcnt", add_block_popcnt, has_popcnt},
#endif
    {BlockCounting::kPortable, "portable", add_block_portable, always},
};

// Null when the kernel of that kind was not compiled for this platform.
const BlockKernel *kernel_of(BlockCounting kind) {
  for (const BlockKernel &kernel : kBlockKernels)
    if (kernel.kind == kind) return &kernel;
  return nullptr;
}

const BlockKernel &choose_block_kernel() {
  for (const BlockKernel &kernel : kBlockKernels)
    if (kernel.available()) return kernel;
  return kBlockKernels[sizeof kBlockKernels / sizeof kBlockKernels[0] - 1];
}

// Resolved once, before main, so that every thread reads it unchanged.
const BlockKernel &block_kernel = choose_block_kernel();
// Depends on block_kernel being defined above it, since variables of one source file are
// initialised in the order of their definitions.
const BlockCounter block_counter = block_kernel.counter;

#if defined(_WIN32)
class DiskBlockFile : public BlockFile {
 public:
  DiskBlockFile(const std::string &path) : path_(path) {
    handle_ = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE)
      throw ScanError(path + ": cannot open (error " + std::to_string(GetLastError()) + ")");
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle_, &size)) {
      // The destructor does not run when a constructor throws, so the handle is closed by hand.
      CloseHandle(handle_);
      throw ScanError(path + ": cannot read its size");
    }
    size_ = size.QuadPart;
  }
  ~DiskBlockFile() override { CloseHandle(handle_); }
  int64_t size() const override { return size_; }
  void read_at(int64_t offset, uint8_t *out, size_t bytes) const override {
    while (bytes > 0) {
      // The offset travels with each request, so a read does not depend on where an earlier one
      // left the file.
      OVERLAPPED at = {};
      at.Offset = static_cast<DWORD>(offset & 0xffffffffu);
      at.OffsetHigh = static_cast<DWORD>(offset >> 32);
      // ReadFile takes a 32-bit length, so a larger request is split into pieces of at most 1 GiB.
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes, 1u << 30));
      DWORD got = 0;
      if (!ReadFile(handle_, out, chunk, &got, &at) || got == 0)
        throw ScanError(path_ + ": read error or unexpected end of file");
      out += got;
      offset += got;
      bytes -= got;
    }
  }

 private:
  std::string path_;
  HANDLE handle_;
  int64_t size_ = 0;
};
#else
class DiskBlockFile : public BlockFile {
 public:
  DiskBlockFile(const std::string &path) : path_(path) {
    fd_ = open(path.c_str(), O_RDONLY);
    if (fd_ < 0) throw ScanError(path + ": cannot open: " + std::strerror(errno));
    struct stat info;
    if (fstat(fd_, &info) != 0) {
      // The destructor does not run for an object whose constructor throws, so the descriptor is
      // closed here.
      close(fd_);
      throw ScanError(path + ": cannot read its size: " + std::strerror(errno));
    }
    size_ = static_cast<int64_t>(info.st_size);
#if defined(POSIX_FADV_SEQUENTIAL)
    // Only a hint about read-ahead; its result is ignored because reading works without it.
    posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  }
  ~DiskBlockFile() override { close(fd_); }
  int64_t size() const override { return size_; }
  // pread takes its own offset and leaves the descriptor's position alone, so several threads can
  // read through one object. It may return fewer bytes than asked, hence the loop; either all the
  // bytes arrive or a ScanError is thrown.
  void read_at(int64_t offset, uint8_t *out, size_t bytes) const override {
    while (bytes > 0) {
      const ssize_t got = pread(fd_, out, bytes, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0)
        throw ScanError(path_ + ": " + (got < 0 ? std::string("read error: ") + std::strerror(errno)
                                                 : std::string("unexpected end of file")));
      out += got;
      offset += got;
      bytes -= static_cast<size_t>(got);
    }
  }

 private:
  std::string path_;
  int fd_;
  int64_t size_ = 0;
};
#endif

}  // namespace

std::unique_ptr<BlockFile> open_block_file(const std::string &path) {
  return std::unique_ptr<BlockFile>(new DiskBlockFile(path));
}

void MemoryBlockFile::read_at(int64_t offset, uint8_t *out, size_t bytes) const {
  // The length is compared with what remains after the offset, as adding the two could overflow.
  // With 10 bytes of data, 3 bytes at offset 8 exceed the 2 that remain and are refused, while 0
  // bytes at offset 10 are allowed.
  if (offset < 0 || static_cast<uint64_t>(offset) > bytes_.size() || bytes > bytes_.size() - static_cast<size_t>(offset))
    throw ScanError("read beyond the end of the data");
  std::memcpy(out, bytes_.data() + offset, bytes);
}

// Builds one bit mask per group, laid out like a .bed block with four people to a byte. The masks
// are padded to whole words because a kernel reads a full mask word even for a block's partial
// tail: 5 people take a block of 2 bytes but masks of 8.
GroupMasks::GroupMasks(const std::vector<Group> &groups) : block_bytes_((groups.size() + 3) / 4) {
  const size_t words = (block_bytes_ + 7) / 8;
  std::vector<uint8_t> case_bytes(words * 8, 0), control_bytes(words * 8, 0);
  for (size_t i = 0; i < groups.size(); ++i) {
    // Person 5 gets bit 2 of byte 1, the lower bit of the second pair. People in neither group set
    // no bit and so drop out of every count.
    const uint8_t bit = static_cast<uint8_t>(1u << (2 * (i % 4)));
    if (groups[i] == kCase) {
      case_bytes[i / 4] |= bit;
      ++cases_;
    } else if (groups[i] == kControl) {
      control_bytes[i / 4] |= bit;
      ++controls_;
    }
  }
  // Words are loaded from the masks' bytes as from a block's, so the two
  // line up whatever the byte order.
  case_bits_.resize(words);
  control_bits_.resize(words);
  for (size_t w = 0; w < words; ++w) {
    case_bits_[w] = load_word(&case_bytes[8 * w]);
    control_bits_[w] = load_word(&control_bytes[8 * w]);
  }
}

bool block_counting_available(BlockCounting kind) {
  const BlockKernel *kernel = kernel_of(kind);
  return kernel != nullptr && kernel->available();
}

BlockCounting block_counting_in_use() { return block_kernel.kind; }

const char *block_counting_name(BlockCounting kind) {
  const BlockKernel *kernel = kernel_of(kind);
  return kernel != nullptr ? kernel->name : "portable";
}

void GroupMasks::count(const uint8_t *block, GenotypeCounts &out) const { count_with(block_counter, block, out); }

// A kind that was not compiled falls back to the portable kernel, but a compiled one is run
// without asking the processor; callers should check block_counting_available first, or an
// unsupported instruction may be executed.
void GroupMasks::count_with(BlockCounting kind, const uint8_t *block, GenotypeCounts &out) const {
  const BlockKernel *kernel = kernel_of(kind);
  count_with(kernel != nullptr ? kernel->counter : add_block_portable, block, out);
}

// Overwrites the counts in out rather than adding to them.
void GroupMasks::count_with(BlockCounter counter, const uint8_t *block, GenotypeCounts &out) const {
  PairSums sums;
  counter(block, block_bytes_, case_bits_.data(), control_bits_.data(), sums);
  const auto narrow = [](uint64_t value) { return static_cast<int32_t>(value); };
  out.counts[1] = narrow(sums.case_het);
  out.counts[2] = narrow(sums.case_hom2);
  // Whoever is not missing, het or hom2 has the code 00: of 100 cases with 2 missing, 30 het and
  // 10 hom2, 58 remain.
  out.counts[0] = cases_ - narrow(sums.case_missing + sums.case_het + sums.case_hom2);
  out.counts[4] = narrow(sums.control_het);
  out.counts[5] = narrow(sums.control_hom2);
  out.counts[3] = controls_ - narrow(sums.control_missing + sums.control_het + sums.control_hom2);
  out.missing = narrow(sums.case_missing + sums.control_missing);
  out.case_missing = narrow(sums.case_missing);
}

// Prepares the masks for every counting pass, then checks the whole fileset before a batch is
// filled: the .bed's header, every .bim line, the .bed's size and a sample of its padding bits. It
// leaves the .bim rewound for fill.
FilesetSource::FilesetSource(const FilesetStreams &streams, const Samples &samples,
                             const SelectionFilter &selection, const VariantLists &lists)
    : streams_(streams),
      masks_(samples.groups),
      selection_(selection),
      lists_(lists),
      keep_calls_(!samples.traits.empty()) {
  const CountingPasses passes = counting_passes(samples, samples.groups);
  strata_ = passes.strata;
  males_on_x_ = passes.males_on_x();
  split_par_ = samples.split_par;
  for (const CountingPass &pass : passes.autosomes) autosome_masks_.push_back(PassMasks{GroupMasks(pass.groups), pass.stratum, pass.males});
  for (const CountingPass &pass : passes.x) x_masks_.push_back(PassMasks{GroupMasks(pass.groups), pass.stratum, pass.males});
  const size_t block = masks_.block_bytes();
  // At least one variant is taken however large its block, and a block of no bytes does not divide
  // by zero.
  batch_variants_ = std::max<size_t>(1, std::min(kMaxBatchVariants, kBatchBytes / std::max<size_t>(block, 1)));
  // With 100,000 samples a block is 25,000 bytes, so a chunk holds at most 10 variants.
  chunk_variants_ = std::max<size_t>(1, std::min(batch_variants_, kReadChunkBytes / std::max<size_t>(block, 1)));

  const BlockFile &bed = *streams_.bed;
  unsigned char magic[3] = {0, 0, 0};
  // A file too short for the header is not read, and the size test below reports it as not being a
  // .bed.
  if (bed.size() >= 3) bed.read_at(0, magic, 3);
  if (bed.size() < 3 || magic[0] != 0x6c || magic[1] != 0x1b)
    throw ScanError(streams_.bed_name + ": not a PLINK 1 .bed file (it does not start with 0x6c 0x1b)");
  // The offsets computed further on assume that each variant's calls lie together, which only this
  // layout provides.
  if (magic[2] != 0x01)
    throw ScanError(streams_.bed_name + ": a sample-major .bed (third byte " + std::to_string(magic[2]) +
                    ", not 1); rewrite it with plink --make-bed");
  // The .bim is read twice: once here to check it and count the variants,
  // then line by line with the genotypes.
  std::vector<std::string> fields;
  int64_t position;
  while (next_bim_line(fields, position)) {
    ++variants_;
    if (selection_.selected(fields[0], position)) ++selected_variants_;
    // A .bim holds its chromosomes in runs, so the last name is the usual match.
    if (chromosome_names_.empty() || chromosome_names_.back() != fields[0]) {
      if (std::find(chromosome_names_.begin(), chromosome_names_.end(), fields[0]) == chromosome_names_.end())
        chromosome_names_.push_back(fields[0]);
    }
  }
  if (streams_.bim->bad()) throw ScanError(streams_.bim_name + ": read error");
  streams_.bim->clear();
  streams_.bim->seekg(0);
  bim_line_ = 0;
  next_variant_ = 0;

  const int64_t size = bed.size();
  // Three header bytes and one block a variant: 10 variants of 5 samples take 3 + 10 * 2 = 23
  // bytes.
  const int64_t expected = 3 + variants_ * static_cast<int64_t>(block);
  if (size != expected)
    throw ScanError(streams_.bed_name + ": " + std::to_string(static_cast<long long>(size)) +
                    " bytes, but " + std::to_string(variants_) + " variants (.bim) of " +
                    std::to_string(samples.keys.size()) + " samples (.fam) take " +
                    std::to_string(expected) + "; do the .bed, .bim and .fam belong together?");
  // A .fam a few lines short of the .bed can still give the .bed's size;
  // the samples it lacks then fill the last byte of each variant, whose
  // unused high bits plink writes as zeros.  A sample of the variants
  // (a read each) is checked.
  const size_t used_bits = 2 * (samples.keys.size() % 4);
  if (used_bits != 0 && variants_ > 0) {
    const int64_t checked = std::min<int64_t>(variants_, 64);
    for (int64_t k = 0; k < checked; ++k) {
      // Spreads the checks evenly from the first variant to the last: of 1000 variants, k = 1
      // picks index 15 and k = 63 picks 999. A single variant is handled apart because the divisor
      // would be 0.
      const int64_t variant = checked == 1 ? 0 : k * (variants_ - 1) / (checked - 1);
      unsigned char last = 0;
      // The last byte of a block lies just before the start of the next one.
      bed.read_at(3 + (variant + 1) * static_cast<int64_t>(block) - 1, &last, 1);
      if ((last >> used_bits) != 0)
        throw ScanError(streams_.bed_name + ": variant " + std::to_string(variant + 1) +
                        " has genotypes beyond the " + std::to_string(samples.keys.size()) +
                        " samples of the .fam (the unused bits of its last byte are not zero); does the .fam "
                        "list every sample of the .bed?");
    }
  }
}

// Gives the next non-blank line's fields and checked position, or false at the end of the stream.
// Blank lines are counted in bim_line_, so messages name the file's own line, but they are not
// variants and take no block in the .bed.
bool FilesetSource::next_bim_line(std::vector<std::string> &fields, int64_t &position) {
  while (std::getline(*streams_.bim, line_)) {
    if (++bim_line_ == 1) strip_byte_order_mark(line_);
    split_whitespace(line_, fields);
    if (fields.empty()) continue;
    if (fields.size() != 6)
      throw ScanError(at_line(streams_.bim_name, bim_line_) +
                      "expected 6 fields (chromosome, ID, cM, position, A1, A2), found " +
                      std::to_string(fields.size()));
    if (!parse_position(fields[3], position) || position < 0)
      throw ScanError(at_line(streams_.bim_name, bim_line_) + "position '" + fields[3] + "' is " +
                      (fields[3][0] == '-' && parse_position(fields[3], position) ? "negative" : "not a whole number") +
                      "; base-pair positions are 0 (unplaced) or more");
    if (position > kMaxPosition)
      throw ScanError(at_line(streams_.bim_name, bim_line_) + "position '" + fields[3] + "' is beyond " +
                      std::to_string(kMaxPosition) + ", the largest base-pair position");
    return true;
  }
  return false;
}

// Can only lower the limits. It must come before allocate_batches and the first process call,
// which size their arrays and buffers from these two values.
void FilesetSource::limit_batch_variants(size_t variants) {
  batch_variants_ = std::max<size_t>(1, std::min(batch_variants_, variants));
  chunk_variants_ = std::min(chunk_variants_, batch_variants_);
}

void FilesetSource::allocate_batches(size_t count) {
  batches_.resize(count);
  for (Batch &batch : batches_) {
    // The arrays are sized once; fill overwrites the entries, and batch.size tells how many are
    // current.
    batch.labels.resize(batch_variants_);
    batch.variant_index.resize(batch_variants_);
    batch.on_x.resize(batch_variants_);
  }
}

bool FilesetSource::fill(size_t index, BatchStats &stats) {
  Batch &batch = batches_[index];
  batch.size = 0;
  int64_t passed_over = 0;
  std::vector<std::string> fields;
  int64_t position;
  while (batch.size < batch_variants_ && next_bim_line(fields, position)) {
    // Advances for variants passed over as well, because this index is what locates a block in the
    // .bed.
    const int64_t variant = next_variant_++;
    // Looked up first, so that a listed ID counts as found whatever else
    // leaves its variant out.
    const bool listed = lists_.tested(fields[1]);
    const Ploidy ploidy = ploidy_of_(fields[0], position, split_par_);
    if (stats.count_if_passed_over(selection_.selected(fields[0], position), ploidy == Ploidy::kHaploid,
                                   false, listed)) {
      ++passed_over;
      continue;
    }
    batch.on_x[batch.size] = static_cast<char>(ploidy);
    std::array<std::string, 5> &label = batch.labels[batch.size];
    // label[1], the position, thus comes from fields[3]; the cM column, fields[2], is dropped.
    const size_t order[5] = {0, 3, 1, 4, 5};  // CHROM POS ID A1 A2 of chromosome, ID, cM, position, A1, A2
    for (size_t k = 0; k < 5; ++k) label[k].assign(fields[order[k]]);
    batch.variant_index[batch.size] = variant;
    ++batch.size;
  }
  if (streams_.bim->bad()) throw ScanError(streams_.bim_name + ": read error");
  // The loop stops early only at the end of the .bim, so an empty batch that returns true means
  // that the last variants were all passed over; the following call returns false.
  return batch.size > 0 || passed_over > 0;
}

void FilesetSource::process(size_t index, VariantSink &sink, BatchStats &stats) {
  const Batch &batch = batches_[index];
  const size_t block = masks_.block_bytes();
  const ScratchPool<ReadBuffer>::Lease buffer = read_buffers_.take();
  // Allocated on a buffer's first use and kept for later leases, at the size of a full chunk.
  if (buffer->blocks == nullptr) buffer->blocks.reset(new uint8_t[chunk_variants_ * block]);
  uint8_t *const blocks = buffer->blocks.get();
  Variant variant;
  for (size_t chunk = 0; chunk < batch.size; chunk += chunk_variants_) {
    const size_t chunk_end = std::min(batch.size, chunk + chunk_variants_);
    // Runs of consecutive variants are read at once.
    for (size_t first = chunk; first < chunk_end;) {
      // Variant indices 4, 5, 6 and 9 make two reads, one of three blocks and one of a single
      // block. The blocks land side by side in the buffer, so the loop below finds each by its
      // place in the chunk and not by its index in the file.
      size_t end = first + 1;
      while (end < chunk_end && batch.variant_index[end] == batch.variant_index[end - 1] + 1) ++end;
      streams_.bed->read_at(3 + batch.variant_index[first] * static_cast<int64_t>(block),
                            blocks + (first - chunk) * block, (end - first) * block);
      first = end;
    }
    for (size_t i = chunk; i < chunk_end; ++i) {
      const std::array<std::string, 5> &label = batch.labels[i];
      variant.chromosome = label[0];
      variant.position = label[1];
      variant.id = label[2];
      variant.a1 = label[3];
      variant.a2 = label[4];
      place_variant(static_cast<Ploidy>(batch.on_x[i]), variant);
      // Points into the buffer, which the next chunk overwrites.
      const uint8_t *calls = blocks + (i - chunk) * block;
      // With several traits the block itself goes to the sink, and no genotype counts are made
      // here for the variant.
      if (keep_calls_) {
        variant.calls = calls;
        variant.males_counted = variant.males_left_out && males_on_x_;
        // The traits count their own; the summary counts the males' hets.
        if (variant.males_counted)
          for (const PassMasks &pass : x_masks_)
            if (pass.males) {
              GenotypeCounts males;
              pass.masks.count(calls, males);
              // Entries 1 and 4 are the heterozygotes of the cases and of the controls.
              stats.male_het_calls += males.counts[1] + males.counts[4];
            }
      } else {
        count(variant.males_left_out ? x_masks_ : autosome_masks_, calls, variant);
        stats.male_het_calls += variant.genotypes.male_hets;
      }
      sink.take(variant);
    }
  }
}

// Sets the variant's counts from one block, with a kernel run for each pass. Stratum counts live
// in a buffer of the calling thread, so variant.strata holds only until that thread counts its
// next variant in several passes.
void FilesetSource::count(const std::vector<PassMasks> &passes, const uint8_t *block, Variant &variant) const {
  variant.males_counted = false;
  variant.strata = nullptr;
  variant.strata_count = 0;
  // A single pass needs no strata and writes straight into the variant.
  if (passes.size() == 1) {
    variant.genotypes = GenotypeCounts();
    passes[0].masks.count(block, variant.genotypes);
    return;
  }
  thread_local std::vector<GenotypeCounts> by_stratum;
  by_stratum.assign(strata_, GenotypeCounts());
  for (const PassMasks &pass : passes) {
    GenotypeCounts counted;
    pass.masks.count(block, counted);
    // Males' calls are added by a separate route from the other passes, so that the stratum keeps
    // them apart.
    if (pass.males) {
      by_stratum[pass.stratum].add_male_calls(counted);
      variant.males_counted = true;
    } else {
      by_stratum[pass.stratum].add(counted);
    }
  }
  variant.genotypes = GenotypeCounts();
  for (const GenotypeCounts &counts : by_stratum) variant.genotypes.add(counts);
  // One stratum equals the total already in variant.genotypes, so it is not passed on separately.
  if (strata_ > 1) {
    variant.strata = by_stratum.data();
    variant.strata_count = strata_;
  }
}

std::string FilesetSource::where(const Variant &variant) const {
  return file_and_place(streams_.bim_name, variant) + " " + std::string(variant.id);
}

// Checks the paths, then reads the samples, and builds the source last. The source keeps plain
// pointers to the streams held in bim_ and bed_, so those must stay open for as long as it is
// used.
Fileset::Fileset(const std::string &prefix, const SampleOptions &sample_options, const SelectionFilter &selection,
                 const VariantLists &lists) {
  const std::string bed_name = prefix + ".bed", bim_name = prefix + ".bim", fam_name = prefix + ".fam";
  // The .bed is read by position and the .bim twice over: a pipe will not do.
  for (const std::string *path : {&bed_name, &bim_name}) check_regular_file(*path);
  check_readable_file(fam_name);
  // Tested up front so that a wrong phenotype path is reported before the .fam is read; "-" is not
  // a path and is left out of the test.
  if (!sample_options.pheno.empty() && sample_options.pheno != "-") check_readable_file(sample_options.pheno);

  const auto open_text = [](const std::string &path) {
    std::unique_ptr<std::ifstream> in(new std::ifstream(path));
    if (!*in) throw ScanError(path + ": cannot open: " + std::strerror(errno));
    return in;
  };
  {
    auto fam = open_text(fam_name);
    samples_ = read_fam(*fam, fam_name);
  }
  // Must precede the source, whose constructor builds its masks from samples_.groups.
  settle_groups(samples_, sample_options, false);

  bim_ = open_text(bim_name);
  bed_ = open_block_file(bed_name);
  source_.reset(new FilesetSource(FilesetStreams{bed_.get(), bed_name, bim_.get(), bim_name}, samples_,
                                  selection, lists));
}

}  // namespace tesmora_scan
