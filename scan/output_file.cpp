/*
 * Writes scan results to standard output, straight into a device, pipe or link, or into a
 * temporary file that commit() renames to its final name. The constructor picks the route and
 * opens either a C stream or, for a name that is_bgzf_name() accepts, a BgzfStream; write() and
 * commit() branch on which of the two is set. An empty temporary_ tells the later steps that there
 * is nothing to rename or remove. committed_ means settled, by commit() or by abandon(), and stops
 * the destructor from deleting. Rows also pass through row_order_, which decides at commit whether
 * a tabix index can be built.
 */
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "scan_common.h"

namespace tesmora_scan {

namespace {

constexpr size_t kBufferBytes = 1 << 20;

int current_process_id() {
#if defined(_WIN32)
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

// Creates PATH.tmp.PID.K for the first K that does not exist yet; returns
// its descriptor or -1.
int create_temporary(const std::string &path, std::string &temporary) {
  // The exclusive flag makes the test for existence and the creation one step, so two processes
  // cannot get the same file. With process 4321, out.tsv gives out.tsv.tmp.4321.0, then
  // out.tsv.tmp.4321.1 if that exists. An error other than EEXIST ends the loop at once, with
  // errno left for the caller's message.
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = path + ".tmp." + std::to_string(current_process_id()) + "." + std::to_string(attempt);
#if defined(_WIN32)
    const int fd = _open(temporary.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
#endif
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -1;
  }
  return -1;
}

std::FILE *stream_on(int fd) {
#if defined(_WIN32)
  return _fdopen(fd, "wb");
#else
  return fdopen(fd, "w");
#endif
}

bool file_exists(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

bool replace_file(const std::string &from, const std::string &to) {
#if defined(_WIN32)
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
  return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

}  // namespace

OutputFile::OutputFile(const std::string &path, const OutputOptions &options) : path_(path) {
  if (path.empty() || path == "-") {
    stream_ = stdout;
    name_ = "standard output";
  } else {
    name_ = path;
    const bool compressed = is_bgzf_name(path);
    if (compressed) check_bgzf_supported(path);
    struct stat info;
    const bool exists = stat(path.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) throw ScanError(path + ": is a directory");
#if defined(_WIN32)
    const bool plain_file = !exists || S_ISREG(info.st_mode);
#else
    // lstat looks at the link itself where stat follows it, so a link to a regular file does not
    // count as plain. A name that does not exist yet makes lstat fail and does count as plain.
    struct stat link;
    const bool plain_file = lstat(path.c_str(), &link) != 0 || S_ISREG(link.st_mode);
#endif
    if (!plain_file) {
      // A device, a pipe or a symbolic link (/dev/null, a FIFO, /dev/stdout)
      // is written in place: renaming over it would replace it with a plain
      // file.
      if (compressed) {
#if !defined(_WIN32)
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd < 0) throw ScanError(path + ": cannot open for writing: " + std::strerror(errno));
        bgzf_.reset(new BgzfStream(fd, path, options.threads));
#endif
      } else {
        stream_ = std::fopen(path.c_str(), "wb");
      }
    } else {
      const int fd = create_temporary(path, temporary_);
      if (fd < 0) throw ScanError(path + ": cannot create the output file: " + std::strerror(errno));
      if (compressed) {
        try {
          bgzf_.reset(new BgzfStream(fd, path, options.threads));
        } catch (...) {
          // The destructor does not run for an object whose constructor throws, so the temporary
          // is removed here.
          std::remove(temporary_.c_str());
          throw;
        }
        index_by_position_ = options.index_by_position;
      } else {
        stream_ = stream_on(fd);
      }
    }
    if (stream_ == nullptr && bgzf_ == nullptr)
      throw ScanError(path + ": cannot open for writing: " + std::strerror(errno));
  }
  if (stream_ != nullptr) std::setvbuf(stream_, nullptr, _IOFBF, kBufferBytes);
}

void OutputFile::remove_temporaries() {
  if (temporary_.empty()) return;
  std::remove(temporary_.c_str());
  std::remove((temporary_ + ".tbi").c_str());
}

OutputFile::~OutputFile() {
  // Both writers are released before the removal, since Windows does not normally delete a file
  // that is still open.
  bgzf_.reset();
  if (stream_ != nullptr && stream_ != stdout) std::fclose(stream_);
  if (!committed_) remove_temporaries();
}

void OutputFile::abandon() {
  if (committed_) return;
  committed_ = true;
  if (temporary_.empty()) {
    if (bgzf_ != nullptr) bgzf_->close();
    bgzf_.reset();
    if (stream_ != nullptr) std::fflush(stream_);
    return;
  }
  bgzf_.reset();
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  remove_temporaries();
}

void OutputFile::fail_write(int error_number) {
  throw ScanError("cannot write to " + name_ + ": " +
                  (error_number != 0 ? std::strerror(error_number) : "write error"));
}

void OutputFile::write(const std::string &text) {
  // Cleared so that a failure which sets no errno is reported as "write error" and not with the
  // text of some older error.
  errno = 0;
  if (text.empty()) return;
  if (index_by_position_) row_order_.add(text);
  if (bgzf_ != nullptr ? !bgzf_->write(text.data(), text.size())
                       : std::fwrite(text.data(), 1, text.size(), stream_) != text.size())
    fail_write(errno);
}

void OutputFile::commit() {
  errno = 0;
  if (temporary_.empty()) {
    committed_ = true;
    if (bgzf_ != nullptr) {
      const bool closed = bgzf_->close();
      bgzf_.reset();
      if (!closed) fail_write(errno);
      return;
    }
    if (std::fflush(stream_) != 0 || std::ferror(stream_)) fail_write(errno);
    return;
  }
  bool flushed, closed;
  int flush_error, close_error;
  if (bgzf_ != nullptr) {
    flushed = true;
    flush_error = 0;
    closed = bgzf_->close();
    close_error = errno;
    bgzf_.reset();
  } else {
    flushed = std::fflush(stream_) == 0 && !std::ferror(stream_);
    flush_error = errno;
    std::FILE *stream = stream_;
    // Cleared before fclose, so that the destructor cannot close the same stream again.
    stream_ = nullptr;
    closed = std::fclose(stream) == 0;
    close_error = errno;
  }
  // From here on the destructor leaves the files alone, and the failures below remove the
  // temporaries themselves.
  committed_ = true;
  if (!flushed || !closed) {
    remove_temporaries();
    fail_write(!flushed ? flush_error : close_error);
  }
  const std::string index = path_ + ".tbi";
  if (index_by_position_ && row_order_.indexable()) {
    // The index is built from the closed temporary before any rename, so a failure here leaves an
    // earlier file of the final name untouched.
    if (!build_tabix_index(temporary_, temporary_ + ".tbi")) {
      remove_temporaries();
      throw ScanError(index + ": cannot write the tabix index");
    }
    indexed_ = true;
  } else if (index_by_position_) {
    why_not_indexed_ = row_order_.why_not();
  }
  if (!replace_file(temporary_, path_)) {
    // Saved first, because removing the temporaries may change errno.
    const int rename_error = errno;
    remove_temporaries();
    throw ScanError(path_ + ": cannot rename " + temporary_ + " to it: " + std::strerror(rename_error));
  }
  // An index left by an earlier scan would not describe this file.
  if (indexed_ ? !replace_file(temporary_ + ".tbi", index) : file_exists(index) && std::remove(index.c_str()) != 0) {
    const int index_error = errno;
    std::remove((temporary_ + ".tbi").c_str());
    throw ScanError(index + ": cannot " + (indexed_ ? "rename the new index to it" : "remove this stale index") +
                    ": " + std::strerror(index_error));
  }
}

}  // namespace tesmora_scan
