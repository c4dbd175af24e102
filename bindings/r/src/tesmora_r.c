/* R's side of tesmora_test(): one .Call takes the six count vectors, checks
 * every count, then runs the library's test on each row. */
#include <math.h>
#include <stdint.h>

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

#include "tesmora.h"

#define COLUMNS 6
#define MOST_INDIVIDUALS (TABLE_OF_LOG_FACTORIALS_SIZE - 1)

static const char *const column_names[COLUMNS] = {"group1AA", "group1AB", "group1BB",
                                                  "group2AA", "group2AB", "group2BB"};

enum count_state { COUNT_OK, COUNT_NEGATIVE, COUNT_FRACTIONAL, COUNT_TOO_LARGE };

/* A missing count in the copied columns. */
#define MISSING (-1)

static enum count_state double_state(double v) {
    if (v < 0) return COUNT_NEGATIVE;
    if (v > INT32_MAX) return COUNT_TOO_LARGE; /* Inf too */
    if ((double)(int32_t)v != v) return COUNT_FRACTIONAL;
    return COUNT_OK;
}

/* Copies rows 0 .. rows-1 of an integer or double column (tesmora_test has
 * checked the types) into `out` as 32-bit counts, MISSING for NA and NaN.
 * Returns the first bad row, or `rows` when there is none; *state says why. */
static R_xlen_t copy_column(SEXP column, R_xlen_t rows, int32_t *out, enum count_state *state) {
    if (TYPEOF(column) == INTSXP) {
        const int *x = INTEGER(column);
        for (R_xlen_t i = 0; i < rows; ++i) {
            if (x[i] >= 0) {
                out[i] = x[i];
            } else if (x[i] == NA_INTEGER) {
                out[i] = MISSING;
            } else {
                *state = COUNT_NEGATIVE;
                return i;
            }
        }
        return rows;
    }
    const double *x = REAL(column);
    for (R_xlen_t i = 0; i < rows; ++i) {
        if (ISNAN(x[i])) {
            out[i] = MISSING;
        } else if ((*state = double_state(x[i])) != COUNT_OK) {
            return i;
        } else {
            out[i] = (int32_t)x[i];
        }
    }
    return rows;
}

static void bad_count(int column, SEXP values, R_xlen_t row, enum count_state state) {
    static const char *const reasons[] = {
        [COUNT_NEGATIVE] = "is negative",
        [COUNT_FRACTIONAL] = "is not a whole number",
        [COUNT_TOO_LARGE] = "is beyond the 32-bit range",
    };
    char value[64];
    if (TYPEOF(values) == INTSXP)
        snprintf(value, sizeof value, "%d", INTEGER(values)[row]);
    else
        snprintf(value, sizeof value, "%.15g", REAL(values)[row]);
    Rf_error("%s, row %.0f: %s %s; counts are whole numbers from 0 to 2147483647",
             column_names[column], (double)row + 1, value, reasons[state]);
}

/* counts: a list of six integer or double vectors of one length.  Returns the
 * p-values: NA for a row with a missing count, and for a row of more than
 * 49,999 individuals, which the library's table cannot cover (one warning
 * per call counts those; the library is not asked, so it prints nothing). */
static SEXP tesmora_p_values(SEXP counts) {
    const R_xlen_t rows = XLENGTH(VECTOR_ELT(counts, 0));
    int32_t *copied[COLUMNS];

    /* Every count is checked before any test runs; the error names the first
     * bad row, and the first bad column in it. */
    R_xlen_t bad_row = rows;
    int bad_column = -1;
    enum count_state bad_state = COUNT_OK;
    for (int c = 0; c < COLUMNS; ++c) {
        copied[c] = (int32_t *)R_alloc(rows > 0 ? rows : 1, sizeof(int32_t));
        enum count_state state = COUNT_OK;
        const R_xlen_t first = copy_column(VECTOR_ELT(counts, c), bad_row, copied[c], &state);
        if (first < bad_row) {
            bad_row = first;
            bad_column = c;
            bad_state = state;
        }
    }
    if (bad_column >= 0) bad_count(bad_column, VECTOR_ELT(counts, bad_column), bad_row, bad_state);

    SEXP result = PROTECT(Rf_allocVector(REALSXP, rows));
    double *p = REAL(result);
    R_xlen_t beyond = 0, first_beyond = 0;
    for (R_xlen_t i = 0; i < rows; ++i) {
        const int32_t g[COLUMNS] = {copied[0][i], copied[1][i], copied[2][i],
                                    copied[3][i], copied[4][i], copied[5][i]};
        int64_t individuals = 0;
        int missing = 0;
        for (int c = 0; c < COLUMNS; ++c) {
            missing |= g[c] == MISSING;
            individuals += g[c];
        }
        if (missing) {
            p[i] = NA_REAL;
        } else if (individuals > MOST_INDIVIDUALS) {
            if (beyond++ == 0) first_beyond = i;
            p[i] = NA_REAL;
        } else {
            p[i] = approximatePearsonAllelicExactTestOnGenotypicData(g[0], g[1], g[2], g[3],
                                                                     g[4], g[5]);
        }
    }
    if (beyond > 0)
        Rf_warning("%.0f %s more than 49,999 individuals, beyond the library's "
                   "table (first: row %.0f); %s NA",
                   (double)beyond, beyond == 1 ? "row has" : "rows have", (double)first_beyond + 1,
                   beyond == 1 ? "its p-value is" : "their p-values are");
    UNPROTECT(1);
    return result;
}

static const R_CallMethodDef call_methods[] = {
    {"tesmora_p_values", (DL_FUNC)&tesmora_p_values, 1},
    {NULL, NULL, 0},
};

void R_init_tesmora(DllInfo *dll) {
    R_registerRoutines(dll, NULL, call_methods, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
    R_forceSymbols(dll, TRUE);
}
