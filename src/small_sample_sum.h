// The p-value of a small sample, summed table by table.
#ifndef TESMORA_SMALL_SAMPLE_SUM_H
#define TESMORA_SMALL_SAMPLE_SUM_H

#include "margins.h"

namespace tesmora {

// Samples below this many individuals are summed table by table, from
// probabilities whose logarithms are known to about 106 bits.
constexpr int64_t kSmallSampleLimit = 200;

// For 1 <= N < kSmallSampleLimit with some table strictly less extreme than
// the observed one.  Markers with many tables go to the row tails, which are
// then the quicker.
double small_sample_p(const Margins &m);

}  // namespace tesmora

#endif
