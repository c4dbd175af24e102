// A BGZF file (bgzip's blocked gzip, as VCF.gz and BCF are stored) mapped
// into memory with the place and size of every block, so that any thread
// can decompress any run of blocks: a scan's workers then share the
// decompression instead of waiting for one reader.
#ifndef TESMORA_SCAN_BGZF_BLOCKS_H
#define TESMORA_SCAN_BGZF_BLOCKS_H

#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace tesmora_scan {

// A growing byte buffer that, unlike std::string, does not clear the room
// it makes: decompressed data overwrites it anyway.
class ByteBuffer {
 public:
  const char *data() const { return data_.get(); }
  size_t size() const { return size_; }
  void clear() { size_ = 0; }
  // Makes room for at least `capacity` bytes in all, keeping the contents.
  void reserve(size_t capacity);
  // Grows the buffer by `more` bytes, keeping its contents; returns where
  // the new bytes go.
  char *extend(size_t more);
  void append(const char *bytes, size_t count);

 private:
  std::unique_ptr<char[]> data_;
  size_t size_ = 0, capacity_ = 0;
};

class BgzfBlocks {
 public:
  struct Block {
    uint64_t offset;             // in the file
    uint64_t text_offset;        // in the decompressed stream
    uint32_t compressed_size;    // the whole block, header to trailer
    uint32_t size;               // decompressed
  };

  // Maps `path` and walks its block headers.  Returns nullptr when the file
  // cannot be mapped (not a plain file) or does not start with a BGZF
  // block; throws ScanError naming the file when it is BGZF but a block is
  // malformed or the file ends inside one (a truncated download or copy).
  static std::unique_ptr<BgzfBlocks> open(const std::string &path);
  ~BgzfBlocks();
  BgzfBlocks(const BgzfBlocks &) = delete;
  BgzfBlocks &operator=(const BgzfBlocks &) = delete;

  const std::vector<Block> &blocks() const { return blocks_; }
  // The end of the run of blocks from `first` that holds at least
  // `run_bytes` of text, or of the file when less is left.
  size_t end_of_run(size_t first, size_t run_bytes) const {
    size_t bytes = 0, end = first;
    while (end < blocks_.size() && bytes < run_bytes) bytes += blocks_[end++].size;
    return end;
  }
  // Whether the file ends with bgzip's empty end-of-file block; without it
  // the file may have been cut at a block boundary.
  bool has_end_marker() const { return end_marker_; }
  uint64_t text_size() const;

  // Any thread: appends the decompressed blocks [first, last) to `out`.
  // Throws ScanError naming the file and the block's offset when the data
  // does not decompress or fails its CRC.
  void decode(size_t first, size_t last, ByteBuffer &out) const;

  // Any thread: lets the system drop the mapped pages of blocks before
  // `block` (they stay readable: dropped pages are read again if touched).
  void release_before(size_t block) const;

 private:
  BgzfBlocks() = default;
  std::string name_;
  const unsigned char *data_ = nullptr;
  size_t length_ = 0;
  std::vector<Block> blocks_;
  bool end_marker_ = false;
  mutable std::atomic<size_t> released_{0};  // bytes from the start already released
};

}  // namespace tesmora_scan

#endif
