/* The direct C loop that the packages' speed is compared with, over
 * tesmora_allele_test, the entry they call, as a small shared library that R
 * (through .C) and Python (through ctypes) load, so that both loops run in the
 * same process over the same markers.  Times itself, so that the host's
 * argument passing is not counted. */
#include <stdint.h>
#include <time.h>

#include "tesmora.h"

/* counts: rows of six int32 counts, row after row; *rows of them.  Stores
 * every p-value in p and the loop's wall-clock seconds in *seconds. */
void tesmora_direct_loop(const int32_t *counts, const int32_t *rows, double *p, double *seconds) {
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (int32_t i = 0; i < *rows; ++i) {
        const int32_t *g = counts + 6 * (int64_t)i;
        p[i] = tesmora_allele_test(g[0], g[1], g[2], g[3], g[4], g[5]);
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    *seconds = (double)(end.tv_sec - start.tv_sec) + 1e-9 * (double)(end.tv_nsec - start.tv_nsec);
}
