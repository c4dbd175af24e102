// Counts files: one marker a line, an optional name followed by six genotype
// counts (group 1 AA AB BB, group 2 AA AB BB), separated by blanks or tabs.
// Blank lines and everything from a '#' to the end of a line are ignored.
#ifndef TESMORA_SCAN_COUNTS_FILE_H
#define TESMORA_SCAN_COUNTS_FILE_H

#include <istream>
#include <string>

#include "output_file.h"
#include "scan_common.h"

namespace tesmora_scan {

// Writes a header, then name, counts and p-value, tab-separated, with the
// p-value at full double precision.  A marker of more than 49,999
// individuals gets NA, with one warning naming FILE:LINE, and is never
// passed to the module (whose own refusal line would name no marker).  A
// malformed line is a ScanError "FILE:LINE: reason", after the rows before
// it have been written.
void scan_counts_file(std::istream &in, const std::string &source, TestFunction test, OutputFile &out);

}  // namespace tesmora_scan

#endif
