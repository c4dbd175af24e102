# The installed R package against the library's direct C call, bit for bit:
# the case table and 10,000 random markers, as one vector call each.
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
  out <- system2(case_bits, file, stdout = TRUE)
  stopifnot(length(out) == nrow(markers))
  setNames(sub(".*\t", "", out), sub("\t.*", "", out))[markers$name]
}

# Markers of 1 to 49,999 individuals (log-uniform), uneven groups, any allele
# frequency, Hardy-Weinberg or not, and empty cells.
random_markers <- function(count) {
  set.seed(20261222)
  n <- floor(exp(runif(count, 0, log(50000))))
  n1 <- rbinom(count, n, runif(count, 0.05, 0.95))
  q <- runif(count)^2
  f <- sample(c(0, 0, 0.3, 1), count, replace = TRUE)
  counts <- t(vapply(seq_len(count), function(i) {
    g <- c(q[i]^2 + f[i] * q[i] * (1 - q[i]), 2 * q[i] * (1 - q[i]) * (1 - f[i]))
    g <- c(g, max(0, 1 - sum(g)))
    c(rmultinom(1, n1[i], if (i %% 2) g else g[c(2, 1, 3)]), rmultinom(1, n[i] - n1[i], g))
  }, numeric(6)))
  colnames(counts) <- columns
  data.frame(name = sprintf("m%05d", seq_len(count)), counts)
}

failures <- 0L
compare <- function(markers, label) {
  p <- tesmora_test(markers)
  expected <- c_bits(markers)
  differ <- which(bits(p) != expected)
  cat(sprintf("%s: %d markers, %d differ from the C call\n", label, nrow(markers), length(differ)))
  if (length(differ)) {
    failures <<- failures + 1L
    print(cbind(markers[head(differ), ], R = bits(p)[head(differ)], C = expected[head(differ)]))
  }
}

cases <- read.delim(cases_file, comment.char = "#", stringsAsFactors = FALSE)
individuals <- rowSums(cases[columns])
# Negative counts are refused and samples beyond the table are NA by design;
# the package's own tests cover those rows.
compare(cases[apply(cases[columns] >= 0, 1, all) & individuals <= 49999, ], "case table")
markers <- random_markers(10000)
stopifnot(max(rowSums(markers[columns])) <= 49999)
compare(markers, "random markers")
if (failures) quit(status = 1)
