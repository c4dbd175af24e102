# tesmora from R.  The module is loaded with dyn.load and its by-reference
# entry newtesmora is called through .C, which hands every argument to C by
# address: six integer vectors of length 1 for the counts and a double for the
# p-value, read back from the list .C returns.
#
#   source("examples/r/tesmora.R")
#   tesmora_load("build/src/libtesmora.so.1")
#   tesmora_p_value(100, 420, 480, 48, 344, 608)
#   tesmora_p_values(markers)  # a data frame with columns tesmora_columns
#
# As a script it prints the p-values of a markers file, in tesmora-scan's
# format (NA for a marker of more than 49,999 individuals):  Rscript examples/r/tesmora.R LIBRARY MARKERS_FILE

tesmora_columns <- c("group1AA", "group1AB", "group1BB", "group2AA", "group2AB", "group2BB")
tesmora_module <- new.env()

# Loads the module from `path`; later calls look newtesmora up in it only.
tesmora_load <- function(path) {
  tesmora_module$name <- dyn.load(path)[["name"]]
  invisible(tesmora_module$name)
}

# The p-value for one marker: a value in [0, 1], or -1 (a negative count, or
# more than 49,999 individuals).  Counts must be whole numbers that fit R's
# integers; anything else is an error rather than a silently truncated count.
tesmora_p_value <- function(g1AA, g1AB, g1BB, g2AA, g2AB, g2BB) {
  counts <- c(g1AA, g1AB, g1BB, g2AA, g2AB, g2BB)
  if (!is.numeric(counts) || length(counts) != 6L || anyNA(counts) ||
      any(counts != round(counts) | abs(counts) > .Machine$integer.max))
    stop("tesmora: six whole-number counts within R's integer range are needed")
  counts <- as.integer(counts)
  .C("newtesmora", counts[1], counts[2], counts[3], counts[4], counts[5], counts[6],
     p = double(1), PACKAGE = tesmora_module$name)$p
}

# Vectorised over the rows of a data frame of markers: NA where a row has a
# missing count.
tesmora_p_values <- function(markers) {
  counts <- as.matrix(markers[tesmora_columns])
  p <- rep(NA_real_, nrow(counts))
  for (i in which(stats::complete.cases(counts)))
    p[i] <- do.call(tesmora_p_value, unname(as.list(counts[i, ])))
  p
}

# Reads a markers file: per line an optional name and the six counts; blank
# lines and everything from '#' on are skipped.  Unnamed markers get ".".
tesmora_read_markers <- function(file) {
  lines <- trimws(sub("#.*", "", readLines(file)))
  number <- which(nzchar(lines))
  fields <- strsplit(lines[number], "[ \t]+")
  n <- lengths(fields)
  if (any(bad <- !(n %in% 6:7)))
    stop(sprintf("%s:%d: expected six counts, optionally after a marker name", file, number[bad][1]))
  counts <- t(vapply(fields, utils::tail, character(6), 6))
  ok <- matrix(grepl("^[+-]?[0-9]+$", counts), nrow(counts))
  if (any(bad <- rowSums(!ok) > 0))
    stop(sprintf("%s:%d: a count is not an integer", file, number[bad][1]))
  storage.mode(counts) <- "double"
  colnames(counts) <- tesmora_columns
  data.frame(marker = as.character(ifelse(n == 7, vapply(fields, `[`, "", 1), ".")), counts)
}

if (sys.nframe() == 0L) {
  args <- commandArgs(trailingOnly = TRUE)
  if (length(args) != 2L) stop("usage: Rscript tesmora.R LIBRARY MARKERS_FILE")
  tesmora_load(args[1])
  markers <- tesmora_read_markers(args[2])
  # As tesmora-scan does, a marker beyond the table gets NA without a call.
  beyond <- rowSums(as.matrix(markers[tesmora_columns])) > 49999
  p <- rep("NA", nrow(markers))
  p[!beyond] <- sprintf("%.17g", tesmora_p_values(markers[!beyond, , drop = FALSE]))
  cat(paste(c("marker", tesmora_columns, "p"), collapse = "\t"), "\n", sep = "")
  cat(sprintf("%s\t%d\t%d\t%d\t%d\t%d\t%d\t%s\n", markers$marker, markers$group1AA,
              markers$group1AB, markers$group1BB, markers$group2AA, markers$group2AB,
              markers$group2BB, p), sep = "")
}
