#include "output/bgzf_output.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#if defined(TESMORA_HAVE_HTSLIB)
#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/tbx.h>
#endif

#include "common/scan_common.h"
#include "output/row_order.h"

namespace tesmora_scan {

namespace {

void close_descriptor(int fd) {
#if defined(_WIN32)
  _close(fd);
#else
  ::close(fd);
#endif
}

int duplicate_descriptor(int fd) {
#if defined(_WIN32)
  return _dup(fd);
#else
  return ::dup(fd);
#endif
}

}  // namespace

bool is_bgzf_name(const std::string &path) {
  const auto ends_with = [&](const char *suffix) {
    const size_t n = std::strlen(suffix);
    return path.size() > n && path.compare(path.size() - n, n, suffix) == 0;
  };
  return ends_with(".gz") || ends_with(".bgz");
}

#if defined(TESMORA_HAVE_HTSLIB)
bool bgzf_supported() { return true; }
std::string htslib_version() { return hts_version(); }

BgzfStream::BgzfStream(int fd, const std::string &name, unsigned threads) {
  BGZF *file = bgzf_dopen(fd, "w");
  if (file == nullptr) {
    close_descriptor(fd);
    throw ScanError(name + ": cannot start bgzipped output");
  }
  // Compression on other threads is an optimisation; without it the output
  // is the same.
  if (threads > 1) bgzf_mt(file, static_cast<int>(threads), 64);
  file_ = file;
}

BgzfStream::~BgzfStream() {
  if (file_ != nullptr) bgzf_close(static_cast<BGZF *>(file_));
}

bool BgzfStream::write(const char *data, size_t bytes) {
  return bgzf_write(static_cast<BGZF *>(file_), data, bytes) == static_cast<ssize_t>(bytes);
}

bool BgzfStream::close() {
  BGZF *file = static_cast<BGZF *>(file_);
  file_ = nullptr;
  return bgzf_close(file) == 0;
}

bool append_bgzf_blocks(std::string &out, const char *data, size_t bytes) {
  // A block holds at most 64 KiB compressed; as bgzip, 0xff00 bytes of text
  // a block leave room for incompressible text.
  constexpr size_t kTextPerBlock = 0xff00;
  for (size_t done = 0; done < bytes;) {
    const size_t take = std::min(kTextPerBlock, bytes - done);
    const size_t start = out.size();
    out.resize(start + BGZF_MAX_BLOCK_SIZE);
    size_t length = BGZF_MAX_BLOCK_SIZE;
    if (bgzf_compress(&out[start], &length, data + done, take, -1) != 0) {
      out.resize(start);
      return false;
    }
    out.resize(start + length);
    done += take;
  }
  return true;
}

std::string bgzf_end_of_file() {
  static const char kMarker[28] = {'\x1f', '\x8b', '\x08', '\x04', 0, 0, 0, 0, 0, '\xff', '\x06', 0, 'B', 'C',
                                   '\x02', 0, '\x1b', 0, '\x03', 0, 0, 0, 0, 0, 0, 0, 0, 0};
  return std::string(kMarker, sizeof kMarker);
}

bool build_tabix_index(const std::string &path, const std::string &index_path) {
  tbx_conf_t conf = {TBX_GENERIC, 1, 2, 2, '#', 0};
  return tbx_index_build2(path.c_str(), index_path.c_str(), 0, &conf) == 0;
}
#else
bool bgzf_supported() { return false; }
std::string htslib_version() { return ""; }

BgzfStream::BgzfStream(int fd, const std::string &name, unsigned) {
  close_descriptor(fd);
  check_bgzf_supported(name);
}
BgzfStream::~BgzfStream() {}
bool BgzfStream::write(const char *, size_t) { return false; }
bool BgzfStream::close() { return false; }
bool build_tabix_index(const std::string &, const std::string &) { return false; }
bool append_bgzf_blocks(std::string &, const char *, size_t) { return false; }
std::string bgzf_end_of_file() { return ""; }
#endif

void check_bgzf_supported(const std::string &name) {
  if (!bgzf_supported())
    throw ScanError(name + ": this build of tesmora-scan cannot write bgzipped output (it was built without "
                    "htslib); name the output without .gz and compress it with bgzip");
}

namespace {

bool path_exists(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

class BgzfOutput : public RowOutput {
 public:
  BgzfOutput(const std::string &path, unsigned threads, bool index_by_position)
      : path_(path), file_(new OutputFile(path)) {
    const int fd = duplicate_descriptor(file_->descriptor());
    if (fd < 0) throw ScanError(path + ": cannot start bgzipped output");
    stream_.reset(new BgzfStream(fd, path, threads));
    index_ = index_by_position && !file_->in_place();
    if (index_) {
      file_->set_before_publish([this](const std::string &temporary) {
        if (!order_.indexable()) return;
        temporary_index_ = temporary + ".tbi";
        if (!build_tabix_index(temporary, temporary_index_)) {
          std::remove(temporary_index_.c_str());
          temporary_index_.clear();
          throw ScanError(path_ + ".tbi: cannot write the tabix index");
        }
      });
    }
  }

  ~BgzfOutput() override {
    stream_.reset();
    file_.reset();
    if (!temporary_index_.empty()) std::remove(temporary_index_.c_str());
  }

  void write(const std::string &text) override {
    if (index_) order_.add(text);
    errno = 0;
    if (!stream_->write(text.data(), text.size()))
      throw ScanError("cannot write to " + path_ + ": " + (errno != 0 ? std::strerror(errno) : "write error"));
  }

  void commit() override {
    errno = 0;
    const bool closed = stream_->close();
    stream_.reset();
    if (!closed)
      throw ScanError("cannot write to " + path_ + ": " + (errno != 0 ? std::strerror(errno) : "write error"));
    file_->commit();
    if (!index_) return;
    const std::string index = path_ + ".tbi";
    if (!temporary_index_.empty()) {
      if (std::rename(temporary_index_.c_str(), index.c_str()) != 0)
        throw ScanError(index + ": cannot rename " + temporary_index_ + " to it: " + std::strerror(errno));
      temporary_index_.clear();
      return;
    }
    // An index left by an earlier scan would not describe this file.
    if (path_exists(index) && std::remove(index.c_str()) != 0)
      throw ScanError(index + ": cannot remove this index of an earlier scan: " + std::strerror(errno));
    note_ = "no tabix index: " + order_.why_not();
  }

  std::string note() const override { return note_; }

 private:
  std::string path_;
  std::unique_ptr<OutputFile> file_;
  std::unique_ptr<BgzfStream> stream_;
  bool index_ = false;
  RowOrder order_;
  std::string temporary_index_;
  std::string note_;
};

}  // namespace

std::unique_ptr<RowOutput> open_bgzf_output(const std::string &path, unsigned threads, bool index_by_position) {
  check_bgzf_supported(path);
  return std::unique_ptr<RowOutput>(new BgzfOutput(path, threads, index_by_position));
}

}  // namespace tesmora_scan
