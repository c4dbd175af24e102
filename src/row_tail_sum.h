// The p-value as the sum of its two tails, each walked row by row with the
// row's tail carried from one row to the next.
#ifndef TESMORA_ROW_TAIL_SUM_H
#define TESMORA_ROW_TAIL_SUM_H

#include "margins.h"
#include "tail_sums.h"

namespace tesmora {

// The two tails' masses, each as mantissa * 2^exponent: far below the
// smallest double they keep their value.
struct Tails {
  ScaledValue lower, upper;
};
Tails row_tails(const Margins &m);
// Their sum as a double (0 where it lies far below the smallest one).
double p_of_tails(const Tails &t);
// One such mass as a double, rounded once (0 far below the smallest one).
double double_of(const ScaledValue &v);

// The same walks, with the mass of each tail's edge, its tables with
// 2x + y = lo (the lower tail) and = hi (the upper): the tables as extreme
// as the observed one where that edge ties with it.  The tails are summed
// as row_tails sums them, to the same bits.  An edge not asked for is 0.
struct TailsAndEdges {
  Tails tails;
  ScaledValue lower_edge, upper_edge;
};
TailsAndEdges row_tails_and_edges(const Margins &m, bool lower_edge = true, bool upper_edge = true);
TailsAndEdges row_tails_and_edges_portable(const Margins &m);

// For any N (the work grows as its square root) with some table strictly less
// extreme than the observed one.  Uses a few hundred bytes of stack.
double row_tail_p(const Margins &m);

// x86 processors with AVX2 form the rows' factors four to an instruction; each
// lane does the portable build's operations, so the two give the same bits.
// The build is chosen once, on first use.
// The portable build alone, and whether this processor takes the other one.
double row_tail_p_portable(const Margins &m);
bool row_tail_p_has_avx2_build();
// The name of the build in use: "avx2", "generic" or "portable".
const char *row_steps_instruction_set();

}  // namespace tesmora

#endif
