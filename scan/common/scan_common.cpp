/*
 * Tests input paths with stat, without opening them, adds numbers as text to the end of a caller's
 * string, and counts the processors available. The path checks return nothing on success and throw
 * ScanError, with the path in front, on failure.
 */
#include "common/scan_common.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/threads.h"

#if defined(__linux__)
#include <sched.h>
#endif

namespace tesmora_scan {

void check_readable_file(const std::string &path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0)
    throw ScanError(path + ": cannot open: " + std::strerror(errno));
  if (S_ISDIR(info.st_mode)) throw ScanError(path + ": is a directory, not a file");
}

void check_regular_file(const std::string &path) {
  check_readable_file(path);
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
#if defined(S_ISFIFO)
    if (S_ISFIFO(info.st_mode)) throw ScanError(path + ": is a FIFO (named pipe); a plain file is needed here");
#endif
    throw ScanError(path + ": is a device or other special file; a plain file is needed here");
  }
}

void append_p_value(std::string &out, double p) {
  if (std::isnan(p)) {
    out += "\tNA";
    return;
  }
  char text[40];
  // At most a tab, a sign, 17 digits, a point and an exponent such as e-308: 25 characters, within
  // the 40.
  const int length = std::snprintf(text, sizeof text, "\t%.17g", p);
  out.append(text, static_cast<size_t>(length));
}

void append_int(std::string &out, int64_t value) {
  char text[24];
  char *end = text + sizeof text;
  char *digits = end;
  const bool negative = value < 0;
  // Negated as unsigned because INT64_MIN has no positive int64_t: 0 - 2^63 wraps to
  // 9223372036854775808, its magnitude.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    *--digits = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) *--digits = '-';
  out.append(digits, static_cast<size_t>(end - digits));
}

unsigned available_cores() {
#if defined(__linux__)
  cpu_set_t set;
  // The affinity mask counts only processors this process may run on: 4 when bound to 4 of 64. If
  // the call fails, the general count below serves.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
#endif
#if defined(_WIN32)
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
#else
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? count : 1;
#endif
}

}  // namespace tesmora_scan
