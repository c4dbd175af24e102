// The p-value as the sum of its two tails, each walked row by row with the
// row's tail carried from one row to the next.
#ifndef TESMORA_ROW_TAIL_SUM_H
#define TESMORA_ROW_TAIL_SUM_H

#include "margins.h"

namespace tesmora {

// For any N (the work grows as its square root) with some table strictly less
// extreme than the observed one.  Uses a few hundred bytes of stack.
double row_tail_p(const Margins &m);

}  // namespace tesmora

#endif
