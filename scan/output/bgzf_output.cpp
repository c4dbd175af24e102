#include "output/bgzf_output.h"

#include <fcntl.h>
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
#include <htslib/hfile.h>
#include <htslib/hts.h>
#include <htslib/hts_log.h>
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

// Points `fd` at the null device: what is still buffered for a file that
// failed is then written nowhere, and htslib, whose close gives up (and
// keeps its memory) while a write fails, closes and frees all.
[[maybe_unused]] void discard_further_writes(int fd) {
#if defined(_WIN32)
  const int null_fd = _open("NUL", _O_WRONLY);
  if (null_fd < 0) return;
  _dup2(null_fd, fd);
  _close(null_fd);
#else
  const int null_fd = ::open("/dev/null", O_WRONLY);
  if (null_fd < 0) return;
  ::dup2(null_fd, fd);
  ::close(null_fd);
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

namespace {

// A failed write's reason as the system gave it ("No space left on
// device"): htslib keeps it on the file, since its compression threads
// write and their errno is not this thread's.
void take_write_error(BGZF *file) {
  const int error = herrno(file->fp);
  if (error != 0) errno = error;
}

}  // namespace

BgzfStream::BgzfStream(int fd, const std::string &name, unsigned threads) {
  // Failures are reported as one line of the scan's own, not htslib's too.
  hts_set_log_level(HTS_LOG_OFF);
  BGZF *file = bgzf_dopen(fd, "w");
  if (file == nullptr) {
    close_descriptor(fd);
    throw ScanError(name + ": cannot start bgzipped output");
  }
  // Compression on other threads is an optimisation; without it the output
  // is the same.
  if (threads > 1) bgzf_mt(file, static_cast<int>(threads), 64);
  file_ = file;
  fd_ = fd;
}

// Writes out every block and htslib's buffer; false on failure, with the
// system's reason in errno where it gave one.
bool flush_all(BGZF *file) {
  if (bgzf_flush(file) == 0 && hflush(file->fp) == 0 && file->errcode == 0) return true;
  take_write_error(file);
  return false;
}

// After a failed write: lets htslib close (see discard_further_writes).
void forget_failure(BGZF *file, int fd) {
  discard_further_writes(fd);
  hclearerr(file->fp);
  file->errcode = 0;
}

BgzfStream::~BgzfStream() {
  if (file_ == nullptr) return;
  BGZF *file = static_cast<BGZF *>(file_);
  if (write_failed_ || !flush_all(file)) forget_failure(file, fd_);
  bgzf_close(file);
}

bool BgzfStream::write(const char *data, size_t bytes) {
  BGZF *file = static_cast<BGZF *>(file_);
  if (bgzf_write(file, data, bytes) == static_cast<ssize_t>(bytes)) return true;
  take_write_error(file);
  write_failed_ = true;
  return false;
}

bool BgzfStream::close() {
  BGZF *file = static_cast<BGZF *>(file_);
  file_ = nullptr;
  // Flushed first, so that every block's write has been tried while the
  // file still holds the reason of a failure.
  errno = 0;
  const bool flushed = !write_failed_ && flush_all(file);
  const int error = errno;
  if (!flushed) forget_failure(file, fd_);
  const bool closed = bgzf_close(file) == 0;
  if (flushed && closed) return true;
  errno = error;
  return false;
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
