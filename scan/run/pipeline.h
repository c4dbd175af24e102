// The scan of a variant source: a reader fills batches of variants in file
// order, worker threads count and test them and put their rows out in file
// order.  A fixed number of batches is in flight, so memory does not
// grow with the number of variants.
#ifndef TESMORA_SCAN_PIPELINE_H
#define TESMORA_SCAN_PIPELINE_H

#include "common/scan_common.h"
#include "input/variant_source.h"
#include "output/output_file.h"
#include "output/row_format.h"

namespace tesmora_scan {

class InflationFactor;

struct PipelineOptions {
  unsigned threads = 1;
  bool progress = false;  // redraw a progress line on standard error
  double min_maf = 0;     // --maf: variants below it are not tested
};

// Runs the scan, writing the header and the rows to `out` (but not
// committing it).  A variant of more people than the test covers gets P NA
// and one warning on standard error.  Every P written goes to `inflation`,
// unless null, the report's.  Throws ScanError after writing the rows that
// precede the failing variant.
BatchStats run_pipeline(VariantSource &source, const AlleleTest &test, const RowFormat &format, RowOutput &out,
                        const PipelineOptions &options, InflationFactor *inflation = nullptr);

}  // namespace tesmora_scan

#endif
