// What both packages test for one row of counts, and the names of the six
// counts in the order the library takes them: the column names data frames
// are read by and error messages name.  The glue of each package includes
// this beside row_chunks.h, so that a row means the same in R and Python.
#ifndef TESMORA_TEST_ROW_H
#define TESMORA_TEST_ROW_H

#include <math.h>
#include <stdint.h>

#include "row_chunks.h"
#include "tesmora.h"

namespace tesmora_rows {

constexpr const char *kColumnNames[kColumns] = {"group1AA", "group1AB", "group1BB",
                                                "group2AA", "group2AB", "group2BB"};

// The library's answer for one row, NaN for a row with a missing count.
// -1.0 (the counts are checked, so only a sample of more than 2^31 - 1
// individuals in all) is kept: the caller counts those.
struct TestRow {
  double operator()(const int32_t *g) const {
    for (int c = 0; c < kColumns; ++c)
      if (g[c] == MISSING) return NAN;
    return tesmora_allele_test(g[0], g[1], g[2], g[3], g[4], g[5]);
  }
};

}  // namespace tesmora_rows

#endif
