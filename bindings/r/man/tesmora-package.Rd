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

  The package's one function is \code{\link{tesmora_test}}, which tests a
  whole vector of markers (six count vectors, or a data frame or matrix of
  them) in one call into the compiled library, on one or more threads.
}
\details{
  The package compiles the \samp{tesmora} C library from its own copy of the
  library's sources, with the compiler flags R uses for packages, and gives
  the library's results bit for bit.  It calls the library's
  \code{tesmora_allele_test}, which takes samples of any size up to
  2147483647 individuals in all; a larger marker gets \code{NA} and one
  warning per call.  The library's diagnostic line, written only by its
  older entry points, is compiled out.
}
\seealso{\code{\link{tesmora_test}}}
\examples{
tesmora_test(100, 420, 480, 48, 344, 608)
}
\keyword{package}
