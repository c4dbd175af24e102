\name{tesmora_test}
\alias{tesmora_test}
\title{Exact allelic association test on genotype counts}
\description{
  Two-sided exact p-values for a difference in the frequency of allele A
  between two groups of individuals, one per marker, from the six genotype
  counts of each marker.
}
\usage{
tesmora_test(group1AA, group1AB, group1BB, group2AA, group2AB, group2BB,
             threads = 1L, midp = FALSE, log10 = FALSE)
}
\arguments{
  \item{group1AA, group1AB, group1BB}{numbers of individuals of genotype AA,
    AB and BB in group 1: integer or double vectors of whole numbers from 0 to
    2147483647, one element per marker.  \code{NA} is a missing count.}
  \item{group2AA, group2AB, group2BB}{the same for group 2.  Each of the six
    vectors has one element per marker, or one element used for every
    marker, as in R's arithmetic.}
  \item{threads}{the number of threads that share the markers: a whole number
    of at least 1.  Threads beyond one per 512 markers are not started.}
  \item{midp}{\code{TRUE} for the mid-p in place of the p-value: the
    probability of the tables strictly more extreme than the observed one
    plus half that of the tables exactly as extreme.}
  \item{log10}{\code{TRUE} for \eqn{-\log_{10}}{-log10} of the p-value (or
    of the mid-p) in its place, as plink 2's \code{log10} modifier gives
    it.  It stays finite where the p-value lies below the range of a double
    (about 1e-308), where the p-value itself is 0 or subnormal.}
}
\details{
  The test conditions on the genotype counts: under the null hypothesis every
  way of dealing the observed AA, AB and BB individuals into two groups of the
  observed sizes is equally likely.  Tables are ranked by how far the group-1
  count of allele A lies from its expectation, which is the ranking of the
  Pearson chi-square statistic of the 2x2 allele table, and the p-value is one
  minus the probability of all tables strictly less extreme than the observed
  one.  Because individuals rather than alleles are dealt, the test stays
  valid when genotypes depart from Hardy-Weinberg proportions.  The mid-p
  (\code{midp = TRUE}, plink's \option{--fisher-midp}) counts the tables
  exactly as extreme as the observed one by half, \dQuote{as extreme}
  decided in exact integers; a marker with a single possible table has
  mid-p 1/2.  A p-value of 1 has \code{log10} 0.

  Instead of six vectors, \code{tesmora_test} takes a data frame or a matrix
  as its first argument, alone.  Its columns named \code{group1AA},
  \code{group1AB}, \code{group1BB}, \code{group2AA}, \code{group2AB} and
  \code{group2BB} are used and other columns ignored; a missing or duplicated
  column is an error naming it.  A matrix without column names must have six
  columns, taken in that order.  \code{threads} is then given by name
  (\code{tesmora_test(markers, threads = 4)}); a second argument by position
  is an error saying so.

  A negative, fractional or infinite count, one beyond 2147483647, and a
  factor, logical or character vector stop the call with an error naming the
  argument (or column) and its first bad row.  A vector of nothing but
  \code{NA} is taken as missing counts.  Vectors of other lengths than the
  markers' number or 1 are an error.

  All markers are tested in one call into the compiled library.  With
  \code{threads} above 1 the markers are split over native threads; the
  calling thread looks for a user interrupt (Ctrl-C, Esc) between batches of
  markers, so an interrupt ends the call within a fraction of a second.
}
\value{
  A double vector with one p-value (or mid-p) per marker: a value in [0, 1],
  and 1 when no table is less extreme than the observed one (equal allele
  frequencies, an empty group, no copy of allele A); with \code{log10 = TRUE}
  its \eqn{-\log_{10}}{-log10}, 0 or more.  It is \code{NA} for a marker with a
  missing count, and for a marker of more than 2147483647 individuals in all,
  which the library does not take; one warning per call says how many
  markers that affected.  Samples of any other size are tested, biobanks
  included.

  The result's names are the row names of a data frame (unless automatic) or
  of a matrix, or else the names of the first count vector that has one name
  per marker.
}
\examples{
# One marker: group 1 has 100 AA, 420 AB and 480 BB individuals.
tesmora_test(100, 420, 480, 48, 344, 608)

# Several markers in a data frame, on two threads.
markers <- data.frame(
  marker   = c("rs1", "rs2", "rs3"),
  group1AA = c(92, 2, 10), group1AB = c(418, 38, 0), group1BB = c(490, 1960, 0),
  group2AA = c(95, 0, 0),  group2AB = c(410, 12, 0), group2BB = c(495, 1988, 10))
markers$p <- tesmora_test(markers, threads = 2)
markers

# Length-1 counts are used for every marker.
tesmora_test(c(rs1 = 10, rs2 = 20), 30, 40, 15, 30, 45)

# The mid-p, and -log10 p, which stays finite far below 1e-308.
tesmora_test(markers, midp = TRUE)
tesmora_test(0, 0, 1e5, 1e5, 0, 0)                 # 0 as a double
tesmora_test(0, 0, 1e5, 1e5, 0, 0, log10 = TRUE)   # 60202.95
}
\seealso{\code{\link{tesmora_hwe}} for the Hardy-Weinberg test of one group.}
\keyword{htest}
