/* Prints, for every case of the shared case table, the bit pattern of the
 * result the library returns to a C caller, as 16 hex digits:
 *   NAME <tab> BITS
 * from approximatePearsonAllelicExactTestOnGenotypicData, or with
 * --unlimited from tesmora_allele_test.  Host tests (R, Python) compare their
 * own results against these bits. */
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "../support/count_rows.h"
#include "tesmora.h"

int main(int argc, char **argv) {
    FILE *in;
    char name[256];
    int32_t c[6];
    int header_seen = 0, row;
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
    while ((row = next_count_row(in, path, 6, &header_seen, name, c)) == 1) {
        double p;
        uint64_t bits;
        p = unlimited ? tesmora_allele_test(c[0], c[1], c[2], c[3], c[4], c[5])
                      : approximatePearsonAllelicExactTestOnGenotypicData(c[0], c[1], c[2], c[3],
                                                                          c[4], c[5]);
        memcpy(&bits, &p, sizeof bits);
        printf("%s\t%016" PRIx64 "\n", name, bits);
    }
    fclose(in);
    return row < 0 ? 1 : 0;
}
