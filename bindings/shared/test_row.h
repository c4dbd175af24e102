// What both packages test for one row of counts, and the names of the counts
// in the order the library takes them: the column names data frames are read
// by and error messages name.  The glue of each package includes this beside
// row_chunks.h, so that a row means the same in R and Python.
#ifndef TESMORA_TEST_ROW_H
#define TESMORA_TEST_ROW_H

#include <math.h>
#include <stdint.h>

#include "row_chunks.h"
#include "tesmora.h"

namespace tesmora_rows {

constexpr const char *kColumnNames[kColumns] = {"group1AA", "group1AB", "group1BB",
                                                "group2AA", "group2AB", "group2BB"};

// The Hardy-Weinberg test's three counts of one group, and the column names a
// data frame is read by unless the caller names others.
constexpr int kHweColumns = 3;
constexpr const char *kHweColumnNames[kHweColumns] = {"AA", "AB", "BB"};

// One row's test: the allele test of six counts or the Hardy-Weinberg test of
// three; the p-value or the mid-p (TESMORA_MIDP in flags); the value itself
// or its -log10, which stays finite where p is below the range of a double.
struct TestRow {
  bool hwe = false;
  unsigned flags = 0;
  bool neg_log10 = false;

  int width() const { return hwe ? kHweColumns : kColumns; }

  // The library's answer for one row, NaN for a row with a missing count.
  // -1.0 (the counts are checked, so only a sample of more than 2^31 - 1
  // individuals in all) is kept: the caller counts those.
  double operator()(const int32_t *g) const {
    const int w = width();
    for (int c = 0; c < w; ++c)
      if (g[c] == MISSING) return NAN;
    // The plain p-value through the entry it is defined by, at its cost.
    if (!hwe && flags == 0 && !neg_log10) return tesmora_allele_test(g[0], g[1], g[2], g[3], g[4], g[5]);
    tesmora_result result;
    const int status = hwe ? tesmora_hwe_test(g, flags, &result)
                           : tesmora_allele_test_ex(g, flags, &result);
    if (status != TESMORA_OK) return -1.0;
    return neg_log10 ? result.neg_log10_p : result.p;
  }
};

}  // namespace tesmora_rows

#endif
