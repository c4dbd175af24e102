# The R example binding against the real module, under Rscript.
# usage: Rscript r_host_test.R MODULE BINDING_R CASES_TSV CASE_BITS_PROGRAM
args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) == 4L)
module <- args[1]; binding <- args[2]; cases_file <- args[3]; case_bits <- args[4]

source(binding)
tesmora_load(module)

failures <- 0L
check <- function(ok, ...) {
  if (!isTRUE(ok)) {
    failures <<- failures + 1L
    cat("FAIL:", ..., "\n")
  }
}
bits <- function(x) paste(writeBin(as.double(x), raw(), endian = "big"), collapse = "")

cases <- read.delim(cases_file, comment.char = "#", stringsAsFactors = FALSE)
stopifnot(nrow(cases) > 0L, all(tesmora_columns %in% names(cases)))
# What a C caller of the by-value entry gets on this machine, bit for bit.
c_out <- system2(case_bits, cases_file, stdout = TRUE)
c_bits <- setNames(sub(".*\t", "", c_out), sub("\t.*", "", c_out))
check(identical(sort(names(c_bits)), sort(cases$name)), "case_bits must print every case")

# One marker at a time: the case table's expectation, and the C call's bits.
for (i in seq_len(nrow(cases))) {
  k <- cases[i, ]
  p <- do.call(tesmora_p_value, unname(as.list(k[tesmora_columns])))
  if (k$tolerance == 0) {
    check(identical(p, k$expected), k$name, ": expected exactly", k$expected, "got", sprintf("%.17g", p))
  } else {
    check(abs(p - k$expected) <= k$tolerance, k$name, ": |", sprintf("%.17g", p), "-", k$expected, "| >", k$tolerance)
  }
  check(identical(bits(p), unname(c_bits[k$name])), k$name, ": R got", bits(p), "but C got", c_bits[k$name])
}

# Vectorised over the data frame: the same values, and the data frame as it was.
before <- cases
p_all <- tesmora_p_values(cases)
check(identical(cases, before), "tesmora_p_values changed its data frame")
check(identical(vapply(p_all, bits, ""), unname(c_bits[cases$name])), "vectorised results differ from the C call")
with_na <- cases[c(4, 4), ]
with_na$group2AB[2] <- NA
check(identical(is.na(tesmora_p_values(with_na)), c(FALSE, TRUE)), "a row with a missing count gives NA, others a value")
for (bad in list(c(2.5, 0, 0, 0, 0, 2), c(2, 0, 0, 0, 0, 2^31), c(2, NA, 0, 0, 0, 2)))
  check(inherits(try(do.call(tesmora_p_value, as.list(bad)), silent = TRUE), "try-error"),
        "counts", deparse(bad), "must be refused, not truncated")

# The count vectors through .C itself.  .C copies an argument that is still
# referenced elsewhere and returns the vectors the C code saw, so both the
# caller's objects and the returned count vectors must hold their values: the
# latter shows newtesmora wrote nothing through its count pointers.  With
# CBoundsCheck, .C also guards every vector with sentinel bytes and errors if
# the C code wrote outside it.
for (bounds_check in c(FALSE, TRUE)) {
  old <- options(CBoundsCheck = bounds_check)
  for (i in seq_len(nrow(cases))) {
    k <- cases[i, ]
    g <- lapply(unname(as.list(k[tesmora_columns])), as.integer)
    kept <- lapply(g, function(v) v + 0L)
    out <- tryCatch(
      .C("newtesmora", g[[1]], g[[2]], g[[3]], g[[4]], g[[5]], g[[6]], p = -2,
         PACKAGE = tesmora_module$name),
      error = function(e) { check(FALSE, k$name, ": .C failed:", conditionMessage(e)); NULL })
    if (is.null(out)) next
    check(identical(g, kept), k$name, ": the caller's count vectors changed")
    check(identical(unname(out[1:6]), kept), k$name, ": newtesmora wrote through a count pointer")
    check(identical(bits(out$p), unname(c_bits[k$name])), k$name, ": .C result", bits(out$p))
  }
  options(old)
}

cat(sprintf("R %s: %d cases, %s\n", getRversion(), nrow(cases),
            if (failures == 0L) "all checks passed" else paste(failures, "failures")))
quit(status = if (failures == 0L) 0L else 1L)
