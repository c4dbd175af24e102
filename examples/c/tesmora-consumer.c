/* tesmora-consumer: p-value for one marker given as six genotype counts
 * (group 1 AA AB BB, group 2 AA AB BB), through both entry points. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tesmora.h>

/* Takes exactly six counts. A bad command line exits with 2, a failed check on the library with 1.
   Negative counts get through the parsing and print as the library's answer, p = -1. */
int main(int argc, char **argv) {
    int32_t c[6];
    double p_direct, p_by_reference;
    int i;

    if (argc != 7) {
        fprintf(stderr, "usage: tesmora-consumer G1AA G1AB G1BB G2AA G2AB G2BB\n");
        return 2;
    }
    for (i = 0; i < 6; ++i) {
        char *end;
        long long v = strtoll(argv[i + 1], &end, 10);
        /* No digits leaves end at the start of the argument, and trailing text such as "12x"
           leaves it on the x. A number too long for long long saturates, so the range test catches
           it without errno. */
        if (end == argv[i + 1] || *end != '\0' || v < INT32_MIN || v > INT32_MAX) {
            fprintf(stderr, "tesmora-consumer: '%s' is not a 32-bit integer\n", argv[i + 1]);
            return 2;
        }
        c[i] = (int32_t)v;
    }

    p_direct = approximatePearsonAllelicExactTestOnGenotypicData(c[0], c[1], c[2], c[3], c[4], c[5]);
    newtesmora(&c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &p_by_reference);
    /* Compares bytes because the header promises the same double bit for bit. */
    if (memcmp(&p_direct, &p_by_reference, sizeof p_direct) != 0) {
        fprintf(stderr, "the two entry points disagree: %a and %a\n", p_direct, p_by_reference);
        return 1;
    }
    /* The argument is the largest index to be read, not a length: 49,999 is the last one accepted. */
    if (init_table_of_log_factorial(TABLE_OF_LOG_FACTORIALS_SIZE - 1, "tesmora-consumer") == NULL) {
        fprintf(stderr, "no log-factorial table\n");
        return 1;
    }
    printf("p = %.17g\n", p_direct);
    return 0;
}
