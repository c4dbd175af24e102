/*
 * Writes the scan's rows either in place or into a temporary beside the target that commit()
 * renames over it. The constructor makes that choice, and from then on an empty temporary_ means
 * in place. commit() flushes, closes, runs the hook and renames, in that order; the destructor
 * removes a temporary that was not committed. The interrupt handlers are told of the temporary as
 * it comes and goes, so calls to them must stay in step with the file.
 */
#include "output/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "common/interrupt.h"
#include "common/scan_common.h"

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

// Creates PATH.tmp.PID.K for the first K that does not exist yet, with the
// mode of the file it will replace (`existing`, or nullptr for a new file,
// which gets the umask's).  The name is handed to the signal handlers before
// the file exists, so that no moment leaves it behind.
std::FILE *create_temporary(const std::string &path, const struct stat *existing, std::string &temporary) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    // For out.tsv, process 812 and the first attempt this is out.tsv.tmp.812.0; staying in the
    // target's directory keeps the later rename within one file system.
    temporary = path + ".tmp." + std::to_string(current_process_id()) + "." + std::to_string(attempt);
    if (!set_interrupt_temporary(temporary.c_str())) {
      // The caller reports strerror(errno), so a name that was not accepted needs a code of its
      // own.
      errno = ENAMETOOLONG;
      return nullptr;
    }
#if defined(_WIN32)
    (void)existing;
    const int fd = _open(temporary.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd >= 0) return _fdopen(fd, "wb");
#else
    // O_EXCL makes a taken name fail with EEXIST, which leads to the next attempt, instead of
    // opening another file's contents.
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      // The umask limits the mode given to open but not fchmod, so the old file's permission bits
      // are set here.
      if (existing != nullptr && fchmod(fd, existing->st_mode & 07777) != 0) {
        const int error = errno;
        close(fd);
        std::remove(temporary.c_str());
        set_interrupt_temporary(nullptr);
        errno = error;
        return nullptr;
      }
      return fdopen(fd, "w");
    }
#endif
    // Other errors would come back with the next name too, so the loop ends at once.
    if (errno != EEXIST) break;
  }
  const int error = errno;
  set_interrupt_temporary(nullptr);
  errno = error;
  return nullptr;
}

void remove_temporary(const std::string &temporary) {
  set_interrupt_temporary(nullptr);
  std::remove(temporary.c_str());
}

// Without the flag MoveFileExA refuses an existing target, where rename replaces it.
bool replace_file(const std::string &from, const std::string &to) {
#if defined(_WIN32)
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
  return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

}  // namespace

OutputFile::OutputFile(const std::string &path) : path_(path) {
  if (path.empty() || path == "-") {
    stream_ = stdout;
    name_ = "standard output";
    set_interrupt_writes_in_place(true);
  } else {
    name_ = path;
    struct stat info;
    // stat follows a symbolic link, so this describes the link's target; lstat below looks at the
    // link itself.
    const bool exists = stat(path.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) throw ScanError(path + ": is a directory");
#if defined(_WIN32)
    const bool plain_file = !exists || S_ISREG(info.st_mode);
#else
    struct stat link;
    const bool plain_file = lstat(path.c_str(), &link) != 0 || S_ISREG(link.st_mode);
#endif
    if (!plain_file) {
      // A device, a pipe or a symbolic link (/dev/null, a FIFO, /dev/stdout)
      // is written in place: renaming over it would replace it with a plain
      // file.
      stream_ = std::fopen(path.c_str(), "wb");
      if (stream_ == nullptr) throw ScanError(path + ": cannot open for writing: " + std::strerror(errno));
      set_interrupt_writes_in_place(true);
    } else {
#if !defined(_WIN32)
      // Replacing a file one may not write would be a surprise: `>` refuses.
      if (exists && access(path.c_str(), W_OK) != 0)
        throw ScanError(path + ": cannot open for writing: " + std::strerror(errno));
#endif
      stream_ = create_temporary(path, exists ? &info : nullptr, temporary_);
      if (stream_ == nullptr)
        throw ScanError(path + ": cannot create the output file: " + std::strerror(errno));
    }
  }
  std::setvbuf(stream_, nullptr, _IOFBF, kBufferBytes);
}

OutputFile::~OutputFile() {
  // A null stream means commit() took over the closing and has dealt with the temporary itself.
  if (stream_ == nullptr) return;
  if (stream_ == stdout) {
    if (!committed_) std::fflush(stdout);
    return;
  }
  std::fclose(stream_);
  if (!temporary_.empty() && !committed_) remove_temporary(temporary_);
}

void OutputFile::fail_write(int error_number) {
  throw ScanError("cannot write to " + name_ + ": " +
                  (error_number != 0 ? std::strerror(error_number) : "write error"));
}

void OutputFile::write(const std::string &text) {
  // Cleared so that a failure which sets no errno is not reported with a stale code.
  errno = 0;
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stream_) != text.size())
    fail_write(errno);
}

void OutputFile::commit() {
  errno = 0;
  if (temporary_.empty()) {
    // Set before the flush: rows written in place cannot be taken back, and the destructor need
    // not flush again.
    committed_ = true;
    if (std::fflush(stream_) != 0 || std::ferror(stream_)) fail_write(errno);
    return;
  }
  const bool flushed = std::fflush(stream_) == 0 && !std::ferror(stream_);
  const int flush_error = errno;
  // Detached before fclose, as a stream must not be closed twice and the destructor would
  // otherwise do so.
  std::FILE *stream = stream_;
  stream_ = nullptr;
  const bool closed = std::fclose(stream) == 0;
  const int close_error = errno;
  if (!flushed || !closed) {
    remove_temporary(temporary_);
    committed_ = true;
    fail_write(!flushed ? flush_error : close_error);
  }
  if (before_publish_) {
    try {
      before_publish_(temporary_);
    } catch (...) {
      remove_temporary(temporary_);
      committed_ = true;
      throw;
    }
  }
  // A signal that arrives from here to end_publish() comes back as that call's result, 0 meaning
  // none.
  begin_publish();
  if (!replace_file(temporary_, path_)) {
    const int rename_error = errno;
    end_publish();
    remove_temporary(temporary_);
    committed_ = true;
    throw ScanError(path_ + ": cannot rename " + temporary_ + " to it: " + std::strerror(rename_error));
  }
  committed_ = true;
  const int signal_number = end_publish();
  if (signal_number != 0) {
    // The signal came as the finished output was being put in place.
    std::fprintf(stderr, "tesmora-scan: interrupted by %s after %s was written in full\n",
                 signal_name(signal_number), path_.c_str());
    std::fflush(stderr);
    // _exit runs no destructors and flushes no streams, hence the explicit flush above. The status
    // follows the shell's convention: 130 for SIGINT, which is 2.
    _exit(128 + signal_number);
  }
}

// Needs an open stream: once commit() has closed a temporary, stream_ is null.
int OutputFile::descriptor() const { return fileno(stream_); }

}  // namespace tesmora_scan
