# The installed R package against the library's direct C call, bit for bit:
# tesmora_test against tesmora_allele_test, tesmora_test with midp and log10
# against tesmora_allele_test_ex, tesmora_hwe (each group's counts, in all
# four modes) against tesmora_hwe_test; on the case table, markers whose p
# lies below the range of a double, 10,000 random markers of up to 49,999
# individuals and 300 of up to 500,000, as one vector call each; and
# tesmora_strata_test against tesmora_strata_test's C call on random
# stratified markers, haploid strata among them, their rows shuffled.
# usage: Rscript r_package_bits.R LIBRARY_DIR CASES_TSV CASE_BITS_PROGRAM RESULT_BITS_PROGRAM
#        STRATA_BITS_PROGRAM
args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) == 5L)
library(tesmora, lib.loc = args[1])
cases_file <- args[2]; case_bits <- args[3]; result_bits <- args[4]; strata_bits <- args[5]
options(scipen = 100)  # counts written as whole numbers, never as 1e+05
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

# What the extended entries give a C caller, four columns for the modes
# below ("refused" where the entry refuses the counts, NA here).
modes <- list(p = c(FALSE, FALSE), midp = c(TRUE, FALSE), log10 = c(FALSE, TRUE),
              midp_log10 = c(TRUE, TRUE))
c_result_bits <- function(markers, names, hwe) {
  file <- tempfile(fileext = ".tsv")
  on.exit(unlink(file))
  write.table(cbind(name = markers$name, markers[names]), file, sep = "\t", quote = FALSE,
              row.names = FALSE)
  out <- system2(result_bits, c(if (hwe) "--hwe", file), stdout = TRUE)
  stopifnot(length(out) == nrow(markers))
  fields <- strsplit(out, "\t")
  table <- t(vapply(fields, function(f) if (length(f) == 2L) rep(refused, 4L) else f[-1L],
                    character(4)))
  colnames(table) <- names(modes)
  table
}

failures <- 0L
refused <- bits(-1)  # the library's answer beyond 2^31 - 1 individuals: NA here
report <- function(label, markers, p, expected) {
  differ <- which(ifelse(expected == refused, !is.na(p), is.na(p) | bits(p) != expected))
  cat(sprintf("%s: %d markers, %d differ from the C call\n", label, nrow(markers), length(differ)))
  if (length(differ)) {
    failures <<- failures + 1L
    print(cbind(markers[head(differ), ], R = bits(p)[head(differ)], C = expected[head(differ)]))
  }
}
compare <- function(markers, label) {
  report(label, markers, suppressWarnings(tesmora_test(markers, threads = 4)), c_bits(markers))
  extended <- c_result_bits(markers, columns, hwe = FALSE)
  for (mode in names(modes)) {
    p <- suppressWarnings(tesmora_test(markers, threads = 4, midp = modes[[mode]][1L],
                                       log10 = modes[[mode]][2L]))
    report(paste0(label, ", ", mode), markers, p, extended[, mode])
  }
  for (group in c("group1", "group2")) {
    names <- paste0(group, c("AA", "AB", "BB"))
    hwe <- c_result_bits(markers, names, hwe = TRUE)
    for (mode in names(modes)) {
      p <- suppressWarnings(tesmora_hwe(markers, threads = 4, midp = modes[[mode]][1L],
                                        log10 = modes[[mode]][2L], columns = names))
      report(sprintf("%s, Hardy-Weinberg in %s, %s", label, group, mode), markers, p, hwe[, mode])
    }
  }
}

cases <- read.delim(cases_file, comment.char = "#", stringsAsFactors = FALSE)
# Negative counts are errors here; the package's own tests cover them.
compare(cases[apply(cases[columns] >= 0, 1, all), ], "case table")
# p below 1e-308, where -log10 p is still finite: the allele test's p
# subnormal (far1, far2) and 0 (far3, far4); the Hardy-Weinberg test's
# subnormal (far5) and 0 (far6 to far8) in group 1.
far <- data.frame(name = paste0("far", 1:8),
                  group1AA = c(0, 0, 0, 0, 512, 1e5, 1073741823, 0),
                  group1AB = c(0, 0, 0, 1, 0, 0, 0, 2147483647),
                  group1BB = c(516, 540, 1e5, 1073741820, 512, 1e5, 1073741823, 0),
                  group2AA = c(516, 540, 1e5, 1073741823, 512, 1e5, 0, 0),
                  group2AB = c(0, 0, 0, 0, 0, 0, 0, 0),
                  group2BB = c(0, 0, 0, 0, 512, 1e5, 0, 0))
log10_p <- tesmora_test(far, log10 = TRUE)
hwe_p <- tesmora_hwe(far, columns = columns[1:3])
hwe_log10_p <- tesmora_hwe(far, columns = columns[1:3], log10 = TRUE)
stopifnot(tesmora_test(far)[1:2] > 0, tesmora_test(far)[1:2] < 2.3e-308,
          tesmora_test(far)[3:4] == 0, is.finite(log10_p[1:4]), log10_p[1:4] > 308,
          hwe_p[5] > 0, hwe_p[5] < 2.3e-308, hwe_p[6:8] == 0,
          is.finite(hwe_log10_p[5:8]), hwe_log10_p[5:8] > 308)
compare(far, "p below 1e-308")
compare(random_markers(10000, 49999, 20261222), "random markers")
biobank <- random_markers(300, 500000, 20261223)
stopifnot(max(rowSums(biobank[columns])) > 100000)
compare(biobank, "random markers of biobank sizes")

# Markers of 1 to 5 strata of up to 3,000 people, about a third of them
# haploid (each person's one allele drawn, no heterozygotes), as a long
# table in marker order.
random_strata <- function(count, seed) {
  set.seed(seed)
  sizes <- sample(1:5, count, replace = TRUE)
  strata <- random_markers(sum(sizes), 3000, seed)
  strata$name <- sprintf("s%d_%04d", seed, rep(seq_len(count), sizes))
  strata$ploidy <- ifelse(runif(nrow(strata)) < 0.35, 1L, 2L)
  haploid <- strata$ploidy == 1L
  n1 <- rowSums(strata[haploid, columns[1:3]]); n2 <- rowSums(strata[haploid, columns[4:6]])
  q1 <- runif(sum(haploid), 0.02, 0.98); q2 <- pmin(1, q1 * runif(sum(haploid), 0.8, 1.2))
  strata[haploid, columns] <- cbind(a1 <- rbinom(length(n1), n1, q1), 0, n1 - a1,
                                    a2 <- rbinom(length(n2), n2, q2), 0, n2 - a2)
  strata
}
strata <- random_strata(400, 20270102)
stopifnot(sum(strata$ploidy == 1L) > 200, max(rowSums(strata[columns])) > 1000)
file <- tempfile(fileext = ".tsv")
write.table(strata[c("name", "ploidy", columns)], file, sep = "\t", quote = FALSE, row.names = FALSE)
out <- system2(strata_bits, file, stdout = TRUE)
unlink(file)
stopifnot(length(out) == 400L)
fields <- strsplit(out, "\t")
expected <- t(vapply(fields, function(f) if (length(f) == 2L) rep(refused, 4L) else f[-1L],
                     character(4)))
dimnames(expected) <- list(vapply(fields, `[`, "", 1L), names(modes))
tested <- expected[, "p"] != refused
keep <- strata$name %in% rownames(expected)[tested]
p_range <- range(tesmora_strata_test(strata[keep, ], strata$name[keep], strata$ploidy[keep]))
cat(sprintf("random stratified markers: %d of 400 refused by the library; p from %.3g to %.3g\n",
            sum(!tested), p_range[1], p_range[2]))
stopifnot(sum(!tested) < 40, p_range[1] < 1e-20, p_range[2] > 0.5)
shuffled <- strata[sample(nrow(strata)), ]
for (mode in names(modes)) {
  p <- suppressWarnings(tesmora_strata_test(shuffled, shuffled$name, shuffled$ploidy, threads = 4,
                                            midp = modes[[mode]][1L], log10 = modes[[mode]][2L]))
  stopifnot(setequal(names(p), rownames(expected)))
  markers <- data.frame(name = rownames(expected))
  report(paste0("random stratified markers, ", mode), markers, p[rownames(expected)],
         unname(expected[, mode]))
}
if (failures) quit(status = 1)
