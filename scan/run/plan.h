// The plan of a scan, resolved once from the command line and the module's
// test: the threads, the lists read, the sample limit, the row format and
// what the input, the pipeline and the output are given.  Read-only once
// resolved; what the scan finds goes to its report (run/report.h).
#ifndef TESMORA_SCAN_PLAN_H
#define TESMORA_SCAN_PLAN_H

#include <memory>
#include <string>

#include "common/scan_common.h"
#include "input/open_input.h"
#include "output/open_output.h"
#include "output/row_format.h"
#include "people/id_list.h"
#include "run/command_line.h"
#include "run/pipeline.h"

namespace tesmora_scan {

struct Plan {
  bool genotypes = false;   // --bfile, --vcf or --bgen: genotype rows and a summary; otherwise counts rows
  unsigned threads = 1;     // those asked for (every core by default), at most the cores available
  std::string threads_note; // what the summary says of a request lowered to the cores
  // The lists read from their files; null for those not given.
  std::unique_ptr<const IdList> keep, remove, extract, exclude;
  std::unique_ptr<const RowFormat> rows;
  RowOptions row_options;
  CatalogFields catalog_fields;  // --format gwas-ssf's metadata fields
  // Points at the lists above and the command line's selection.
  InputOptions input;
  PipelineOptions pipeline;
  OutputOptions output;
  // Several traits (--pheno-name A,B / A-C, --all-pheno): in one pass, one
  // file each or the long table.
  bool several_traits = false;
  bool long_table = false;
};

// Reads the list files (a ScanError for a bad one, or an --extract listing
// nothing) and settles the rest: a ScanError also for --midp or HWE with a
// module that lacks those tests.  The plan refers to `command_line`, which
// must outlive it.
Plan resolve_plan(const CommandLine &command_line, const AlleleTest &test);

}  // namespace tesmora_scan

#endif
