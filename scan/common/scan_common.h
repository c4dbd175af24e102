// What every part of the scan shares: the errors that stop a scan, the test
// as the module provides it, a variant's counts, and number formatting.
#ifndef TESMORA_SCAN_COMMON_H
#define TESMORA_SCAN_COMMON_H

#include <stdint.h>

#include <stdexcept>
#include <string>

#include "tesmora.h"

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

// The module's test, tesmora_allele_test or tesmora_test: six counts in, P out.
using TestFunction = double (*)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);

// tesmora_allele_test_ex and tesmora_hwe_test.
using ExtendedTestFunction = int (*)(const int32_t counts[6], unsigned flags, tesmora_result *out);
using HweTestFunction = int (*)(const int32_t counts[3], unsigned flags, tesmora_result *out);
// tesmora_strata_test.
using StrataTestFunction = int (*)(const tesmora_stratum *strata, int32_t n_strata, unsigned flags,
                                   tesmora_strata_workspace *workspace, tesmora_result *out);

// The test a scan runs, and the largest sample (cases plus controls with a
// call) it can be given.  `extended` gives -log10 p and the mid-p, `hwe` the
// Hardy-Weinberg test; both are null for a module that predates them, and
// the scan then writes -log10 of `function`'s p.
struct AlleleTest {
  TestFunction function = nullptr;
  int64_t max_individuals = 0;
  ExtendedTestFunction extended = nullptr;
  HweTestFunction hwe = nullptr;
  StrataTestFunction strata = nullptr;  // null for a module that predates it
};

// Case AA, AB, BB, control AA, AB, BB, with A the allele called A1.
struct GenotypeCounts {
  int32_t counts[6] = {0, 0, 0, 0, 0, 0};
  int32_t missing = 0;       // calls missing among the cases and controls
  int32_t case_missing = 0;  // of which the cases'
  // On X with its males: the males' alleles, one a male (case A1, case A2,
  // control A1, control A2), apart from the six counts, which are the
  // other people's; `missing` and `case_missing` include the males'.
  int32_t male_alleles[4] = {0, 0, 0, 0};
  int32_t male_hets = 0;  // males' heterozygous calls, counted as missing

  void add(const GenotypeCounts &other) {
    for (int k = 0; k < 6; ++k) counts[k] += other.counts[k];
    for (int k = 0; k < 4; ++k) male_alleles[k] += other.male_alleles[k];
    missing += other.missing;
    case_missing += other.case_missing;
    male_hets += other.male_hets;
  }
  // Adds the counts of males' calls on X made as of diploid people
  // (`calls`' six counts and missing): a homozygote is one allele (as plink
  // stores a haploid call), a heterozygote missing, as plink sets it.
  void add_male_calls(const GenotypeCounts &calls) {
    male_alleles[0] += calls.counts[0];
    male_alleles[1] += calls.counts[2];
    male_alleles[2] += calls.counts[3];
    male_alleles[3] += calls.counts[5];
    male_hets += calls.counts[1] + calls.counts[4];
    missing += calls.missing + calls.counts[1] + calls.counts[4];
    case_missing += calls.case_missing + calls.counts[1];
  }
};

// The file must exist and not be a directory; otherwise a ScanError naming it.
void check_readable_file(const std::string &path);
// As check_readable_file, and it must be a plain file, not a FIFO or a device.
void check_regular_file(const std::string &path);

// Appends a tab and p with 17 significant digits, which read back as the same
// double; a NaN (a variant not tested) is written NA.
void append_p_value(std::string &out, double p);

void append_int(std::string &out, int64_t value);

}  // namespace tesmora_scan

#endif
