// The scan's output: standard output, or a named file written under a
// temporary name in the same directory and renamed over the name only when
// the scan has succeeded, so that a failed scan leaves no output file.  A
// name that is a device, a pipe or a symbolic link is written in place.
// A name ending in .gz (or .bgz) is written bgzipped; when asked, and when
// the rows allow it, a tabix index NAME.tbi is written beside it under the
// same rule.
#ifndef TESMORA_SCAN_OUTPUT_FILE_H
#define TESMORA_SCAN_OUTPUT_FILE_H

#include <cstdio>
#include <memory>
#include <string>

#include "bgzf_output.h"

namespace tesmora_scan {

struct OutputOptions {
  unsigned threads = 1;            // for compressing bgzipped output
  bool index_by_position = false;  // rows start CHROM, POS: index them
};

class OutputFile {
 public:
  // An empty path or "-" is standard output.  Throws ScanError when the
  // temporary file cannot be created, or for a .gz name in a build that
  // cannot write it.
  explicit OutputFile(const std::string &path, const OutputOptions &options = OutputOptions());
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
  // After commit: whether a tabix index was written, and if one was asked
  // for but not written, why not.
  bool indexed() const { return indexed_; }
  const std::string &why_not_indexed() const { return why_not_indexed_; }

 private:
  void fail_write(int error_number);
  void remove_temporaries();
  std::FILE *stream_ = nullptr;
  std::unique_ptr<BgzfStream> bgzf_;
  bool index_by_position_ = false;
  RowOrder row_order_;
  bool indexed_ = false;
  std::string why_not_indexed_;
  std::string path_;
  std::string temporary_;
  std::string name_;
  bool committed_ = false;
};

}  // namespace tesmora_scan

#endif
