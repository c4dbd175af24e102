columns <- c("group1AA", "group1AB", "group1BB", "group2AA", "group2AB", "group2BB")

# The project's case table: counts, the expected result and its tolerance.
cases <- read.delim(test_path("cases.tsv"), comment.char = "#", stringsAsFactors = FALSE)
individuals <- rowSums(cases[columns])
negative <- apply(cases[columns] < 0, 1, any)
testable <- cases[!negative & individuals <= 49999, ]
beyond <- cases[!negative & individuals > 49999, ]

six <- function(table) unname(as.list(table[columns]))

test_that("the case table's markers get their expected p-values, one by one and all at once", {
  expect_gt(nrow(testable), 10)
  p <- do.call(tesmora_test, six(testable))
  for (i in seq_len(nrow(testable))) {
    k <- testable[i, ]
    if (k$tolerance == 0) expect_identical(p[i], k$expected, label = k$name)
    else expect_lte(abs(p[i] - k$expected), k$tolerance, label = k$name)
    expect_identical(do.call(tesmora_test, six(k)), p[i], label = k$name)
  }
})

test_that("a data frame or matrix by column names gives what six vectors give", {
  p <- do.call(tesmora_test, six(testable))
  shuffled <- cbind(marker = testable$name, rev(testable[columns]))
  expect_identical(tesmora_test(shuffled), p)
  expect_identical(tesmora_test(as.matrix(testable[columns])), p)
  integers <- lapply(six(testable), as.integer)
  expect_identical(do.call(tesmora_test, integers), p)
  expect_identical(tesmora_test(testable[0, ]), double(0))
})

test_that("a missing count makes that row NA and leaves the others", {
  marker <- c(10, 0, 0, 0, 0, 10)
  expected <- tesmora_test(10, 0, 0, 0, 0, 10)
  for (column in seq_along(columns)) {
    for (missing in list(NA_integer_, NA_real_, NaN)) {
      counts <- lapply(marker, rep, 3)
      if (is.integer(missing)) counts <- lapply(counts, as.integer)
      counts[[column]][2] <- missing
      expect_identical(do.call(tesmora_test, counts), c(expected, NA, expected))
    }
    # R's plain NA is logical: a vector of nothing else is missing counts.
    counts <- lapply(marker, rep, 3)
    counts[[column]] <- rep(NA, 3)
    expect_identical(do.call(tesmora_test, counts), rep(NA_real_, 3))
  }
})

test_that("a bad count stops the call, naming the argument and its first bad row", {
  bad <- list(
    list(-1L, "negative"), list(-1, "negative"), list(2.5, "not a whole number"),
    list(2^31, "beyond the 32-bit range"), list(Inf, "beyond the 32-bit range"),
    list(-Inf, "negative"), list(TRUE, "a logical value"), list("3", "a string"),
    list(factor(3), "a factor level"))
  for (case in bad) {
    for (column in c(1, 5)) {
      counts <- rep(list(if (is.integer(case[[1]])) 3L else 3), 6)
      counts <- lapply(counts, rep, 4)
      if (is.numeric(case[[1]]) && !is.factor(case[[1]])) {
        counts[[column]][3:4] <- case[[1]]
        counts[[6]][4] <- counts[[6]][4] - 4  # a later row's bad count is not the one named
        row <- 3
      } else {
        # A vector of another type is bad as a whole: its first value is named.
        counts[[column]] <- rep(case[[1]], 4)
        row <- 1
      }
      expect_error(do.call(tesmora_test, counts),
                   sprintf("^%s, row %d: .* %s", columns[column], row, case[[2]]),
                   label = paste(columns[column], format(case[[1]])))
    }
  }
  # A factor's codes are not counts: in a data frame too.
  markers <- data.frame(group1AA = 1, group1AB = 2, group1BB = 3, group2AA = 4,
                        group2AB = 5, group2BB = factor("6"))
  expect_error(tesmora_test(markers), "^group2BB, row 1: \"6\" is a factor level")
  expect_error(tesmora_test(TRUE, NA, 1, 1, 1, 1), "^group1AA, row 1: TRUE is a logical")
  expect_error(tesmora_test(c(NA, NA, FALSE), 1:3, 1:3, 1:3, 1:3, 1:3),
               "^group1AA, row 3: FALSE is a logical")
})

test_that("calls of the wrong shape stop", {
  expect_error(tesmora_test(1:2, 1:2, 1:2, 1:2, 1:2, 1:3), "differ in length")
  expect_error(tesmora_test(1, 2, 3, 4, 5), "missing: group2BB")
  expect_error(tesmora_test(testable[columns[-4]]), "lacks the columns group2AA")
  expect_error(tesmora_test(matrix(1:6, 1)), "lacks the columns group1AA")
  expect_error(tesmora_test(1, 2, 3, 4, 5, list(6)), "group2BB is of class list")
})

test_that("rows beyond 49,999 individuals are NA, with one warning for the call", {
  expect_gt(nrow(beyond), 0)
  limit <- list(10, 0, 0, 0, 0, 49989)   # 49,999 individuals: within the table
  over <- list(10, 0, 0, 0, 0, 49990)
  counts <- Map(c, limit, over, over, six(testable[1, ]), six(beyond))
  warnings <- list()
  p <- withCallingHandlers(do.call(tesmora_test, counts), warning = function(w) {
    warnings[[length(warnings) + 1]] <<- conditionMessage(w)
    invokeRestart("muffleWarning")
  })
  expect_length(warnings, 1)
  expect_match(warnings[[1]], sprintf("^%d rows have more than 49,999 individuals.*first: row 2",
                                      2 + nrow(beyond)))
  expect_true(p[1] >= 0 && p[1] <= 1)
  expect_identical(is.na(p), c(FALSE, TRUE, TRUE, FALSE, rep(TRUE, nrow(beyond))))
  expect_no_warning(tesmora_test(limit[[1]], limit[[2]], limit[[3]], limit[[4]], limit[[5]],
                                 limit[[6]]))
})

test_that("the library's refusal line is never printed", {
  # The library writes to the process's standard error, out of R's reach:
  # watch it from a fresh R.
  code <- paste("invisible(suppressWarnings(tesmora::tesmora_test(rep(10, 3), rep(0, 3), rep(0, 3),",
                "rep(0, 3), rep(0, 3), rep(49990, 3)))); cat('done\\n')")
  rscript <- file.path(R.home("bin"), "Rscript")
  out <- system2(rscript, c("--vanilla", "-e", shQuote(code)), stdout = TRUE, stderr = TRUE,
                 env = paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = .Platform$path.sep))))
  expect_identical(out, "done")
})
