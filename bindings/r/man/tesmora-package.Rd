\name{tesmora-package}
\alias{tesmora-package}
\alias{tesmora}
\docType{package}
\title{tesmora: exact allelic association test on genotype counts}
\description{
  For a two-allele marker (alleles A and B) typed in two groups of
  individuals, \pkg{tesmora} gives a two-sided exact p-value for a
  difference in the frequency of allele A from the six genotype counts:
  AA, AB and BB in group 1, then in group 2.  The test conditions on the
  genotype counts, so it stays valid when genotypes depart from
  Hardy-Weinberg proportions.

  \code{\link{tesmora_test}} tests a whole vector of markers (six count
  vectors, or a data frame or matrix of them) in one call into the compiled
  library, on one or more threads; \code{\link{tesmora_hwe}} gives the exact
  Hardy-Weinberg test of one group's three counts in the same way, and
  \code{\link{tesmora_strata_test}} the allelic test conditioned within
  strata (ancestry clusters, batches, the haploid males and the females of
  chromosome X) from a long table of strata.  All three
  give the mid-p (\code{midp = TRUE}) and \eqn{-\log_{10}}{-log10} p
  (\code{log10 = TRUE}), which stays finite below the range of a double.
}
\details{
  The package compiles the \samp{tesmora} C library from its own copy of the
  library's sources, with the compiler flags R uses for packages, and gives
  the library's results bit for bit.  It calls the library's
  \code{tesmora_allele_test} (\code{tesmora_allele_test_ex} for the mid-p
  and \eqn{-\log_{10}}{-log10} p, \code{tesmora_hwe_test} for the
  Hardy-Weinberg test, \code{tesmora_strata_test} for the stratified
  test), which take samples of any size up to
  2147483647 individuals in all; a larger marker gets \code{NA} and one
  warning per call.  The library's diagnostic line, written only by its
  older entry points, is compiled out.
}
\seealso{\code{\link{tesmora_test}}, \code{\link{tesmora_hwe}},
  \code{\link{tesmora_strata_test}}}
\examples{
tesmora_test(100, 420, 480, 48, 344, 608)
}
\keyword{package}
