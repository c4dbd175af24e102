// What a scan found, filled as it runs and read by the summary: the
// readers' finds of the selection and the lists, the pipeline's counts and
// λ, and what the output says of itself once committed.
#ifndef TESMORA_SCAN_REPORT_H
#define TESMORA_SCAN_REPORT_H

#include <string>

#include "input/open_input.h"
#include "input/variant_source.h"
#include "output/inflation.h"
#include "run/pipeline.h"

namespace tesmora_scan {

struct ScanReport {
  InputFinds finds;         // the readers'
  BatchStats stats;         // the pipeline's
  InflationFactor lambda;   // the pipeline's: every P written
  InflationFactor pooled_lambda;  // with --strata: the P of each variant's pooled counts
  std::vector<TraitResult> traits;  // the pipeline's, for several traits: each one's counts and λ
  std::string output_note;  // the output's, after commit
};

}  // namespace tesmora_scan

#endif
