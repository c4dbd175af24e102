/*
 * Maps a BGZF file, lists its compressed blocks and inflates any run of them into a growing
 * buffer. Opening walks the block headers and trailers without inflating, recording where each
 * block lies in the file and in the uncompressed text. Decoding then works from that list, so runs
 * can be decoded in any order and by several threads, each with its own decompressor and output
 * buffer. Pages already passed are given back to the system, and reading them again only loads
 * them from the file.
 */
#include "input/bgzf_blocks.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/scan_common.h"

namespace tesmora_scan {

namespace {

constexpr size_t kHeaderBytes = 18;   // with the one BC extra field bgzip writes
constexpr size_t kTrailerBytes = 8;   // CRC32, ISIZE
constexpr size_t kMaxBlockBytes = 65536;
constexpr size_t kWalkReleaseBytes = 8 << 20;

uint32_t little_endian_16(const unsigned char *p) { return p[0] | static_cast<uint32_t>(p[1]) << 8; }
uint32_t little_endian_32(const unsigned char *p) {
  return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The block's total size from its header, or 0 when the header is not
// BGZF's: gzip magic, deflate, FEXTRA, and a BC subfield among the extras.
uint32_t block_size(const unsigned char *p, size_t available) {
  // The fixed part of a gzip header with extras is 12 bytes, ending in the length of the extra
  // field; nothing beyond it is read until that length is known to fit.
  if (available < 12 || p[0] != 31 || p[1] != 139 || p[2] != 8 || (p[3] & 4) == 0) return 0;
  const uint32_t extra_length = little_endian_16(p + 10);
  if (available < 12 + extra_length) return 0;
  for (uint32_t k = 0; k + 4 <= extra_length;) {
    const unsigned char *field = p + 12 + k;
    const uint32_t field_length = little_endian_16(field + 2);
    // The stored value is the block's size less one, so 27 means 28 bytes. The last test keeps the
    // two value bytes inside the extra field.
    if (field[0] == 66 && field[1] == 67 && field_length == 2 && k + 6 <= extra_length)
      return little_endian_16(field + 4) + 1;
    // Other subfields are stepped over by their 4-byte header and their data, so BC need not come
    // first.
    k += 4 + field_length;
  }
  return 0;
}

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor *d) const { libdeflate_free_decompressor(d); }
};

// A libdeflate decompressor must not be used by two threads at once. Each thread allocates one on
// its first call, keeps it for later blocks and frees it when the thread ends.
libdeflate_decompressor *thread_decompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
      libdeflate_alloc_decompressor());
  if (!decompressor) throw std::bad_alloc();
  return decompressor.get();
}

}  // namespace

// Returns null for a file that cannot be opened or mapped, is not a regular file, or does not
// start with a BGZF header, and throws once the first header has matched but a block proves bad.
// From the moment data_ and length_ are set, the destructor unmaps the file on each of these
// exits.
std::unique_ptr<BgzfBlocks> BgzfBlocks::open(const std::string &path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return nullptr;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < static_cast<off_t>(kHeaderBytes)) {
    close(fd);
    return nullptr;
  }
  const size_t length = static_cast<size_t>(info.st_size);
  void *mapped = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (mapped == MAP_FAILED) return nullptr;
  std::unique_ptr<BgzfBlocks> file(new BgzfBlocks);
  file->name_ = path;
  file->data_ = static_cast<const unsigned char *>(mapped);
  file->length_ = length;
  madvise(mapped, length, MADV_SEQUENTIAL);
  if (block_size(file->data_, length) == 0) return nullptr;  // not BGZF: the caller reads it otherwise

  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t walked_to = 0;
  uint64_t offset = 0, text_offset = 0;
  while (offset < length) {
    const size_t available = length - offset;
    const unsigned char *p = file->data_ + offset;
    const uint32_t size = block_size(p, available);
    if (size == 0)
      throw ScanError(path + ": not a BGZF block at byte " + std::to_string(offset) +
                      " (the file is damaged, or other data follows the compressed stream)");
    if (size > available)
      throw ScanError(path + ": truncated: the file ends inside the compressed block at byte " +
                      std::to_string(offset) + " (" + std::to_string(available) + " of its " +
                      std::to_string(size) + " bytes are there)");
    if (size < kHeaderBytes + kTrailerBytes)
      throw ScanError(path + ": malformed BGZF block at byte " + std::to_string(offset));
    // The trailer's last four bytes give the uncompressed length, which is how text offsets are
    // found without inflating: blocks of 65280 and 100 bytes put the third at 65380.
    const uint32_t text_size = little_endian_32(p + size - 4);
    if (text_size > kMaxBlockBytes)
      throw ScanError(path + ": malformed BGZF block at byte " + std::to_string(offset) +
                      ": it claims " + std::to_string(text_size) + " bytes of data");
    file->blocks_.push_back(Block{offset, text_offset, size, text_size});
    offset += size;
    text_offset += text_size;
    // The walk touches a page of every block: let them go as it passes,
    // so that it never holds the whole file.  Decoding reads them again.
    if (offset - walked_to > kWalkReleaseBytes) {
      // Rounding down keeps the page the next block starts in, and leaves walked_to aligned, as
      // madvise requires of its start address.
      const size_t end = (offset / page) * page;
      madvise(static_cast<char *>(mapped) + walked_to, end - walked_to, MADV_DONTNEED);
      walked_to = end;
    }
  }
  madvise(static_cast<char *>(mapped) + walked_to, length - walked_to, MADV_DONTNEED);
  const Block &last = file->blocks_.back();
  // An empty last block is bgzip's end-of-file marker. A file with a single block does not count
  // as having one, even when that block is empty.
  file->end_marker_ = last.size == 0 && file->blocks_.size() > 1;
  return file;
}

BgzfBlocks::~BgzfBlocks() {
  if (data_ != nullptr) munmap(const_cast<unsigned char *>(data_), length_);
}

uint64_t BgzfBlocks::text_size() const {
  return blocks_.empty() ? 0 : blocks_.back().text_offset + blocks_.back().size;
}

void ByteBuffer::reserve(size_t capacity) {
  if (capacity <= capacity_) return;
  std::unique_ptr<char[]> grown(new char[capacity]);
  if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
  data_ = std::move(grown);
  capacity_ = capacity;
}

char *ByteBuffer::extend(size_t more) {
  // Growing by at least half the capacity keeps repeated small appends cheap: a full buffer of
  // 1000 bytes asked for 10 more grows to 1500. Growth moves the bytes, so pointers returned
  // earlier are no longer valid. The new bytes are uninitialised until the caller writes them.
  if (size_ + more > capacity_) reserve(std::max(size_ + more, capacity_ + capacity_ / 2));
  char *at = data_.get() + size_;
  size_ += more;
  return at;
}

void ByteBuffer::append(const char *bytes, size_t count) {
  if (count > 0) std::memcpy(extend(count), bytes, count);
}

void BgzfBlocks::decode(size_t first, size_t last, ByteBuffer &out) const {
  size_t total = 0;
  // The range excludes last. Summing the sizes first lets the buffer grow once, so the write
  // pointer stays valid through the loop.
  for (size_t b = first; b < last; ++b) total += blocks_[b].size;
  char *to = out.extend(total);
  libdeflate_decompressor *decompressor = thread_decompressor();
  for (size_t b = first; b < last; ++b) {
    const Block &block = blocks_[b];
    if (block.size == 0) continue;
    const unsigned char *p = data_ + block.offset;
    const size_t header = 12 + little_endian_16(p + 10);
    size_t produced = 0;
    const libdeflate_result result = libdeflate_deflate_decompress(
        decompressor, p + header, block.compressed_size - header - kTrailerBytes, to, block.size, &produced);
    // Inflating without an error is not enough: the length and the checksum must match the trailer
    // too. The output has already been extended when this throws, so its new bytes must not be
    // used.
    if (result != LIBDEFLATE_SUCCESS || produced != block.size ||
        libdeflate_crc32(0, to, block.size) != little_endian_32(p + block.compressed_size - 8))
      throw ScanError(name_ + ": the compressed block at byte " + std::to_string(block.offset) +
                      " is damaged (it does not decompress to its recorded size and checksum)");
    to += block.size;
  }
}

void BgzfBlocks::release_before(size_t block) const {
  if (block == 0 || block > blocks_.size()) return;
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // The block before the given one is kept, along with the page it starts in.
  const size_t end = (blocks_[block - 1].offset / page) * page;
  // In steps of several megabytes: each release interrupts every core the
  // process runs on (to forget the pages), so not once a run.
  size_t from = released_.load();
  // Several threads may arrive together, and the exchange lets one of them claim the range from
  // the old mark to the new. A failed exchange reloads the mark and tries again only if a full
  // step still remains; after a successful one, the old mark is left in from, so the test below
  // holds for the winner alone.
  while (from + kWalkReleaseBytes <= end && !released_.compare_exchange_weak(from, end)) {
  }
  if (from + kWalkReleaseBytes <= end) madvise(const_cast<unsigned char *>(data_) + from, end - from, MADV_DONTNEED);
}

}  // namespace tesmora_scan
