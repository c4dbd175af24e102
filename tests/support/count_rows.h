/* Reads the rows of a tab-separated table of counts, as the helper programs
 * that print the library's result bits for the host and package tests take
 * it: the first line is a header, lines starting with # and empty lines are
 * skipped, and each row is a name and WIDTH counts within 32 bits. */
#ifndef TESMORA_TESTS_COUNT_ROWS_H
#define TESMORA_TESTS_COUNT_ROWS_H

#include <stdint.h>
#include <stdio.h>

/* The next row's name (up to 255 bytes) and counts: 1 for a row, 0 at the
 * end of the table, -1 after one line on standard error naming PATH and the
 * line that is not a row. */
static int next_count_row(FILE *in, const char *path, int width, int *header_seen, char name[256],
                          int32_t counts[6]) {
    char line[1024];
    while (fgets(line, sizeof line, in) != NULL) {
        long long v[6];
        int i;
        if (line[0] == '#' || line[0] == '\n') continue;
        if (!*header_seen) {
            *header_seen = 1;
            continue;
        }
        if (sscanf(line, "%255s %lld %lld %lld %lld %lld %lld", name, &v[0], &v[1], &v[2], &v[3], &v[4],
                   &v[5]) < 1 + width) {
            fprintf(stderr, "%s: bad line: %s", path, line);
            return -1;
        }
        for (i = 0; i < width; ++i) {
            if (v[i] < INT32_MIN || v[i] > INT32_MAX) {
                fprintf(stderr, "%s: count outside 32 bits: %s", path, line);
                return -1;
            }
            counts[i] = (int32_t)v[i];
        }
        return 1;
    }
    return 0;
}

#endif
