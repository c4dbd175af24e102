// The scan's output: standard output, or a named file written under a
// temporary name in the same directory and renamed over the name only when
// the scan has succeeded, so that a failed scan leaves no output file.  A
// name that is a device, a pipe or a symbolic link is written in place.
#ifndef TESMORA_SCAN_OUTPUT_FILE_H
#define TESMORA_SCAN_OUTPUT_FILE_H

#include <cstdio>
#include <string>

namespace tesmora_scan {

class OutputFile {
 public:
  // An empty path or "-" is standard output.  Throws ScanError when the
  // temporary file cannot be created.
  explicit OutputFile(const std::string &path);
  ~OutputFile();  // removes the temporary file unless committed
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  // Throws ScanError naming the output on a failed write (a full disk...).
  void write(const std::string &text);
  // Flushes, closes and renames; throws ScanError on failure.
  void commit();
  // After a failed scan: standard output keeps the rows written so far;
  // a file's temporary is removed.
  void abandon();
  const std::string &name() const { return name_; }

 private:
  void fail_write(int error_number);
  std::FILE *stream_ = nullptr;
  std::string path_;
  std::string temporary_;
  std::string name_;
  bool committed_ = false;
};

}  // namespace tesmora_scan

#endif
