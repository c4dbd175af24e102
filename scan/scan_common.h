// What every part of the scan shares: the error that stops a scan, the test
// as the module provides it, and plain text helpers.
#ifndef TESMORA_SCAN_COMMON_H
#define TESMORA_SCAN_COMMON_H

#include <stdint.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tesmora_scan {

// Bad input or a failed read or write: the scan stops, the message (one line,
// naming the file and, where there is one, the line) goes to standard error
// and the exit status is 1.
class ScanError : public std::runtime_error {
 public:
  explicit ScanError(const std::string &message) : std::runtime_error(message) {}
};

// A bad command line: usage message, exit status 2.
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string &message) : std::runtime_error(message) {}
};

// The exact test's table covers samples of up to this many individuals.
constexpr int64_t kMaxIndividuals = 49999;

using TestFunction = double (*)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);

// Case AA, AB, BB, control AA, AB, BB, with A the allele called A1.
struct GenotypeCounts {
  int32_t counts[6] = {0, 0, 0, 0, 0, 0};
  int32_t missing = 0;
};

// Splits at blanks and tabs (and a trailing CR), reusing `fields`' storage.
void split_whitespace(const std::string &line, std::vector<std::string> &fields);

// The file must exist and not be a directory; otherwise a ScanError naming it.
void check_readable_file(const std::string &path);
// As check_readable_file, and it must be a plain file, not a FIFO or a device.
void check_regular_file(const std::string &path);

// Appends a tab and p with 17 significant digits, which read back as the same double.
void append_p_value(std::string &out, double p);

void append_int(std::string &out, int64_t value);

// The end of a genotype row: a tab and each of the six counts, a tab and
// MISSING, the p-value from `test`, and the newline.
void append_counts_and_p(std::string &out, const int32_t counts[6], int64_t missing, TestFunction test);

}  // namespace tesmora_scan

#endif
