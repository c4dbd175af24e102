// The stratified test where p lies beyond the reach of the windows held in
// units of each stratum's mode: the same sums, with every stratum's masses
// tilted so that those that carry p are the largest it holds.
#ifndef TESMORA_STRATA_FAR_TAIL_H
#define TESMORA_STRATA_FAR_TAIL_H

#include <stdint.h>

#include "margins.h"
#include "tail_sums.h"
#include "tesmora.h"

namespace tesmora {

// The question, as the stratified test has put it: the strata that vary,
// in canonical order (their margins, and which are haploid), and the values
// of Y = sum X_s at least as extreme as the observed y_obs: Y >= upper_from
// or Y <= lower_to.  floor_2c and integral place 2C, twice the sum of the
// strata's expectations; Y = y_obs and, where 2C is an integer, Y = 2C -
// y_obs are exactly as extreme.
struct FarTailQuery {
  const Margins *margins;
  const unsigned char *haploid;
  int count;
  int64_t upper_from, lower_to, y_obs;
  int64_t floor_2c;
  bool integral;
};

// p (with TESMORA_MIDP the mid-p) as mantissa * 2^exponent, its sums held
// in cells[0 .. cell_count), which needs at least 4 * TESMORA_STRATUM_WINDOW
// doubles.  TESMORA_BEYOND_WORKSPACE where a stratum's tilted window or
// their convolution does not fit, where the error bound of the sums cannot
// be brought below 2^-44 of p, or where the largest single term of a tail
// shows p at least 2^refuse_above_log2 before any window is filled.
int far_tail_p(const FarTailQuery &q, unsigned flags, double *cells, int64_t cell_count, double refuse_above_log2,
               ScaledValue &p);

// The stratified test's result where its windows could not hold the sums:
// far_tail_p's value, below the doubles as the single-stratum test writes
// such a p (0 or subnormal, -log10 p exact).  TESMORA_BEYOND_WORKSPACE,
// *out untouched, where the tilted sums do not fit either, or where the
// tilted modes' own configuration has probability 2^-40 or more (p near
// the middle: windows too wide in units of the mode are as wide tilted).
int far_tail_strata_test(const FarTailQuery &q, unsigned flags, double *cells, int64_t cell_count, tesmora_result *out);

}  // namespace tesmora

#endif
