// A BGEN file's .bgi index (an SQLite file, as bgenix writes it): the
// offsets of the variant blocks that --chr and --region may select, so
// that the reader walks those blocks alone.
#ifndef TESMORA_SCAN_BGEN_INDEX_H
#define TESMORA_SCAN_BGEN_INDEX_H

#include <stdint.h>

#include <string>
#include <vector>

#include "common/selection.h"

namespace tesmora_scan {

// The offsets, ascending and each once, of the variants in `index` whose
// chromosome (compared in canonical form) and position the selection may
// take.  `file_size` and `first_bytes` (up to 1,000 of them) are the BGEN
// file's, which the index's Metadata row must match.  Throws ScanError
// naming the index when it cannot be read, lacks the Variant table or was
// made for another file.
std::vector<uint64_t> bgen_index_offsets(const std::string &index, const SelectionFilter &selection, uint64_t file_size,
                                         const std::string &first_bytes);

}  // namespace tesmora_scan

#endif
