\name{tesmora_strata_test}
\alias{tesmora_strata_test}
\title{Exact allelic association test conditioned within strata}
\description{
  The allelic association test of \code{\link{tesmora_test}} conditioned
  within strata (ancestry clusters, genotyping batches, or the females and
  the haploid males of chromosome X), one p-value per marker, from a long
  table with one row of six genotype counts per stratum of a marker.
}
\usage{
tesmora_strata_test(counts, marker = NULL, ploidy = 2L, threads = 1L,
                    midp = FALSE, log10 = FALSE)
}
\arguments{
  \item{counts}{a data frame or matrix with one row per stratum of a
    marker, read by its columns \code{group1AA}, \code{group1AB},
    \code{group1BB}, \code{group2AA}, \code{group2AB}, \code{group2BB}
    (other columns are ignored; an unnamed six-column matrix is read by
    position).  Counts are whole numbers from 0 to 2147483647; \code{NA}
    is a missing count.  A haploid stratum counts the carriers of allele A
    as \code{AA} and those of allele B as \code{BB}, with \code{AB} 0.}
  \item{marker}{each row's marker: a vector (character, factor, numeric)
    with one element per row of \code{counts}; rows with equal values are
    the strata of one marker, in any order.  \code{NULL} (the default):
    every row is a stratum of one marker.  \code{NA} is an error.}
  \item{ploidy}{2 (diploid) or 1 (haploid, such as males on chromosome X
    outside the pseudo-autosomal regions): one value for every stratum, or
    one per row.}
  \item{threads}{the number of threads that share the markers, as in
    \code{\link{tesmora_test}}; each uses 256 KiB of memory for the
    library's workspace.}
  \item{midp}{\code{TRUE} for the mid-p: half the mass of the values of the
    statistic exactly as extreme as the observed one is left out.}
  \item{log10}{\code{TRUE} for \eqn{-\log_{10}}{-log10} of the result in its
    place, finite where p lies below the range of a double.}
}
\details{
  Under the null hypothesis people are exchangeable between the groups only
  within their stratum.  In stratum \eqn{s}, \eqn{X_s} is group 1's count
  of allele A (of alleles in a diploid stratum, of people in a haploid
  one) and \eqn{E_s = N_{1s} n_{As} / N_s}{E_s = N1s nAs / Ns} its
  expectation; the statistic is \eqn{T = \sum_s (X_s - E_s)}{T = sum(X_s - E_s)}
  and the p-value \eqn{P(|T| \ge |t_{obs}|)}{P(|T| >= |t_obs|)}.  Each
  stratum's tables are those of \code{\link{tesmora_test}} (both margins
  fixed, a diploid stratum conditioned on its genotype counts), independent
  between strata; whether a table is at least as extreme as the observed
  one is decided exactly.  One diploid stratum gives
  \code{\link{tesmora_test}}'s result, bit for bit, and so does one haploid
  stratum against \code{tesmora_test} on its counts; a stratum of nobody,
  or one whose counts cannot vary (a group empty, one genotype only),
  changes nothing.  A marker with no stratum that varies has p-value 1 and
  mid-p 1/2.

  Errors and \code{NA}: a bad count (negative, fractional, beyond 32 bits,
  not a number), a ploidy other than 1 or 2, heterozygotes in a haploid
  stratum, or a \code{marker} or \code{ploidy} of the wrong length stops
  the call with an error naming the argument and its first bad row, before
  any test runs, as \code{\link{tesmora_test}} stops.  A marker with a
  missing count gets \code{NA}.  A marker the library refuses gets
  \code{NA} with one warning per kind of refusal in the call, so that one
  such marker does not cost the results of the others: a stratum of more
  than 2147483647 people, or counts beyond the fixed workspace of the
  library's stratified test (more than 256 strata that vary, or counts
  that carry the p-value spread wider than its windows, as in typical
  markers with diploid strata of about a million people).

  The work grows with each diploid stratum's size (a stratum of
  \eqn{N_s}{Ns} people costs about \eqn{N_s}{Ns} steps, against
  \eqn{\sqrt N}{sqrt(N)} for \code{\link{tesmora_test}}), so stratified
  markers take milliseconds at biobank sizes: use \code{threads}.
  Results are bit for bit those of the library's
  \code{tesmora_strata_test}, whatever the order of a marker's strata.
}
\value{
  A double vector with one p-value (or mid-p, or its
  \eqn{-\log_{10}}{-log10}) per marker, in the order the markers first
  appear in \code{marker}, named by them (unnamed when \code{marker} is
  \code{NULL}).
}
\seealso{\code{\link{tesmora_test}} for the unstratified test.}
\examples{
# Two markers, each in two ancestry strata (diploid); the rows of a marker
# need not be adjacent.
strata <- data.frame(
  marker   = c("rs1", "rs2", "rs1", "rs2"),
  stratum  = c("EUR", "EUR", "AFR", "AFR"),
  group1AA = c(30, 12, 8, 2),   group1AB = c(50, 40, 30, 20), group1BB = c(20, 48, 62, 78),
  group2AA = c(20, 10, 5, 3),   group2AB = c(50, 42, 30, 18), group2BB = c(30, 48, 65, 79))
tesmora_strata_test(strata, strata$marker)

# Chromosome X: the females (diploid) and the males (haploid: A and B
# carriers as AA and BB) of one marker.
x <- data.frame(group1AA = c(40, 35), group1AB = c(50, 0), group1BB = c(10, 15),
                group2AA = c(30, 30), group2AB = c(50, 0), group2BB = c(20, 25))
tesmora_strata_test(x, ploidy = c(2, 1))
tesmora_strata_test(x, ploidy = c(2, 1), midp = TRUE, log10 = TRUE)
}
\keyword{htest}
