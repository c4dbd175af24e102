// Bgzipped output (BGZF, which zcat, bgzip -d and tabix read) through
// htslib, and its tabix index.  Builds without htslib (the Windows build)
// cannot write it and say so.
#ifndef TESMORA_SCAN_BGZF_OUTPUT_H
#define TESMORA_SCAN_BGZF_OUTPUT_H

#include <stdint.h>

#include <memory>
#include <string>

#include "output/output_file.h"

namespace tesmora_scan {

// A name ending in .gz or .bgz.
bool is_bgzf_name(const std::string &path);
// False when this build was made without htslib.
bool bgzf_supported();
// htslib's version, or "" in a build without it.
std::string htslib_version();
// In a build without htslib, a ScanError naming `name` that says so.
void check_bgzf_supported(const std::string &name);

class BgzfStream {
 public:
  // Takes over the open, empty file `fd`; compresses on `threads` threads.
  // Throws ScanError naming `name`.
  BgzfStream(int fd, const std::string &name, unsigned threads);
  ~BgzfStream();  // closes without reporting errors
  BgzfStream(const BgzfStream &) = delete;
  BgzfStream &operator=(const BgzfStream &) = delete;
  bool write(const char *data, size_t bytes);
  // Writes the last block and the end-of-file marker and closes the file.
  bool close();

 private:
  void *file_ = nullptr;  // BGZF
  int fd_ = -1;           // its descriptor, which it closes
  bool write_failed_ = false;
};

// Appends `bytes` bytes of text as BGZF blocks to `out` (no end-of-file
// marker), compressed on this thread; false on failure (or without htslib).
bool append_bgzf_blocks(std::string &out, const char *data, size_t bytes);
// BGZF's end-of-file marker, the empty block that closes a file.
std::string bgzf_end_of_file();

// Writes the tabix index of the bgzipped rows at `path` to `index_path`:
// sequence in column 1, position in column 2, lines starting with '#' (the
// header) as comments.  Returns false on failure.
bool build_tabix_index(const std::string &path, const std::string &index_path);

// Bgzipped rows at `path`, written as an OutputFile is (a temporary renamed
// into place on success, a device in place), compressed on `threads`
// threads.  With `index_by_position`, when the file is renamed into place
// and its rows are sorted, PATH.tbi is written beside it (built from the
// temporary, then renamed); when they are not, an index left by an earlier
// scan is removed and note() says why none was written.  In a build
// without htslib a ScanError says it cannot be written.
std::unique_ptr<RowOutput> open_bgzf_output(const std::string &path, unsigned threads, bool index_by_position);

}  // namespace tesmora_scan

#endif
