/* Prints, for every row of a tab-separated table of counts, the bit patterns
 * (16 hex digits each) of what the library's extended entries return to a C
 * caller, for the packages' tests to compare their own results against:
 *   NAME <tab> P <tab> MIDP <tab> LOG10 <tab> MIDP_LOG10
 * from tesmora_allele_test_ex on six counts, or with --hwe from
 * tesmora_hwe_test on three; "refused" in place of the four where the
 * entry returns a status other than TESMORA_OK.  The table's first line is
 * a header; lines starting with # are skipped.
 * usage: result_bits [--hwe] TABLE.tsv */
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "../support/count_rows.h"
#include "tesmora.h"

static void print_bits(double v) {
    uint64_t bits;
    memcpy(&bits, &v, sizeof bits);
    printf("\t%016" PRIx64, bits);
}

int main(int argc, char **argv) {
    const int hwe = argc == 3 && strcmp(argv[1], "--hwe") == 0;
    const int width = hwe ? 3 : 6;
    const char *path = argv[argc - 1];
    char name[256];
    int32_t c[6];
    int header_seen = 0, row;
    FILE *in;

    if (argc != 2 && !hwe) {
        fprintf(stderr, "usage: result_bits [--hwe] TABLE.tsv\n");
        return 2;
    }
    in = fopen(path, "r");
    if (in == NULL) {
        perror(path);
        return 2;
    }
    while ((row = next_count_row(in, path, width, &header_seen, name, c)) == 1) {
        int i, status[2];
        tesmora_result r[2];
        for (i = 0; i < 2; ++i) {
            const unsigned flags = i == 1 ? TESMORA_MIDP : 0u;
            status[i] = hwe ? tesmora_hwe_test(c, flags, &r[i]) : tesmora_allele_test_ex(c, flags, &r[i]);
        }
        printf("%s", name);
        if (status[0] != TESMORA_OK || status[1] != TESMORA_OK) {
            printf("\trefused\n");
            continue;
        }
        print_bits(r[0].p);
        print_bits(r[1].p);
        print_bits(r[0].neg_log10_p);
        print_bits(r[1].neg_log10_p);
        printf("\n");
    }
    fclose(in);
    return row < 0 ? 1 : 0;
}
