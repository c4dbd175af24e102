// The distribution of a diploid marker's group-1 allele count X = 2x + y
// tabulated a count at a time by the linear recurrence it satisfies, in
// place of a sum along each line of tables.
#ifndef TESMORA_COUNT_RECURRENCE_H
#define TESMORA_COUNT_RECURRENCE_H

#include <float.h>

#include "margins.h"
#include "portability.h"
#include "tail_sums.h"

// The recurrence's exact coefficients need __int128, and its runs the 64
// bits of an x87 long double; a build without them (MSVC, the portable
// build) tabulates every diploid stratum by line sums, slower but alike.
#if TESMORA_BUILTIN_INT128 && LDBL_MANT_DIG >= 64
#define TESMORA_COUNT_RECURRENCE 1
#else
#define TESMORA_COUNT_RECURRENCE 0
#endif

namespace tesmora {

// Whether the recurrence serves these margins: where group 1's count of
// heterozygotes varies little (nAB N1 N2 / N^2, about its variance, below
// 16), the counts' masses alternate with their parity and the recurrence's
// other solutions keep up with S; a line then holds few tables that
// matter, and its sum is cheap.
inline bool recurrence_serves(const Margins &m) {
#if !TESMORA_COUNT_RECURRENCE
  (void)m;
  return false;
#else
  const double n = static_cast<double>(m.n);
  return static_cast<double>(m.nAB) * static_cast<double>(m.n1) * static_cast<double>(m.n2) >= 16.0 * n * n;
#endif
}

// The recurrence's coefficients at x: p[0] S(x) + p[1] S(x+1) + p[2] S(x+2)
// + p[3] S(x+3) = 0 for every integer x, S(v) the number of group-1 draws
// with X = v (0 off the support).  Each p[j] to a few units in the last
// place of a long double.
void count_recurrence(const Margins &m, int64_t x, long double p[4]);

// P(X = mode + dir k) / P(X = mode), times 2^shift, for k = 0 ... reach,
// into out[k * dir]; `unit` is P(X = mode) as a line sum gives it, and
// `next` P(X = mode + dir) where the caller has it (else null).  The
// recurrence runs from the mode outwards while S outgrows its other
// solutions in that direction, then from the far end back to where that
// run stopped, so that rounding errors and those of the starting values die
// out rather than grow; each run starts from three line sums, and a step
// that would cancel takes a line sum instead.  Returns the number of line
// sums taken.
int64_t tabulate_counts(const Margins &m, int64_t mode, const ScaledValue &unit, const ScaledValue *next, int dir,
                        int64_t reach, int shift, double *out);
// Both sides at once (the coefficients' expansion in the margins made
// once): entry 0 and the upper side as tabulate_counts with dir 1 and
// `above`, the lower side with dir -1 and `below`.
int64_t tabulate_sides(const Margins &m, int64_t mode, const ScaledValue &unit, const ScaledValue *below,
                       const ScaledValue *above, int64_t reach_below, int64_t reach_above, int shift, double *out);
inline int64_t tabulate_counts(const Margins &m, int64_t mode, const ScaledValue &unit, int dir, int64_t reach,
                               int shift, double *out) {
  return tabulate_counts(m, mode, unit, nullptr, dir, reach, shift, out);
}

// Entries from ... reach (from > 3) of a side that tabulate_counts filled
// up to from - 1, its reach found short, as tabulate_counts would have
// gone on; entry from - 1 may be refreshed.  Returns the line sums taken.
int64_t extend_counts(const Margins &m, int64_t mode, const ScaledValue &unit, int dir, int64_t from, int64_t reach,
                      int shift, double *out);

}  // namespace tesmora

#endif
