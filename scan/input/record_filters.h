// What the readers that decode records on the workers apply to each record
// besides --chr/--region: the --extract/--exclude lists, and X's groups
// without the males (Y and MT are not tested).
#ifndef TESMORA_SCAN_RECORD_FILTERS_H
#define TESMORA_SCAN_RECORD_FILTERS_H

#include <vector>

#include "people/id_list.h"
#include "people/samples.h"

namespace tesmora_scan {

struct RecordFilters {
  const VariantLists *lists = nullptr;
  const std::vector<Group> *x_groups = nullptr;
};

}  // namespace tesmora_scan

#endif
