/*
 * tesmora: exact allelic association test on genotype counts.
 *
 * For one two-allele marker (alleles A and B) typed in two groups of
 * individuals, the test conditions on the six genotype counts: under the null
 * hypothesis every way of dealing the observed AA, AB and BB individuals into
 * two groups of the observed sizes is equally likely.  Tables are ranked by
 * how far the group-1 count of allele A lies from its expectation (the ranking
 * of the Pearson chi-square statistic of the 2x2 allele table), and the
 * p-value is the probability of all tables at least as extreme as the
 * observed one (one minus that of the tables strictly less extreme), with
 * "less extreme" decided in exact integer arithmetic.  Because it conditions on genotypes rather than
 * alleles, it stays valid when Hardy-Weinberg proportions fail.
 *
 * Every function here has C linkage, allocates nothing on the heap (a test
 * uses about 2 KiB of stack, whatever the sample size), throws nothing and
 * starts no thread.  The shared state is two read-only tables in static
 * storage, each built once on first use: the log-factorial table (ln k! for
 * k < 50,000, requested by the classic export and by
 * init_table_of_log_factorial) and a table of binomial coefficients C(n, k)
 * for n < 1,024 (4 MiB, read by the tests of 57 to 1,023 individuals).
 * Every function is safe to call from several threads at once, including
 * before the tables exist: threads that arrive during a build sleep until
 * it ends rather than spin.
 */
#ifndef TESMORA_H
#define TESMORA_H

#include <stdint.h>

/* Entries in the log-factorial table: ln(k!) for k = 0 .. 49,999.  A test
 * needs entry N, the total number of individuals, so samples of at most
 * 49,999 individuals can be tested. */
#define TABLE_OF_LOG_FACTORIALS_SIZE 50000

#if defined(_WIN32)
#  if defined(TESMORA_BUILDING_LIBRARY)
#    define TESMORA_API __declspec(dllexport)
#  else
#    define TESMORA_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define TESMORA_API __attribute__((visibility("default")))
#else
#  define TESMORA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Two-sided exact p-value for a difference in allele-A frequency between two
 * groups, from the genotype counts of each group.
 *
 * Returns:
 *   a p-value in [0, 1];
 *   1.0 when no table is strictly less extreme than the observed one (for
 *       instance when the groups' allele frequencies agree exactly, when a
 *       group is empty, when allele A is absent, or when every count is 0);
 *  -1.0 when a count is negative (nothing else is done: no table is read and
 *       no message is written);
 *  -1.0 when the sample holds more than 49,999 individuals and the central
 *       range lo < X' < hi of the group-1 allele count is not empty, even
 *       where that range holds no table ((12501, 0, 12500, 12500, 0, 12501)
 *       gives -1 here and 1 from tesmora_allele_test); one line then goes to
 *       standard error, naming this function and the sample size.
 *
 * Accuracy is relative, from p = 1 down to 1e-300: where the exact p-value
 * is at least 1e-300 the result is within 1e-12 of it, relatively, and never
 * 0; where it is below 1e-300 the result lies in [0, 1e-300] (measured
 * figures: docs/accuracy-and-speed.md).  The sums use exact ratios between
 * tables, not the log-factorial table, so the table's rounding does not
 * enter.  A sum that is not a number would be a fault of the library; it is
 * returned as it is, never as a p-value.  On x86 processors with AVX2 a
 * build of the sums that uses it is chosen at run time; each of its
 * operations is one of the portable build's, so the choice changes no bit
 * of the result.
 *
 * Thread-safe.  Keeps no state between calls besides the shared tables.
 */
TESMORA_API double approximatePearsonAllelicExactTestOnGenotypicData(
    int32_t group1AA, int32_t group1AB, int32_t group1BB,
    int32_t group2AA, int32_t group2AB, int32_t group2BB);

/*
 * The same test for samples of any size a 32-bit count can hold: it neither
 * requests the log-factorial table nor shares its limit.
 *
 * Returns:
 *   a p-value in [0, 1];
 *   1.0 when no table is strictly less extreme than the observed one;
 *  -1.0 when a count is negative or the six counts add up to more than
 *       2,147,483,647 individuals.
 * Nothing is ever written to standard error.
 *
 * For samples of at most 49,999 individuals the result is, bit for bit, that
 * of approximatePearsonAllelicExactTestOnGenotypicData.  Accuracy is the
 * same relative contract at every sample size: within 1e-12 of the exact
 * p-value where that is at least 1e-300, never 0 there, and in [0, 1e-300]
 * below.  A marker written with its alleles exchanged, its groups exchanged,
 * or both gives the same double.  The work grows as the square root of the
 * sample size (the tails are summed over rows of tables, each row's tail
 * carried from the row before); no input takes more than a few times the
 * median time of its sample size.  Allocates nothing on the heap and uses
 * about 2 KiB of stack, whatever the sample size.
 *
 * Thread-safe.
 */
TESMORA_API double tesmora_allele_test(int32_t group1AA, int32_t group1AB, int32_t group1BB,
                                       int32_t group2AA, int32_t group2AB, int32_t group2BB);

/*
 * The process-wide table of ln(k!) for k = 0 .. TABLE_OF_LOG_FACTORIALS_SIZE-1,
 * each entry the running double-precision sum ln(1) + ... + ln(k) of the C
 * library's log (entry 0 is 0.0).  The table is read-only for callers and is
 * never rebuilt or freed while the library is loaded.
 *
 * n is the largest entry the caller will read.  Returns a pointer to entry 0,
 * building the table on the first such call, or NULL when n > 49,999; a
 * refused request writes one line to standard error naming `caller` (a NULL
 * caller is printed as "(null)") and leaves the table as it was.  A negative n
 * passes the limit check; reading only entries 0 .. n is the caller's duty.
 *
 * Thread-safe: concurrent first callers wait for one build and all receive the
 * same pointer.
 */
TESMORA_API const double *init_table_of_log_factorial(int32_t n,
                                                       const char *caller);

/*
 * By-reference form of the test, for hosts that pass every argument by
 * address (such as R's .C interface).  Reads the six counts, calls
 * approximatePearsonAllelicExactTestOnGenotypicData with them in the same
 * order and stores its result, bit for bit, through pValue.  Writes nothing
 * else and checks no pointer: all seven must be valid.
 *
 * Thread-safe.
 */
TESMORA_API void newtesmora(const int32_t *group1AA, const int32_t *group1AB,
                            const int32_t *group1BB, const int32_t *group2AA,
                            const int32_t *group2AB, const int32_t *group2BB,
                            double *pValue);

/* Result of the extended tests: the p-value and its -log10, which stays
 * finite where p lies below the range of a double. */
typedef struct tesmora_result {
  double p;            /* the p-value in [0, 1] */
  double neg_log10_p;  /* -log10 p, >= 0 */
} tesmora_result;

/* Flags of the extended tests. */
#define TESMORA_MIDP 1u /* mid-p: P(more extreme) + P(as extreme) / 2 */

/* Status of the extended tests. */
#define TESMORA_OK 0
#define TESMORA_NEGATIVE_COUNT (-1)
#define TESMORA_SAMPLE_TOO_LARGE (-2)
#define TESMORA_BAD_ARGUMENT (-3) /* a null pointer or an unknown flag */
#define TESMORA_BEYOND_WORKSPACE (-4) /* more than the fixed workspace windows hold */

/*
 * The allele test of tesmora_allele_test with -log10 p beside p, and with
 * TESMORA_MIDP in flags the mid-p in their place.  counts holds group 1's
 * AA, AB, BB, then group 2's.
 *
 * Returns TESMORA_OK and fills *out, or a negative status and leaves *out
 * untouched: TESMORA_BAD_ARGUMENT for a null pointer or a flag other than
 * TESMORA_MIDP, TESMORA_NEGATIVE_COUNT for a negative count, and
 * TESMORA_SAMPLE_TOO_LARGE when the counts add up to more than
 * 2,147,483,647 individuals (checked in this order).
 *
 * Without flags, out->p is tesmora_allele_test's result, bit for bit, at
 * every input (1.0 when no table is strictly less extreme; below 1e-300 the
 * same value in [0, 1e-300], which is 0 below the smallest double), and
 * out->neg_log10_p is -log10 of the exact p-value, finite at every input,
 * 0 where p is 1.
 *
 * TESMORA_MIDP: the mid-p, the probability of the tables strictly more
 * extreme than the observed one plus half that of the tables exactly as
 * extreme, "as extreme" decided in exact integers (|2N X' - 2 N1 nA| equal
 * to the observed one's, X' the group-1 count of allele A, nA its total).
 * out->p is the mid-p in (0, 1] as a double (0 below the smallest double)
 * and out->neg_log10_p its -log10.  A marker with a single possible table
 * (no individuals, one group empty, or one allele absent) has mid-p 1/2.
 *
 * Accuracy: where p (or the mid-p) is at least 1e-300, within 1e-12 of it,
 * relatively; -log10 within 1e-12 * max(1, -log10 p) at every input.  Work
 * and stack as tesmora_allele_test; the mid-p sums the tables as extreme as
 * the observed one (the tails' edges) in the tails' own walks.
 *
 * Thread-safe.  Nothing is ever written to standard error.
 */
TESMORA_API int tesmora_allele_test_ex(const int32_t counts[6], unsigned flags,
                                       tesmora_result *out);

/*
 * Exact test of Hardy-Weinberg proportions in one group, from its counts
 * AA, AB, BB (counts[0..2]): given the number of individuals and of each
 * allele, the p-value is the probability of every heterozygote count h no
 * more probable than the observed one,
 *   P(h) = n! nA! nB! 2^h / ((2n)! nAA! h! nBB!),
 * the two-sided test of plink's --hardy.  With TESMORA_MIDP, the mass of the
 * counts strictly less probable plus half that of those exactly as probable
 * (--hardy midp).  "As probable" is decided exactly, in integers.
 *
 * Returns TESMORA_OK and fills *out; TESMORA_BAD_ARGUMENT for a null pointer
 * or a flag other than TESMORA_MIDP, TESMORA_NEGATIVE_COUNT for a negative
 * count, TESMORA_SAMPLE_TOO_LARGE when the counts add up to more than
 * 2,147,483,647, each leaving *out untouched.  p = 1 (mid-p 1 less half the
 * most probable counts' mass) when no count is more probable than the
 * observed one; with one possible count (no individuals, or one allele
 * absent) p = 1 and the mid-p 0.5.
 *
 * Accuracy: p and the mid-p within 1e-12 of the exact value, relatively,
 * where that is at least 1e-300; below, p is the double nearest it (0 below
 * about 4.9e-324) and neg_log10_p within 1e-12 * max(1, -log10 p) of the
 * exact -log10 p for every input.  The alleles written the other way round
 * give the same bits.  The work grows as the square root of the sample
 * size.  Allocates nothing on the heap and uses about 2 KiB of stack.
 *
 * Thread-safe.
 */
TESMORA_API int tesmora_hwe_test(const int32_t counts[3], unsigned flags, tesmora_result *out);

/*
 * The instruction set of the sums' build in use on this processor, chosen
 * once, on first use: "avx2" or "generic" (GCC's and clang's vector
 * extensions), or "portable" (plain C++, as MSVC builds it).  Every build
 * gives the same bits.
 * The string is static; never NULL.  Thread-safe.
 */
TESMORA_API const char *tesmora_instruction_set(void);

/* One stratum of the stratified test.  Diploid (ploidy 2): counts holds
 * group 1's AA, AB, BB, then group 2's, as tesmora_allele_test_ex takes
 * them.  Haploid (ploidy 1, such as males on chromosome X): each person
 * carries one allele; counts[0] and counts[2] are group 1's A and B
 * carriers, counts[3] and counts[5] group 2's, and counts[1] and counts[4]
 * must be 0. */
typedef struct tesmora_stratum {
  int32_t counts[6];
  int32_t ploidy; /* 1 or 2 */
} tesmora_stratum;

/* The fixed limits of tesmora_strata_test: strata whose counts can vary,
 * values of one stratum's group-1 allele count held at once, and values of
 * their sum. */
#define TESMORA_STRATA_MAX 256
#define TESMORA_STRATUM_WINDOW 8192
#define TESMORA_STRATA_SUM_WINDOW 16384

/* Scratch memory for tesmora_strata_test (256 KiB), given by the caller so
 * that the call needs no heap and little stack: allocate one per thread
 * that calls, once, and reuse it.  It needs no initialisation and holds
 * nothing between calls; two calls running at once need two workspaces. */
typedef struct tesmora_strata_workspace {
  double cells[TESMORA_STRATA_SUM_WINDOW + 2 * TESMORA_STRATUM_WINDOW];
} tesmora_strata_workspace;

/*
 * The allele test conditioned within strata.  In stratum s, X_s is group 1's
 * count of allele A (of alleles for a diploid stratum, of people for a
 * haploid one), N1s, Ns and nAs its group-1 size, its size and its count of
 * allele A, and E_s = N1s nAs / Ns.  Under the null hypothesis each
 * stratum's tables are those of the single-stratum test (both margins
 * fixed, diploid strata conditioned on their genotype counts), independent
 * between strata.  The statistic is T = sum_s (X_s - E_s) and the p-value
 * P(|T| >= |t_obs|), "at least as extreme" decided exactly (the E_s are
 * compared over a common denominator in exact multi-word integers where
 * floating point cannot place them).  With TESMORA_MIDP, the mid-p: half
 * the mass of the values of T exactly as extreme is left out.
 *
 * A stratum whose group-1 count cannot vary (a group empty, or one
 * genotype only) adds exactly 0 to T and is left out.  With no other
 * stratum, or one, the result is tesmora_allele_test_ex's on that stratum,
 * bit for bit (a haploid stratum as the diploid one with no heterozygotes,
 * which ranks its tables alike).  The order of the strata changes no bit:
 * they are summed in a canonical order.
 *
 * Returns TESMORA_OK and fills *out, or a status and leaves *out untouched:
 * TESMORA_BAD_ARGUMENT for a null pointer (strata may be null when n_strata
 * is 0; workspace never may), n_strata < 0, an unknown flag, a ploidy other than 1 or 2, or a
 * haploid stratum with a heterozygote count; TESMORA_NEGATIVE_COUNT;
 * TESMORA_SAMPLE_TOO_LARGE when a stratum holds more than 2,147,483,647
 * people; TESMORA_BEYOND_WORKSPACE when more than TESMORA_STRATA_MAX strata
 * can vary, or the counts that carry the p-value span more than the fixed
 * windows (TESMORA_STRATUM_WINDOW values of one stratum's count,
 * TESMORA_STRATA_SUM_WINDOW of their sum).
 *
 * Memory: no heap; the windows of doubles live in *workspace, the strata's
 * margins and the exact integers on the stack (about 28 KiB whatever the
 * sample size).  Work: each stratum's distribution is tabulated over the
 * window of its counts whose mass can reach 2^-60 / 2S of a floor on p
 * (about 20 spreads, O(sqrt N_s) counts): a haploid stratum by exact
 * ratios, a diploid one by a linear recurrence of order 3 in the count,
 * O(1) a count after a few line sums of O(sqrt N_s) tables each (where
 * group 1's heterozygote count varies little, nAB N1 N2 / N^2 below 16, by
 * a line sum per count, each of few tables).  Then the strata are convolved,
 * in two groups of about equal variance whose sums meet in one pass.  With
 * one or two strata that vary the work is O(sqrt N_s); for S strata of n
 * people the convolutions, O(S^1.5 n) multiply-adds in vectorised loops
 * (AVX2 where the processor has it, on x86-64 ELF systems, with the same
 * bits), dominate.  The single-stratum test is
 * O(sqrt N) (figures: docs/accuracy-and-speed.md).  Where those windows,
 * held in units of each stratum's mode, cannot hold the sums (masses below
 * 2^-1,450 of a mode, as p below about 1e-420 needs, or windows too wide),
 * each stratum's masses are tilted by 2^(lambda c) so that those that
 * carry the tail are the largest held, in the same workspace; a diploid
 * stratum then takes a line sum per count (milliseconds a call at biobank
 * sizes).  Markers whose p lies near the middle (the tilted modes'
 * configuration at least 2^-40 likely) are not tilted: too wide a window
 * there is as wide tilted.
 *
 * Accuracy: within 1e-12 of the exact p-value, relatively, where that is at
 * least 1e-300; -log10 p within 1e-12 * max(1, -log10 p) at every input
 * answered, however small p (down to what a stratum of 2^31 - 1 people
 * gives at its support's end).  Below the doubles out->p is as
 * tesmora_allele_test_ex writes it: 0, or subnormal, with -log10 p exact.
 *
 * Thread-safe, given a workspace per thread.  Nothing is ever written to
 * standard error.
 */
TESMORA_API int tesmora_strata_test(const tesmora_stratum *strata, int32_t n_strata, unsigned flags,
                                    tesmora_strata_workspace *workspace, tesmora_result *out);

#ifdef __cplusplus
}
#endif

#endif /* TESMORA_H */
