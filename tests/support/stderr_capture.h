// Captures what is written to file descriptor 2 while an object is alive.  On
// Windows that is the C runtime's descriptor 2 (a module sharing the host's
// msvcrt writes its stderr there), in binary mode: the bytes are those
// written, before any CR-LF translation.
#ifndef TESMORA_TESTS_STDERR_CAPTURE_H
#define TESMORA_TESTS_STDERR_CAPTURE_H

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tesmora_test {

namespace descriptor {
#ifdef _WIN32
inline int duplicate(int fd) { return _dup(fd); }
inline int duplicate_onto(int fd, int onto) { return _dup2(fd, onto); }
inline void close_fd(int fd) { _close(fd); }
inline int read_some(int fd, char *buf, unsigned size) { return _read(fd, buf, size); }
inline void rewind_fd(int fd) { _lseek(fd, 0, SEEK_SET); }
inline int create(const std::string &path) {
  return _open(path.c_str(), _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
}
#else
inline int duplicate(int fd) { return dup(fd); }
inline int duplicate_onto(int fd, int onto) { return dup2(fd, onto) == onto ? 0 : -1; }
inline void close_fd(int fd) { close(fd); }
inline int read_some(int fd, char *buf, unsigned size) { return static_cast<int>(read(fd, buf, size)); }
inline void rewind_fd(int fd) { lseek(fd, 0, SEEK_SET); }
inline int create(const std::string &path) { return open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600); }
#endif

// An anonymous temporary file's own descriptor (the file goes with it).
inline int temporary() {
  std::FILE *file = std::tmpfile();
  if (file == nullptr) return -1;
  int fd = duplicate(fileno(file));
  std::fclose(file);
  return fd;
}
}  // namespace descriptor

class StderrCapture {
 public:
  // Into an anonymous temporary file.
  StderrCapture() { start(descriptor::temporary(), "a temporary file"); }
  // Into the file at path, created or emptied.
  explicit StderrCapture(const std::string &path) { start(descriptor::create(path), path); }
  StderrCapture(const StderrCapture &) = delete;
  StderrCapture &operator=(const StderrCapture &) = delete;
  ~StderrCapture() {
    restore();
    descriptor::close_fd(fd_);
  }
  // Stops capturing and returns everything written so far.
  std::string text() {
    restore();
    std::string out;
    descriptor::rewind_fd(fd_);
    char buf[4096];
    int got;
    while ((got = descriptor::read_some(fd_, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(got));
    return out;
  }

 private:
  // A capture that cannot start would make every check on it meaningless.
  void start(int fd, const std::string &where) {
    std::fflush(stderr);
    fd_ = fd;
    saved_ = descriptor::duplicate(2);
    if (fd_ < 0 || saved_ < 0 || descriptor::duplicate_onto(fd_, 2) != 0) {
      std::printf("cannot redirect standard error to %s\n", where.c_str());
      std::exit(2);
    }
#ifdef _WIN32
    _setmode(2, _O_BINARY);
#endif
  }
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    descriptor::duplicate_onto(saved_, 2);
    descriptor::close_fd(saved_);
    saved_ = -1;
  }
  int fd_;
  int saved_;
};

}  // namespace tesmora_test

#endif
