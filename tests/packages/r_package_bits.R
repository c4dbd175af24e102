# The installed R package against the library's direct C call
# (tesmora_allele_test), bit for bit: the case table, 10,000 random markers of
# up to 49,999 individuals and 300 of up to 500,000, as one vector call each.
# usage: Rscript r_package_bits.R LIBRARY_DIR CASES_TSV CASE_BITS_PROGRAM
args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) == 3L)
library(tesmora, lib.loc = args[1])
cases_file <- args[2]; case_bits <- args[3]
columns <- c("group1AA", "group1AB", "group1BB", "group2AA", "group2AB", "group2BB")

bits <- function(x) vapply(x, function(v) paste(writeBin(v, raw(), endian = "big"), collapse = ""), "")

# What a C caller gets for each marker: case_bits reads a case table's names
# and counts.
c_bits <- function(markers) {
  file <- tempfile(fileext = ".tsv")
  on.exit(unlink(file))
  write.table(cbind(name = markers$name, markers[columns]), file, sep = "\t", quote = FALSE,
              row.names = FALSE)
  out <- system2(case_bits, c("--unlimited", file), stdout = TRUE)
  stopifnot(length(out) == nrow(markers))
  setNames(sub(".*\t", "", out), sub("\t.*", "", out))[markers$name]
}

# Markers of 1 to `most` individuals (log-uniform), uneven groups, any allele
# frequency, Hardy-Weinberg or not, and empty cells.
random_markers <- function(count, most, seed) {
  set.seed(seed)
  n <- floor(exp(runif(count, 0, log(most + 1))))
  n1 <- rbinom(count, n, runif(count, 0.05, 0.95))
  q <- runif(count)^2
  f <- sample(c(0, 0, 0.3, 1), count, replace = TRUE)
  counts <- t(vapply(seq_len(count), function(i) {
    g <- c(q[i]^2 + f[i] * q[i] * (1 - q[i]), 2 * q[i] * (1 - q[i]) * (1 - f[i]))
    g <- c(g, max(0, 1 - sum(g)))
    c(rmultinom(1, n1[i], if (i %% 2) g else g[c(2, 1, 3)]), rmultinom(1, n[i] - n1[i], g))
  }, numeric(6)))
  colnames(counts) <- columns
  data.frame(name = sprintf("m%d_%05d", seed, seq_len(count)), counts)
}

failures <- 0L
refused <- bits(-1)  # the library's answer beyond 2^31 - 1 individuals: NA here
compare <- function(markers, label) {
  p <- suppressWarnings(tesmora_test(markers, threads = 4))
  expected <- c_bits(markers)
  differ <- which(ifelse(expected == refused, !is.na(p), is.na(p) | bits(p) != expected))
  cat(sprintf("%s: %d markers, %d differ from the C call\n", label, nrow(markers), length(differ)))
  if (length(differ)) {
    failures <<- failures + 1L
    print(cbind(markers[head(differ), ], R = bits(p)[head(differ)], C = expected[head(differ)]))
  }
}

cases <- read.delim(cases_file, comment.char = "#", stringsAsFactors = FALSE)
# Negative counts are errors here; the package's own tests cover them.
compare(cases[apply(cases[columns] >= 0, 1, all), ], "case table")
compare(random_markers(10000, 49999, 20261222), "random markers")
biobank <- random_markers(300, 500000, 20261223)
stopifnot(max(rowSums(biobank[columns])) > 100000)
compare(biobank, "random markers of biobank sizes")
if (failures) quit(status = 1)
