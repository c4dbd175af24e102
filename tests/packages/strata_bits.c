/* Prints, for every marker of a tab-separated long table of strata, the bit
 * patterns (16 hex digits each) of what tesmora_strata_test returns to a C
 * caller, for the R package's test to compare its own results against:
 *   MARKER <tab> P <tab> MIDP <tab> LOG10 <tab> MIDP_LOG10
 * or "refused" in place of the four where the call returns a status other
 * than TESMORA_OK.  Each row is a marker name, a ploidy and six counts; the
 * rows of a marker are adjacent.  The first line is a header.
 * usage: strata_bits TABLE.tsv */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tesmora.h"

enum { kMostStrata = 1024 };

static void print_bits(double v) {
    uint64_t bits;
    memcpy(&bits, &v, sizeof bits);
    printf("\t%016" PRIx64, bits);
}

static void test_marker(const char *name, const tesmora_stratum *strata, int n,
                        tesmora_strata_workspace *workspace) {
    tesmora_result r[2];
    int i, refused = 0;
    for (i = 0; i < 2; ++i)
        refused |= tesmora_strata_test(strata, n, i == 1 ? TESMORA_MIDP : 0u, workspace, &r[i]) != TESMORA_OK;
    printf("%s", name);
    if (refused) {
        printf("\trefused\n");
        return;
    }
    print_bits(r[0].p);
    print_bits(r[1].p);
    print_bits(r[0].neg_log10_p);
    print_bits(r[1].neg_log10_p);
    printf("\n");
}

int main(int argc, char **argv) {
    static tesmora_stratum strata[kMostStrata];
    tesmora_strata_workspace *workspace;
    char line[1024], name[256], current[256] = "";
    int n = 0, header_seen = 0, line_number = 0;
    FILE *in;

    if (argc != 2) {
        fprintf(stderr, "usage: strata_bits TABLE.tsv\n");
        return 2;
    }
    in = fopen(argv[1], "r");
    if (in == NULL) {
        perror(argv[1]);
        return 2;
    }
    workspace = malloc(sizeof *workspace);
    if (workspace == NULL) return 2;
    while (fgets(line, sizeof line, in) != NULL) {
        long long v[6];
        int ploidy, i;
        ++line_number;
        if (!header_seen) {
            header_seen = 1;
            continue;
        }
        if (sscanf(line, "%255s %d %lld %lld %lld %lld %lld %lld", name, &ploidy, &v[0], &v[1], &v[2],
                   &v[3], &v[4], &v[5]) != 8) {
            fprintf(stderr, "%s:%d: not a marker, a ploidy and six counts\n", argv[1], line_number);
            return 1;
        }
        if (n > 0 && strcmp(name, current) != 0) {
            test_marker(current, strata, n, workspace);
            n = 0;
        }
        if (n == kMostStrata) {
            fprintf(stderr, "%s:%d: more than %d strata in one marker\n", argv[1], line_number, kMostStrata);
            return 1;
        }
        for (i = 0; i < 6; ++i) {
            if (v[i] < 0 || v[i] > INT32_MAX) {
                fprintf(stderr, "%s:%d: a count outside 0 .. 2^31 - 1\n", argv[1], line_number);
                return 1;
            }
            strata[n].counts[i] = (int32_t)v[i];
        }
        strata[n].ploidy = ploidy;
        ++n;
        strcpy(current, name);
    }
    if (n > 0) test_marker(current, strata, n, workspace);
    free(workspace);
    fclose(in);
    return 0;
}
