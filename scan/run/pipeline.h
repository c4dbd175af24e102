// The scan of a variant source: a reader fills batches of variants in file
// order, worker threads count and test them, and a writer puts their rows out
// in file order.  A fixed number of batches is in flight, so memory does not
// grow with the number of variants.
#ifndef TESMORA_SCAN_PIPELINE_H
#define TESMORA_SCAN_PIPELINE_H

#include <memory>
#include <vector>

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

// A scan of several traits: every variant's calls counted for each trait
// (see TraitCounter) and each trait's row made by its own format, into its
// own output, or all into one output (the long table: a variant's rows in
// trait order).
struct TraitTargets {
  const TraitCounting *counter = nullptr;
  std::vector<const RowFormat *> formats;  // one per trait
  std::vector<RowOutput *> outputs;        // one per trait, or one for them all
};

// What a scan of several traits found of each trait.
struct TraitResult {
  int64_t tested = 0, below_maf = 0, x_tested = 0;
  std::unique_ptr<InflationFactor> lambda;
};

// As run_pipeline, for several traits: writes each output's header and
// rows; `results` gets one element per trait (untestable ones stay empty).
// The BatchStats' tested counts the variants counted for the traits.
BatchStats run_trait_pipeline(VariantSource &source, const AlleleTest &test, const TraitTargets &targets,
                              const PipelineOptions &options, std::vector<TraitResult> &results);

}  // namespace tesmora_scan

#endif
