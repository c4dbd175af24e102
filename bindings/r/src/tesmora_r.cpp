// R's side of tesmora_test(), tesmora_hwe() and tesmora_strata_test(): one
// .Call takes the count vectors (six, or three for the Hardy-Weinberg test;
// each of the markers' length, or of length 1 to be recycled; for the
// stratified test one per stratum, with the strata's markers and ploidy),
// checks every count, then tests the rows (or markers) on the calling thread
// and on native workers, looking for an interrupt between chunks.  Only the
// calling thread touches R.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <new>

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

#include "row_chunks.h"
#include "strata_markers.h"
#include "test_row.h"

namespace {

using tesmora_rows::MISSING;
using tesmora_rows::TestRow;

// NaN (a missing count) is made NA once the rows are tested.
using Job = tesmora_rows::RowChunks<TestRow>;

enum class CountState { ok, negative, fractional, too_large };

CountState double_state(double v) {
  if (v < 0) return CountState::negative;
  if (v > INT32_MAX) return CountState::too_large;  // Inf too
  if (static_cast<double>(static_cast<int32_t>(v)) != v) return CountState::fractional;
  return CountState::ok;
}

// Copies rows 0 .. rows-1 of one column (its only value for every row when it
// has length 1) into column `c` of the row-major counts, `width` to a row,
// MISSING for NA and NaN.  Returns the first bad row, or `rows`; *state says
// why.
R_xlen_t copy_column(SEXP column, int c, int width, R_xlen_t rows, int32_t *counts,
                     CountState *state) {
  const bool recycled = XLENGTH(column) == 1;
  if (TYPEOF(column) == INTSXP) {
    const int *x = INTEGER(column);
    for (R_xlen_t r = 0; r < rows; ++r) {
      const int v = x[recycled ? 0 : r];
      if (v >= 0) {
        counts[r * width + c] = v;
      } else if (v == NA_INTEGER) {
        counts[r * width + c] = MISSING;
      } else {
        *state = CountState::negative;
        return r;
      }
    }
    return rows;
  }
  const double *x = REAL(column);
  for (R_xlen_t r = 0; r < rows; ++r) {
    const double v = x[recycled ? 0 : r];
    if (ISNAN(v)) {
      counts[r * width + c] = MISSING;
    } else if ((*state = double_state(v)) != CountState::ok) {
      return r;
    } else {
      counts[r * width + c] = static_cast<int32_t>(v);
    }
  }
  return rows;
}

// The fewest digits that read back as v, so that a count just off a whole
// number (3 + 1e-15) is not shown as one.
void shortest(double v, char *out, size_t size) {
  for (int digits = 15; digits <= 17; ++digits) {
    snprintf(out, size, "%.*g", digits, v);
    if (strtod(out, nullptr) == v) return;
  }
}

[[noreturn]] void bad_count(const char *name, SEXP column, R_xlen_t row, CountState state) {
  const char *reason = state == CountState::negative     ? "is negative"
                       : state == CountState::fractional ? "is not a whole number"
                                                         : "is beyond the 32-bit range";
  const R_xlen_t at = XLENGTH(column) == 1 ? 0 : row;
  char value[64];
  if (TYPEOF(column) == INTSXP) {
    snprintf(value, sizeof value, "%d", INTEGER(column)[at]);
  } else {
    const double v = REAL(column)[at];
    if (isinf(v))
      snprintf(value, sizeof value, "%sInf", v < 0 ? "-" : "");
    else
      shortest(v, value, sizeof value);
  }
  Rf_error("%s, row %.0f: %s %s; counts are whole numbers from 0 to 2147483647",
           name, static_cast<double>(row) + 1, value, reason);
}

// The tests, run inside R_UnwindProtect: an interrupt jumps out of here, and
// the cleanup then ends the workers before R goes on.  Nothing here may
// need a destructor.
template <typename Chunked>
void run_chunks(Chunked *job) {
  using clock = std::chrono::steady_clock;
  constexpr auto kCheckEvery = std::chrono::milliseconds(20);
  auto last_check = clock::now();
  while (job->step()) {
    const auto now = clock::now();
    if (now - last_check >= kCheckEvery) {
      last_check = now;
      R_CheckUserInterrupt();
    }
  }
  job->join();
}

SEXP run_job(void *data) {
  run_chunks(static_cast<Job *>(data));
  return R_NilValue;
}

void stop_workers(void *data, Rboolean) {
  Job *job = static_cast<Job *>(data);
  job->stop_and_join();
  delete job;
}

// Copies and checks the count vectors (each of length `rows`, or 1) into
// row-major counts, `width` to a row, allocated with R_alloc.  Every count is
// checked before any test runs; the error names the first bad row, and the
// first bad column in it.
int32_t *checked_counts(SEXP counts, SEXP names, int width, R_xlen_t rows) {
  int32_t *copied = reinterpret_cast<int32_t *>(
      R_alloc(rows > 0 ? static_cast<size_t>(rows) : 1, width * sizeof(int32_t)));
  R_xlen_t bad_row = rows;
  int bad_column = -1;
  CountState bad_state = CountState::ok;
  for (int c = 0; c < width; ++c) {
    CountState state = CountState::ok;
    const R_xlen_t first = copy_column(VECTOR_ELT(counts, c), c, width, bad_row, copied, &state);
    if (first < bad_row) {
      bad_row = first;
      bad_column = c;
      bad_state = state;
    }
  }
  if (bad_column >= 0)
    bad_count(CHAR(STRING_ELT(names, bad_column)), VECTOR_ELT(counts, bad_column), bad_row,
              bad_state);
  return copied;
}

// counts: a list of six integer or double vectors (three with the
// Hardy-Weinberg test), each of length `rows` or 1; threads: a positive
// integer; mode: 1 the mid-p, 2 -log10, 4 the Hardy-Weinberg test; names: the
// counts' names for errors (the R functions have checked all of them).
// Returns the results: NA for a row with a missing count, and for a row of
// more than 2^31 - 1 individuals in all, which the library does not take; a
// warning counts those.
SEXP tesmora_p_values(SEXP counts, SEXP rows_sexp, SEXP threads_sexp, SEXP mode_sexp,
                      SEXP names) {
  const R_xlen_t rows = static_cast<R_xlen_t>(Rf_asReal(rows_sexp));
  const int threads = Rf_asInteger(threads_sexp);
  const int mode = Rf_asInteger(mode_sexp);
  TestRow test;
  test.hwe = (mode & 4) != 0;
  test.flags = (mode & 1) != 0 ? TESMORA_MIDP : 0u;
  test.neg_log10 = (mode & 2) != 0;
  const int width = test.width();
  if (Rf_length(counts) != width || Rf_length(names) != width)
    Rf_error("tesmora: %d count vectors and names are needed", width);
  const int32_t *copied = checked_counts(counts, names, width, rows);

  SEXP result = PROTECT(Rf_allocVector(REALSXP, rows));
  double *p = REAL(result);
  // Everything that may fail in R comes before the workers start.
  SEXP cont = PROTECT(R_MakeUnwindCont());
  Job *job = new (std::nothrow) Job(copied, p, rows, test, width);
  if (job == nullptr) Rf_error("tesmora: out of memory");
  job->start(threads);
  R_UnwindProtect(run_job, job, stop_workers, job, cont);

  R_xlen_t refused = 0, first_refused = 0;
  for (R_xlen_t r = 0; r < rows; ++r) {
    if (ISNAN(p[r])) {
      p[r] = NA_REAL;
    } else if (p[r] < 0) {
      if (refused++ == 0) first_refused = r;
      p[r] = NA_REAL;
    }
  }
  if (refused > 0)
    Rf_warning("%.0f %s more than 2,147,483,647 individuals in all, more than the library "
               "takes (first: row %.0f); %s NA",
               static_cast<double>(refused), refused == 1 ? "row has" : "rows have",
               static_cast<double>(first_refused) + 1,
               refused == 1 ? "its p-value is" : "their p-values are");
  UNPROTECT(2);
  return result;
}

// The stratified test's run: the grouping and the threads' workspaces, and
// the scheduler over them (made once both exist).
struct StrataRun {
  tesmora_rows::StrataPlan plan;
  tesmora_rows::Chunks<tesmora_rows::StrataMarkers> *job = nullptr;
  ~StrataRun() { delete job; }  // joins the workers before the plan goes
};

SEXP run_strata(void *data) {
  run_chunks(static_cast<StrataRun *>(data)->job);
  return R_NilValue;
}

void stop_strata(void *data, Rboolean) {
  StrataRun *run = static_cast<StrataRun *>(data);
  run->job->stop_and_join();
  delete run;
}

// counts: a list of six integer or double vectors of `rows` strata; marker:
// each stratum's marker, 1 .. markers; ploidy: an integer vector of length
// 1 or `rows`; threads, mode (1 the mid-p, 2 -log10) and names as for
// tesmora_p_values (the R function has checked marker, ploidy (each 1 or
// 2), threads and mode).  Returns one result per marker: NA for a
// marker with a missing count, and, with a warning for each kind, for one
// the library refuses (a stratum of more than 2^31 - 1 people; counts
// beyond its fixed workspace).
SEXP tesmora_strata_p_values(SEXP counts, SEXP rows_sexp, SEXP marker, SEXP markers_sexp,
                             SEXP ploidy, SEXP threads_sexp, SEXP mode_sexp, SEXP names) {
  using tesmora_rows::kColumns;
  const R_xlen_t rows = static_cast<R_xlen_t>(Rf_asReal(rows_sexp));
  const R_xlen_t markers = static_cast<R_xlen_t>(Rf_asReal(markers_sexp));
  const int mode = Rf_asInteger(mode_sexp);
  if (Rf_length(counts) != kColumns || Rf_length(names) != kColumns || TYPEOF(marker) != INTSXP ||
      XLENGTH(marker) != rows || TYPEOF(ploidy) != INTSXP ||
      (XLENGTH(ploidy) != 1 && XLENGTH(ploidy) != rows))
    Rf_error("tesmora: six count vectors, a marker and a ploidy per stratum are needed");
  const int32_t *copied = checked_counts(counts, names, kColumns, rows);
  const bool one_ploidy = XLENGTH(ploidy) == 1;
  int column;
  const R_xlen_t bad = static_cast<R_xlen_t>(tesmora_rows::first_haploid_heterozygote(
      copied, INTEGER(ploidy), one_ploidy, rows, &column));
  if (bad < rows)
    Rf_error("%s, row %.0f: %d heterozygotes in a haploid stratum; its people carry one allele "
             "each, A (counted as AA) or B (as BB)",
             CHAR(STRING_ELT(names, column)), static_cast<double>(bad) + 1,
             copied[bad * kColumns + column]);
  int32_t *codes = reinterpret_cast<int32_t *>(
      R_alloc(rows > 0 ? static_cast<size_t>(rows) : 1, sizeof(int32_t)));
  for (R_xlen_t r = 0; r < rows; ++r) {
    const int m = INTEGER(marker)[r];
    if (m == NA_INTEGER || m < 1 || m > markers) Rf_error("tesmora: marker numbers run from 1 to %.0f", static_cast<double>(markers));
    codes[r] = m - 1;
  }
  // No more workers than markers: each needs its own 256 KiB workspace.
  const int threads =
      static_cast<int>(std::min<R_xlen_t>(Rf_asInteger(threads_sexp), markers > 0 ? markers : 1));

  SEXP result = PROTECT(Rf_allocVector(REALSXP, markers));
  double *p = REAL(result);
  SEXP cont = PROTECT(R_MakeUnwindCont());
  StrataRun *run = new (std::nothrow) StrataRun;
  if (run == nullptr || !run->plan.make(codes, rows, markers, threads)) {
    delete run;
    Rf_error("tesmora: out of memory for the strata of %.0f markers", static_cast<double>(markers));
  }
  if (run->plan.most_strata() > INT32_MAX) {
    delete run;
    Rf_error("a marker has more than 2147483647 strata, more than the library takes");
  }
  run->job = new (std::nothrow) tesmora_rows::Chunks<tesmora_rows::StrataMarkers>(
      markers,
      run->plan.body(copied, INTEGER(ploidy), one_ploidy, (mode & 1) != 0 ? TESMORA_MIDP : 0u,
                     (mode & 2) != 0, p),
      tesmora_rows::kStrataChunk);
  if (run->job == nullptr) {
    delete run;
    Rf_error("tesmora: out of memory");
  }
  run->job->start(threads);
  R_UnwindProtect(run_strata, run, stop_strata, run, cont);

  tesmora_rows::StrataRefusals refused;
  refused.tally(p, markers);
  for (R_xlen_t m = 0; m < markers; ++m)
    if (ISNAN(p[m])) p[m] = NA_REAL;
  if (refused.unexpected > 0)
    Rf_error("tesmora: the library refused %.0f markers that the package's checks passed",
             static_cast<double>(refused.unexpected));
  if (refused.too_large > 0)
    Rf_warning("%.0f %s a stratum of more than 2,147,483,647 people, more than the library "
               "takes (first: marker %.0f); %s NA",
               static_cast<double>(refused.too_large),
               refused.too_large == 1 ? "marker has" : "markers have",
               static_cast<double>(refused.first_too_large) + 1,
               refused.too_large == 1 ? "its p-value is" : "their p-values are");
  if (refused.beyond > 0)
    Rf_warning("%.0f %s beyond the stratified test's fixed workspace (more than %d strata that "
               "vary, or counts that carry the p-value spread over more than %d values of a "
               "stratum or %d of their sum, as in typical markers with diploid strata of about a "
               "million people) (first: marker %.0f); "
               "%s NA",
               static_cast<double>(refused.beyond),
               refused.beyond == 1 ? "marker lies" : "markers lie", TESMORA_STRATA_MAX,
               TESMORA_STRATUM_WINDOW, TESMORA_STRATA_SUM_WINDOW,
               static_cast<double>(refused.first_beyond) + 1,
               refused.beyond == 1 ? "its p-value is" : "their p-values are");
  UNPROTECT(2);
  return result;
}

const R_CallMethodDef call_methods[] = {
    {"tesmora_p_values", reinterpret_cast<DL_FUNC>(&tesmora_p_values), 5},
    {"tesmora_strata_p_values", reinterpret_cast<DL_FUNC>(&tesmora_strata_p_values), 8},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" void R_init_tesmora(DllInfo *dll) {
  R_registerRoutines(dll, nullptr, call_methods, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, TRUE);
}
