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

enum count_state { COUNT_OK, COUNT_MISSING, COUNT_NEGATIVE, COUNT_FRACTIONAL, COUNT_TOO_LARGE };

/* Reads row i of an integer or double vector (tesmora_test has checked the
 * types). */
static enum count_state read_count(SEXP column, R_xlen_t i, int32_t *count) {
    *count = 0;
    if (TYPEOF(column) == INTSXP) {
        int v = INTEGER(column)[i];
        if (v == NA_INTEGER) return COUNT_MISSING;
        if (v < 0) return COUNT_NEGATIVE;
        *count = (int32_t)v;
        return COUNT_OK;
    }
    double v = REAL(column)[i];
    if (ISNAN(v)) return COUNT_MISSING;
    if (v < 0) return COUNT_NEGATIVE;
    if (v > INT32_MAX) return COUNT_TOO_LARGE; /* Inf too */
    if (v != floor(v)) return COUNT_FRACTIONAL;
    *count = (int32_t)v;
    return COUNT_OK;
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
    SEXP column[COLUMNS];
    for (int c = 0; c < COLUMNS; ++c) column[c] = VECTOR_ELT(counts, c);
    const R_xlen_t rows = XLENGTH(column[0]);

    /* Every count is checked before any test runs, so that a bad count stops
     * the call at its first row. */
    for (R_xlen_t i = 0; i < rows; ++i) {
        for (int c = 0; c < COLUMNS; ++c) {
            int32_t count;
            enum count_state state = read_count(column[c], i, &count);
            if (state != COUNT_OK && state != COUNT_MISSING) bad_count(c, column[c], i, state);
        }
    }

    SEXP result = PROTECT(Rf_allocVector(REALSXP, rows));
    double *p = REAL(result);
    R_xlen_t beyond = 0, first_beyond = 0;
    for (R_xlen_t i = 0; i < rows; ++i) {
        int32_t g[COLUMNS];
        int64_t individuals = 0;
        int missing = 0;
        for (int c = 0; c < COLUMNS; ++c) {
            missing |= read_count(column[c], i, &g[c]) == COUNT_MISSING;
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
