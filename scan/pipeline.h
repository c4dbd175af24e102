// The scan of a genotype source: a reader fills batches of variants in file
// order, worker threads count and test them, and a writer puts their rows out
// in file order.  A fixed number of batches is in flight, so memory does not
// grow with the number of variants.
#ifndef TESMORA_SCAN_PIPELINE_H
#define TESMORA_SCAN_PIPELINE_H

#include <stdint.h>

#include <string>

#include "output_file.h"
#include "scan_common.h"

namespace tesmora_scan {

// What a batch adds to the closing summary.
struct BatchStats {
  int64_t tested = 0;
  int64_t multiallelic = 0;      // records with more than one ALT allele
  int64_t not_selected = 0;      // outside --chr / --region
  int64_t non_diploid_calls = 0;  // haploid (or polyploid) calls left out
  void add(const BatchStats &other) {
    tested += other.tested;
    multiallelic += other.multiallelic;
    not_selected += other.not_selected;
    non_diploid_calls += other.non_diploid_calls;
  }
};

class VariantSource {
 public:
  virtual ~VariantSource() = default;
  // Makes room for `count` batches, numbered from 0.
  virtual void allocate_batches(size_t count) = 0;
  // Reader: fills a batch with the next variants in file order, adding what
  // it passes over to `stats`; returns false, leaving the batch empty, once
  // the input has nothing more.  Throws ScanError.
  virtual bool fill(size_t batch, BatchStats &stats) = 0;
  // Workers, on different batches at once: appends one row per tested
  // variant to `rows`.  Throws ScanError; rows already appended stay.
  virtual void process(size_t batch, TestFunction test, std::string &rows, BatchStats &stats) = 0;
  // Variants the scan will test or skip as multi-allelic, or -1 when not
  // known in advance.
  virtual int64_t expected_variants() const { return -1; }
};

struct PipelineOptions {
  unsigned threads = 1;
  bool progress = false;  // redraw a progress line on standard error
};

// Runs the scan, writing the header and the rows to `out`.  Throws ScanError
// after writing the rows that precede the failing variant.
BatchStats run_pipeline(VariantSource &source, TestFunction test, OutputFile &out,
                        const PipelineOptions &options);

extern const char kGenotypeHeader[];

}  // namespace tesmora_scan

#endif
