// The p-value of a larger sample, summed where the probability is.
#ifndef TESMORA_LARGE_SAMPLE_SUM_H
#define TESMORA_LARGE_SAMPLE_SUM_H

#include "margins.h"

namespace tesmora {

// For N up to the table's limit with some table strictly less extreme than
// the observed one.  Uses at most about 17 KiB of stack.
double large_sample_p(const Margins &m);

}  // namespace tesmora

#endif
