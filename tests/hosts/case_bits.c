/* Prints, for every case of the shared case table, the bit pattern of the
 * result the library returns to a C caller, as 16 hex digits:
 *   NAME <tab> BITS
 * from approximatePearsonAllelicExactTestOnGenotypicData, or with
 * --unlimited from tesmora_allele_test.  Host tests (R, Python) compare their
 * own results against these bits. */
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "tesmora.h"

int main(int argc, char **argv) {
    FILE *in;
    char line[1024];
    int header_seen = 0;
    const int unlimited = argc == 3 && strcmp(argv[1], "--unlimited") == 0;
    const char *path = argv[argc - 1];

    if (argc != 2 && !unlimited) {
        fprintf(stderr, "usage: case_bits [--unlimited] CASES.tsv\n");
        return 2;
    }
    in = fopen(path, "r");
    if (in == NULL) {
        perror(path);
        return 2;
    }
    while (fgets(line, sizeof line, in) != NULL) {
        char name[256];
        long long v[6];
        int32_t c[6];
        double p;
        uint64_t bits;
        int i;
        if (line[0] == '#' || line[0] == '\n') continue;
        if (!header_seen) {
            header_seen = 1;
            continue;
        }
        if (sscanf(line, "%255s %lld %lld %lld %lld %lld %lld", name, &v[0], &v[1], &v[2], &v[3],
                   &v[4], &v[5]) != 7) {
            fprintf(stderr, "bad case line: %s", line);
            return 1;
        }
        for (i = 0; i < 6; ++i) {
            if (v[i] < INT32_MIN || v[i] > INT32_MAX) {
                fprintf(stderr, "count outside 32 bits: %s", line);
                return 1;
            }
            c[i] = (int32_t)v[i];
        }
        p = unlimited ? tesmora_allele_test(c[0], c[1], c[2], c[3], c[4], c[5])
                      : approximatePearsonAllelicExactTestOnGenotypicData(c[0], c[1], c[2], c[3],
                                                                          c[4], c[5]);
        memcpy(&bits, &p, sizeof bits);
        printf("%s\t%016" PRIx64 "\n", name, bits);
    }
    fclose(in);
    return 0;
}
