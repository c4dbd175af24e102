// Text VCF records, parsed without htslib: the reader takes a line's first
// columns, and workers tally its genotype calls.
#ifndef TESMORA_SCAN_VCF_TEXT_H
#define TESMORA_SCAN_VCF_TEXT_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "input/call_verdict.h"
#include "input/variant_source.h"
#include "people/samples.h"

namespace tesmora_scan {

// What the reader needs of a data line.
struct VcfLineStart {
  std::string_view chromosome;
  int64_t position = 0;
  std::string_view id;
  bool multiallelic = false;  // ALT lists more than one allele
};

// Reads CHROM, POS, ID and ALT.  Returns nullptr, or the reason the line cannot
// be read ("too few columns", "no valid CHROM and POS", a POS beyond
// kMaxPosition).
const char *read_line_start(std::string_view line, VcfLineStart &out);

// One sample's GT text (up to ':', a tab or the end): alleles separated by
// '/' or '|', each a number or '.'.  An allele beyond the record's
// `alleles` makes the call kInvalidAllele, a missing one kMissing; phasing
// is ignored.
CallVerdict text_call_verdict(const char *p, const char *end, int alleles);

// Parses a biallelic (or monomorphic) data line: points the variant's POS,
// ID, A1 (ALT) and A2 (REF) into `line` and tallies the calls of the people
// in `groups`, one a sample column.  A record without GT has every call
// missing and sets tally.without_gt.  Returns an empty string, or the reason
// the record cannot be used; POS is set before any reason is given.
std::string tally_text_record(std::string_view line, const std::vector<Group> &groups, Variant &variant,
                              VerdictTally &tally);

}  // namespace tesmora_scan

#endif
