// The scan's output as --out names it: chooses between a plain output file
// and a bgzipped one.
#ifndef TESMORA_SCAN_OPEN_OUTPUT_H
#define TESMORA_SCAN_OPEN_OUTPUT_H

#include <memory>
#include <string>

#include "output/output_file.h"

namespace tesmora_scan {

struct OutputOptions {
  unsigned threads = 1;            // for compressing bgzipped output
  bool index_by_position = false;  // rows start CHROM, POS: a .gz gets a tabix index
};

// The output for --out PATH (empty or "-": standard output); a PATH ending
// in .gz or .bgz is bgzipped (see bgzf_output.h).
std::unique_ptr<RowOutput> open_output(const std::string &path, const OutputOptions &options = OutputOptions());

}  // namespace tesmora_scan

#endif
