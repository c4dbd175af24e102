// The scan's output: standard output, or a named file written under a
// temporary name in the same directory and renamed over the name only when
// the scan has succeeded, so that a failed scan leaves no output file.  A
// name that is a device, a pipe or a symbolic link is written in place.
#ifndef TESMORA_SCAN_OUTPUT_FILE_H
#define TESMORA_SCAN_OUTPUT_FILE_H

#include <cstdio>
#include <functional>
#include <string>

namespace tesmora_scan {

// Where the rows of a scan go, as one transaction: commit() once every row is
// written; an output destroyed uncommitted (a failed scan) leaves no output
// file, and standard output keeps the rows written so far.
class RowOutput {
 public:
  virtual ~RowOutput() = default;
  // Throws ScanError naming the output on a failed write (a full disk...).
  virtual void write(const std::string &text) = 0;
  // Throws ScanError on failure, and the output is then gone.
  virtual void commit() = 0;
  // After commit: what the summary should say about the output, if anything.
  virtual std::string note() const { return ""; }
};

class OutputFile : public RowOutput {
 public:
  // An empty path or "-" is standard output.  Throws ScanError when the
  // temporary file cannot be created.
  explicit OutputFile(const std::string &path);
  ~OutputFile() override;  // removes the temporary file unless committed
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  void write(const std::string &text) override;
  // Flushes, closes and renames.
  void commit() override;

  // The open file, for a writer that writes it through a descriptor of its
  // own (the bgzipped output).
  int descriptor() const;
  // Written in place (standard output, a device): no temporary, no rename.
  bool in_place() const { return temporary_.empty(); }
  // Called by commit() with the closed temporary's name just before it is
  // renamed; what it throws abandons the output.
  void set_before_publish(std::function<void(const std::string &temporary)> hook) { before_publish_ = hook; }

 private:
  void fail_write(int error_number);
  std::FILE *stream_ = nullptr;
  std::string path_;
  std::string temporary_;
  std::string name_;
  bool committed_ = false;
  std::function<void(const std::string &)> before_publish_;
};

}  // namespace tesmora_scan

#endif
