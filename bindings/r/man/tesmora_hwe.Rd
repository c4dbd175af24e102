\name{tesmora_hwe}
\alias{tesmora_hwe}
\title{Exact Hardy-Weinberg test of one group's genotype counts}
\description{
  The exact test of Hardy-Weinberg proportions, one per marker, from the
  counts of genotypes AA, AB and BB in one group (the controls, say): the
  test of plink's \option{--hardy}, with its mid-p and
  \eqn{-\log_{10}}{-log10} p.
}
\usage{
tesmora_hwe(AA, AB, BB, threads = 1L, midp = FALSE, log10 = FALSE,
            columns = c("AA", "AB", "BB"))
}
\arguments{
  \item{AA, AB, BB}{numbers of individuals of genotype AA, AB and BB: integer
    or double vectors of whole numbers from 0 to 2147483647, one element per
    marker or one for every marker, as \code{\link{tesmora_test}} takes
    them.  \code{NA} is a missing count.  Or a data frame or matrix alone,
    as the first argument.}
  \item{threads}{the number of threads that share the markers, as in
    \code{\link{tesmora_test}}.}
  \item{midp}{\code{TRUE} for the mid-p: the mass of the heterozygote counts
    strictly less probable than the observed one plus half that of those
    exactly as probable (plink's \option{--hardy midp}).}
  \item{log10}{\code{TRUE} for \eqn{-\log_{10}}{-log10} of the result in its
    place, finite for every input.}
  \item{columns}{the names of the AA, AB and BB columns of a data frame or
    matrix given as \code{AA}: three distinct strings, such as
    \code{c("group2AA", "group2AB", "group2BB")} for group 2 of the table
    that \code{tesmora_test} reads.  Errors name the counts by them.}
}
\details{
  Given a group's number of individuals \eqn{n} and its numbers of alleles A
  and B, \eqn{n_A}{nA} and \eqn{n_B}{nB}, the probability of \eqn{h}
  heterozygotes under Hardy-Weinberg proportions is
  \deqn{P(h) = \frac{n!\, n_A!\, n_B!\, 2^h}{(2n)!\, n_{AA}!\, h!\, n_{BB}!}}{P(h) = n! nA! nB! 2^h / ((2n)! nAA! h! nBB!)}
  and the p-value is the sum of \eqn{P(h)} over every \eqn{h} no more
  probable than the observed count.  Whether a count is exactly as probable
  as the observed one is decided in exact arithmetic, not by a tolerance.
  A group with a single possible heterozygote count (no individuals, or one
  allele absent) has p-value 1 and mid-p 1/2.

  Inputs, recycling, names, missing counts, errors, threads and interrupts
  are those of \code{\link{tesmora_test}}, with three counts in place of six:
  a data frame or matrix alone as the first argument is read by the names in
  \code{columns} (an unnamed three-column matrix by position), and
  \code{threads} then comes by name.
}
\value{
  A double vector with one p-value (or mid-p) per marker in [0, 1], or its
  \eqn{-\log_{10}}{-log10} with \code{log10 = TRUE}.  It is \code{NA} for a
  marker with a missing count, and for one of more than 2147483647
  individuals, with one warning per call.  Results are bit for bit those of
  the library's \code{tesmora_hwe_test}.
}
\seealso{\code{\link{tesmora_test}} for the allelic association test.}
\examples{
# One group: 30 AA, 20 AB and 10 BB individuals.
tesmora_hwe(30, 20, 10)
tesmora_hwe(30, 20, 10, midp = TRUE)

# The controls (group 2) of a table of markers, as tesmora_test reads it.
markers <- data.frame(
  marker   = c("rs1", "rs2"),
  group1AA = c(92, 2),   group1AB = c(418, 38), group1BB = c(490, 1960),
  group2AA = c(95, 10),  group2AB = c(410, 12), group2BB = c(495, 1978))
markers$hwe_controls <- tesmora_hwe(markers,
                                    columns = c("group2AA", "group2AB", "group2BB"))
markers

# -log10 p stays finite where p is below the range of a double.
tesmora_hwe(1e6, 0, 1e6, log10 = TRUE)
}
\keyword{htest}
