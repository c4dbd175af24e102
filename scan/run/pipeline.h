// The scan of a variant source: a reader fills batches of variants in file
// order, worker threads count and test them and put their rows out in file
// order.  A fixed number of batches is in flight, so memory does not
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

// The variant filters, as plink1.9 means its flags of the same names; each
// is computed on the cases and controls with a call, and a variant is
// counted under the first that fails, in plink1.9's order --geno, --hwe,
// --maf, --mac.
struct PipelineOptions {
  unsigned threads = 1;
  bool progress = false;  // redraw a progress line on standard error
  double min_maf = 0;     // --maf: variants below it are not tested
  double max_missing = -1;  // --geno: variants whose missing call rate exceeds it are not tested; < 0: none
  double min_hwe_p = 0;     // --hwe: variants whose controls' HWE p is below it are not tested; 0: none
  bool hwe_midp = false;    // --hwe's midp modifier
  int64_t min_mac = 0;      // --mac: variants whose minor allele count is below it are not tested
  bool midp = false;        // --midp: P is the mid-p
  bool pooled_lambda = false;  // --strata: λ of the test on the pooled counts too
};

// Runs the scan, writing the header and the rows to `out` (but not
// committing it).  A variant of more people than the test covers gets P NA
// and one warning on standard error.  A variant with strata (or X with its
// males) is tested with the stratified test, each calling thread with a
// workspace of its own; a status other than TESMORA_OK gives P NA, counted
// in BatchStats::not_computed.  Every P written goes to `inflation`,
// unless null, the report's, and with options.pooled_lambda the P of the
// test on the strata's pooled counts to `pooled`.  Throws ScanError after
// writing the rows that precede the failing variant.
BatchStats run_pipeline(VariantSource &source, const AlleleTest &test, const RowFormat &format, RowOutput &out,
                        const PipelineOptions &options, InflationFactor *inflation = nullptr,
                        InflationFactor *pooled = nullptr);

// A scan of several traits: every variant's calls counted for each trait
// (see TraitCounter) and each trait's row made by its own format, into its
// own output, or all into one output (the long table: a variant's rows in
// trait order).  With strata each trait is tested within them, as a scan
// of that trait alone, and λ of its pooled counts kept beside its own.
struct TraitTargets {
  const TraitCounting *counter = nullptr;
  std::vector<const RowFormat *> formats;  // one per trait
  std::vector<RowOutput *> outputs;        // one per trait, or one for them all
  // Where a trait's λ spills its P values past `lambda_share` of them (see
  // InflationFactor::spill_to): one path per trait, empty for none.
  std::vector<std::string> lambda_spills;
  std::vector<std::string> pooled_lambda_spills;  // the same for λ of the pooled counts (--strata)
  size_t lambda_share = 0;
};

// What the filters and the format made of one trait's variants, named as
// in BatchStats.
struct TraitFilterCounts {
  int64_t tested = 0, x_tested = 0, above_geno = 0, below_hwe = 0, below_maf = 0, below_mac = 0,
          format_left_out = 0;
  int64_t not_computed[5] = {0, 0, 0, 0, 0};
  void add(const TraitFilterCounts &other) {
    for (int k = 0; k < 5; ++k) not_computed[k] += other.not_computed[k];
    tested += other.tested;
    x_tested += other.x_tested;
    above_geno += other.above_geno;
    below_hwe += other.below_hwe;
    below_maf += other.below_maf;
    below_mac += other.below_mac;
    format_left_out += other.format_left_out;
  }
};

// What a scan of several traits found of each trait.
struct TraitResult : TraitFilterCounts {
  std::unique_ptr<InflationFactor> lambda;
  std::unique_ptr<InflationFactor> pooled_lambda;  // with --strata: the P of the trait's pooled counts
};

// As run_pipeline, for several traits: writes each output's header and
// rows; `results` gets one element per trait (untestable ones stay empty).
// The BatchStats' tested counts the variants counted for the traits.
BatchStats run_trait_pipeline(VariantSource &source, const AlleleTest &test, const TraitTargets &targets,
                              const PipelineOptions &options, std::vector<TraitResult> &results);

}  // namespace tesmora_scan

#endif
