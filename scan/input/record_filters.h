// What the readers that decode records on the workers apply to each record
// besides --chr/--region: the --extract/--exclude lists, and X's groups
// without the males (Y and MT are not tested).
#ifndef TESMORA_SCAN_RECORD_FILTERS_H
#define TESMORA_SCAN_RECORD_FILTERS_H

#include <vector>

#include "people/id_list.h"
#include "people/samples.h"
#include "input/variant_source.h"
#include "people/sex_chromosomes.h"
#include "people/strata.h"

namespace tesmora_scan {

// What the ploidy of a variant's place makes of it: an X variant (its
// males apart or left out), or one in a pseudo-autosomal region.
inline void place_variant(Ploidy ploidy, Variant &variant) {
  variant.males_left_out = ploidy == Ploidy::kMalesHaploid;
  variant.par = ploidy == Ploidy::kPar1 ? 1 : ploidy == Ploidy::kPar2 ? 2 : 0;
}

struct RecordFilters {
  const VariantLists *lists = nullptr;
  const CountingPasses *passes = nullptr;  // who each count of a record's calls takes
};

}  // namespace tesmora_scan

#endif
