// The stratified test as both packages give it: a long table of strata, one
// row of six counts and a ploidy per stratum, the rows of one marker sharing
// a marker number (in any order, not necessarily adjacent).  The rows are
// grouped by marker once, then the markers are tested in chunks by
// row_chunks.h's scheduler, each thread with its own workspace for the
// library's call.  Nothing here touches the host's API.
#ifndef TESMORA_STRATA_MARKERS_H
#define TESMORA_STRATA_MARKERS_H

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "row_chunks.h"
#include "tesmora.h"

namespace tesmora_rows {

// Results that are not p-values: the library's refusals, told apart so that
// each host can warn of them.  kUnexpectedStatus is a status that the checks
// before the call rule out (a fault of the glue, reported as an error).
constexpr double kStratumTooLarge = -1.0;   // TESMORA_SAMPLE_TOO_LARGE
constexpr double kBeyondWorkspace = -2.0;   // TESMORA_BEYOND_WORKSPACE
constexpr double kUnexpectedStatus = -3.0;  // any other status

// A stratified marker takes from microseconds (two small strata) to a tenth
// of a second (eight strata of 60,000 people): one marker a chunk keeps an
// interrupt prompt, and taking a chunk costs nothing beside a marker.
constexpr int64_t kStrataChunk = 1;

// The first row that is haploid (ploidy 1) with a heterozygote count, or
// `rows` when there is none; *column is the heterozygote column at fault (1
// or 4).  A missing count passes: its marker's result is missing.  ploidy
// holds one value per row, or one for every row when one_ploidy; the hosts
// have checked that each is 1 or 2.
inline int64_t first_haploid_heterozygote(const int32_t *counts, const int32_t *ploidy,
                                          bool one_ploidy, int64_t rows, int *column) {
  *column = -1;
  for (int64_t r = 0; r < rows; ++r) {
    if (ploidy[one_ploidy ? 0 : r] != 1) continue;
    for (int c : {1, 4}) {
      const int32_t heterozygotes = counts[r * kColumns + c];
      if (heterozygotes != MISSING && heterozygotes != 0) {
        *column = c;
        return r;
      }
    }
  }
  return rows;
}

// One chunk of markers: gathers each marker's strata into the thread's own
// array and calls the library with the thread's own workspace.
struct StrataMarkers {
  const int32_t *counts;  // six a row, MISSING for a missing count
  const int32_t *ploidy;
  bool one_ploidy;
  const int64_t *first;  // marker m's rows: order[first[m]] .. order[first[m + 1] - 1]
  const int64_t *order;
  unsigned flags;
  bool neg_log10;
  tesmora_strata_workspace *workspaces;  // one per thread
  tesmora_stratum *strata;               // most_strata per thread
  int64_t most_strata;
  double *p;

  void operator()(int64_t first_marker, int64_t last_marker, int thread) const {
    tesmora_stratum *mine = strata + thread * most_strata;
    for (int64_t m = first_marker; m < last_marker; ++m) p[m] = test(m, mine, &workspaces[thread]);
  }

  // NaN for a marker with a missing count; the library's refusals as the
  // constants above.
  double test(int64_t m, tesmora_stratum *s, tesmora_strata_workspace *workspace) const {
    const int64_t n = first[m + 1] - first[m];
    for (int64_t i = 0; i < n; ++i) {
      const int64_t r = order[first[m] + i];
      for (int c = 0; c < kColumns; ++c) {
        s[i].counts[c] = counts[r * kColumns + c];
        if (s[i].counts[c] == MISSING) return NAN;
      }
      s[i].ploidy = ploidy[one_ploidy ? 0 : r];
    }
    tesmora_result result;
    const int status =
        tesmora_strata_test(n > 0 ? s : nullptr, static_cast<int32_t>(n), flags, workspace, &result);
    if (status == TESMORA_OK) return neg_log10 ? result.neg_log10_p : result.p;
    if (status == TESMORA_SAMPLE_TOO_LARGE) return kStratumTooLarge;
    if (status == TESMORA_BEYOND_WORKSPACE) return kBeyondWorkspace;
    return kUnexpectedStatus;
  }
};

// The library's refusals among a call's results, counted by kind (first:
// the first such marker, or -1); each is made NaN, which the hosts give as
// missing.
struct StrataRefusals {
  int64_t too_large = 0, first_too_large = -1;
  int64_t beyond = 0, first_beyond = -1;
  int64_t unexpected = 0;

  void tally(double *p, int64_t markers) {
    for (int64_t m = 0; m < markers; ++m) {
      if (p[m] == kStratumTooLarge) {
        if (too_large++ == 0) first_too_large = m;
      } else if (p[m] == kBeyondWorkspace) {
        if (beyond++ == 0) first_beyond = m;
      } else if (p[m] < 0) {
        ++unexpected;
      } else {
        continue;
      }
      p[m] = NAN;
    }
  }
};

// The grouping of the rows by marker and the threads' scratch memory, made
// once per call (the workspaces on the heap, never on a stack: 256 KiB each).
class StrataPlan {
 public:
  StrataPlan() = default;
  StrataPlan(const StrataPlan &) = delete;
  StrataPlan &operator=(const StrataPlan &) = delete;
  ~StrataPlan() {
    free(first_);
    free(order_);
    free(workspaces_);
    free(strata_);
  }

  // marker[r] in 0 .. markers-1 for every row (the host has checked them).
  // Groups the rows, keeping their order within a marker, and allocates
  // scratch for `threads` threads.  False when memory runs out.
  bool make(const int32_t *marker, int64_t rows, int64_t markers, int64_t threads) {
    first_ = static_cast<int64_t *>(calloc(static_cast<size_t>(markers) + 1, sizeof(int64_t)));
    order_ = static_cast<int64_t *>(malloc((rows > 0 ? static_cast<size_t>(rows) : 1) * sizeof(int64_t)));
    if (first_ == nullptr || order_ == nullptr) return false;
    for (int64_t r = 0; r < rows; ++r) ++first_[marker[r] + 1];
    most_strata_ = 1;
    for (int64_t m = 0; m < markers; ++m) {
      if (first_[m + 1] > most_strata_) most_strata_ = first_[m + 1];
      first_[m + 1] += first_[m];
    }
    // Each marker's next free place, counted up from its first (first_ is
    // restored below).
    for (int64_t r = 0; r < rows; ++r) order_[first_[marker[r]]++] = r;
    for (int64_t m = markers; m > 0; --m) first_[m] = first_[m - 1];
    first_[0] = 0;
    threads_ = threads > 0 ? threads : 1;
    workspaces_ = static_cast<tesmora_strata_workspace *>(
        malloc(static_cast<size_t>(threads_) * sizeof(tesmora_strata_workspace)));
    strata_ = static_cast<tesmora_stratum *>(
        malloc(static_cast<size_t>(threads_ * most_strata_) * sizeof(tesmora_stratum)));
    return workspaces_ != nullptr && strata_ != nullptr;
  }

  // The most rows (strata) of one marker: the library takes at most
  // 2^31 - 1 in one call.
  int64_t most_strata() const { return most_strata_; }

  StrataMarkers body(const int32_t *counts, const int32_t *ploidy, bool one_ploidy,
                     unsigned flags, bool neg_log10, double *p) const {
    return StrataMarkers{counts,      ploidy,  one_ploidy, first_, order_, flags, neg_log10,
                         workspaces_, strata_, most_strata_, p};
  }

 private:
  int64_t *first_ = nullptr;
  int64_t *order_ = nullptr;
  tesmora_strata_workspace *workspaces_ = nullptr;
  tesmora_stratum *strata_ = nullptr;
  int64_t most_strata_ = 1;
  int64_t threads_ = 1;
};

}  // namespace tesmora_rows

#endif
