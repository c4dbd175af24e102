// Counts files: one marker a line, an optional name followed by six genotype
// counts (group 1 AA AB BB, group 2 AA AB BB), separated by blanks or tabs.
// Blank lines and everything from a '#' to the end of a line are ignored.
#ifndef TESMORA_SCAN_COUNTS_FILE_H
#define TESMORA_SCAN_COUNTS_FILE_H

#include <stdint.h>

#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "input/genotype_input.h"

namespace tesmora_scan {

// Parses one line into a marker name ("." when there is none) and six counts,
// cutting the line at its comment and using `fields` as scratch.  Returns
// false for a blank or comment-only line; throws ScanError "NAME:LINE:
// reason" for a malformed one.
bool parse_counts_line(std::string &line, const std::string &name, int64_t line_number,
                       std::vector<std::string> &fields, std::string &marker, GenotypeCounts &counts);

// Reads `in` (named `name` in messages), which must outlive the input.  A
// malformed line stops the scan after the rows before it have been written.
std::unique_ptr<GenotypeInput> read_counts(std::istream &in, const std::string &name);

// Opens the file, or standard input for "" or "-".
std::unique_ptr<GenotypeInput> open_counts_file(const std::string &path);

}  // namespace tesmora_scan

#endif
