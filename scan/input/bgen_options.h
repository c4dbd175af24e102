// What --bgen, --sample and --hard-call-threshold say, for the BGEN reader.
#ifndef TESMORA_SCAN_BGEN_OPTIONS_H
#define TESMORA_SCAN_BGEN_OPTIONS_H

#include <string>

namespace tesmora_scan {

// Which of a variant's two alleles is REF, as plink2's --bgen modifiers say;
// the other is ALT, which the scan counts as A1.  ref-unknown reads as
// ref-last, as in plink2.
enum class BgenRefAllele { kFirst, kLast, kUnknown };

struct BgenOptions {
  std::string path;         // --bgen FILE
  BgenRefAllele ref = BgenRefAllele::kFirst;
  std::string sample_file;  // --sample FILE; empty: the file's own identifiers
  double hard_call_threshold = 0.1;
};

}  // namespace tesmora_scan

#endif
