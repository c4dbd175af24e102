columns <- c("group1AA", "group1AB", "group1BB", "group2AA", "group2AB", "group2BB")

# The project's case table: counts, the expected result and its tolerances.
cases <- read.delim(test_path("cases.tsv"), comment.char = "#", stringsAsFactors = FALSE)
cases <- cases[apply(cases[columns] >= 0, 1, all), ]  # negative counts are errors here
# The table's -1 is the classic entry's refusal; the package's library call
# refuses only samples of more than 2^31 - 1 individuals.
refused <- rowSums(cases[columns]) > 2147483647
beyond_table <- cases$expected == -1 & !refused
six <- function(table) unname(as.list(table[columns]))
quietly <- function(expr) suppressWarnings(expr)

test_that("the case table's markers get the library's results, one by one and all at once", {
  expect_gt(nrow(cases), 10)
  expect_gt(sum(refused), 0)
  expect_gt(sum(beyond_table), 0)
  p <- quietly(do.call(tesmora_test, six(cases)))
  for (i in seq_len(nrow(cases))) {
    k <- cases[i, ]
    if (refused[i]) expect_identical(p[i], NA_real_, label = k$name)
    else if (beyond_table[i]) expect_true(p[i] >= 0 && p[i] <= 1, label = k$name)
    else if (k$tolerance == 0) expect_identical(p[i], k$expected, label = k$name)
    else expect_lte(abs(p[i] - k$expected), max(k$relative * k$expected, 1e-300), label = k$name)
    expect_identical(quietly(do.call(tesmora_test, six(k))), p[i], label = k$name)
  }
})

test_that("every form of the same counts gives the same bits", {
  markers <- cases[!refused, ]
  expected <- do.call(tesmora_test, six(markers))
  named <- as.matrix(markers[columns])
  rownames(named) <- NULL
  forms <- list(
    "data frame, reordered, extra column" = cbind(marker = markers$name, rev(markers[columns])),
    "named matrix" = named,
    "unnamed matrix" = unname(named),
    "integer matrix" = `storage.mode<-`(unname(named), "integer"))
  for (form in names(forms))
    expect_identical(unname(tesmora_test(forms[[form]])), expected, label = form)
  for (threads in c(1L, 2L, 8L, 1000L))
    expect_identical(do.call(tesmora_test, c(six(markers), threads = threads)), expected,
                     label = paste(threads, "threads"))
  expect_identical(tesmora_test(markers[0, ]), double(0))
})

test_that("length-1 counts are recycled and zero-length ones make no markers", {
  one <- tesmora_test(10, 30, 40, 15, 30, 45)
  other <- tesmora_test(20, 30, 40, 15, 30, 45)
  recycled <- list(
    list(c(10, 20), 30, 40, 15, 30, 45, c(one, other)),
    list(10, 30, 40, 15, 30, c(45, 45, 45), rep(one, 3)),
    list(c(10, 20), 30L, c(40, 40), 15, 30L, 45, c(one, other)),
    list(double(0), 30, 40, 15, 30, 45, double(0)))
  for (case in recycled)
    expect_identical(do.call(tesmora_test, case[1:6]), case[[7]])
  expect_error(tesmora_test(1:2, 1:2, 1:2, 1:2, 1:2, 1:3),
               "lengths differ \\(group1AA 2, .* group2BB 3\\); each must be the number of markers or 1")
})

test_that("the result keeps the markers' names", {
  df <- data.frame(group1AA = c(10, 20), group1AB = 30, group1BB = 40, group2AA = 15,
                   group2AB = 30, group2BB = 45)
  m <- as.matrix(df)
  rownames(m) <- c("m1", "m2")
  named_df <- df
  row.names(named_df) <- c("rs1", "rs2")
  cases <- list(
    list(list(c(a = 10, b = 20), 30, 40, 15, 30, 45), c("a", "b")),
    list(list(c(10, 20), 30, c(x = 40), 15, c(c = 30, d = 30), 45), c("c", "d")),
    list(list(df), NULL),
    list(list(named_df), c("rs1", "rs2")),
    list(list(m), c("m1", "m2")))
  for (case in cases)
    expect_identical(names(do.call(tesmora_test, case[[1]])), case[[2]])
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
    list(-1L, "-1 is negative"), list(-1, "-1 is negative"), list(2.5, "2.5 is not a whole number"),
    # As many digits as tell it from the whole number beside it.
    list(3 + 1e-15, "3.000000000000001 is not a whole number"),
    list(2^31 - 1.5, "2147483646.5 is not a whole number"),
    list(2^31, "2147483648 is beyond the 32-bit range"), list(Inf, "Inf is beyond the 32-bit range"),
    list(-Inf, "-Inf is negative"), list(TRUE, "TRUE is a logical value"),
    list("3", "\"3\" is a string"), list(factor(3), "\"3\" is a factor level"))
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
                   sprintf("^%s, row %d: %s", columns[column], row, case[[2]]),
                   label = paste(columns[column], format(case[[1]])))
    }
  }
  # A recycled bad count is named at row 1.
  expect_error(tesmora_test(1:3, 1, 1, 1, -2, 1), "^group2AB, row 1: -2 is negative")
  markers <- data.frame(group1AA = 1, group1AB = 2, group1BB = 3, group2AA = 4,
                        group2AB = 5, group2BB = factor("6"))
  expect_error(tesmora_test(markers), "^group2BB, row 1: \"6\" is a factor level")
})

test_that("calls and tables of the wrong shape stop, naming what is wrong", {
  twice <- data.frame(group1AA = 1, group1AB = 2, group1BB = 3, group2AA = 4, group2AB = 5,
                      group2BB = 6, group1AA = 7, check.names = FALSE)
  wrong <- list(
    list(list(1, 2, 3, 4, 5), "missing: group2BB"),
    list(list(cases[columns[-4]]), "lacks the columns group2AA"),
    list(list(twice), "more than one column named group1AA"),
    list(list(matrix(1:5, 1)), "without column names needs six columns .*, not 5"),
    list(list(`colnames<-`(matrix(1:6, 1), letters[1:6])), "lacks the columns group1AA"),
    list(list(1, 2, 3, 4, 5, list(6)), "group2BB is of class list"),
    # threads by position after a table would be taken as group1AB.
    list(list(cases[columns], 4), "threads must be named: .*tesmora_test\\(table, threads = 4\\)"),
    list(list(as.matrix(cases[columns]), 4, 2), "threads must be named: .* 2 more arguments"))
  for (case in wrong)
    expect_error(do.call(tesmora_test, case[[1]]), case[[2]])
  for (threads in list(0, -1, 1.5, NA, "2", c(1, 2), TRUE, Inf))
    expect_error(tesmora_test(1, 2, 3, 4, 5, 6, threads = threads),
                 "threads must be one whole number of at least 1", label = format(threads))
})

test_that("samples of any size are tested; NA only beyond 2^31 - 1 individuals", {
  markers <- list(
    # counts, p-value (NULL: strictly between 0 and 1)
    list(c(10, 0, 0, 0, 0, 49989), NULL),  # 49,999: the classic table's last size
    list(c(10, 0, 0, 0, 0, 49990), NULL),
    list(c(25000, 0, 0, 25000, 0, 0), 1),
    list(c(10000, 15000, 0, 10000, 15000, 0), 1),
    list(c(0, 0, 2147483647, 0, 0, 2147483647), NA),
    list(c(1, 0, 0, 0, 0, 2147483647), NA))
  counts <- lapply(seq_len(6), function(j) vapply(markers, function(m) m[[1]][j], 0))
  warnings <- character()
  p <- withCallingHandlers(do.call(tesmora_test, counts), warning = function(w) {
    warnings <<- c(warnings, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  expect_identical(warnings, paste("2 rows have more than 2,147,483,647 individuals in all, more",
                                   "than the library takes (first: row 5); their p-values are NA"))
  expect_true(all(p[1:2] > 0 & p[1:2] < 1))
  expect_identical(p[-(1:2)], vapply(markers[-(1:2)], function(m) as.double(m[[2]]), 0))
})

test_that("a marker of 200,000 people gets its p-value, the same in every orientation", {
  g <- c(9000, 42000, 49000, 8400, 41600, 50000)
  orientations <- list(g, g[c(3, 2, 1, 6, 5, 4)], g[c(4, 5, 6, 1, 2, 3)], g[c(6, 5, 4, 3, 2, 1)])
  p <- vapply(orientations, function(o) do.call(tesmora_test, as.list(o)), 0)
  expect_identical(p, rep(p[1], 4))
  # Near the allele table's chi-square p-value at this size (2.99e-8).
  alleles <- matrix(c(2 * g[1] + g[2], 2 * g[3] + g[2], 2 * g[4] + g[5], 2 * g[6] + g[5]), 2)
  chi_square <- chisq.test(alleles, correct = FALSE)$p.value
  expect_lt(abs(p[1] / chi_square - 1), 0.1)
})

test_that("the library's refusal line is never printed", {
  out <- rscript(paste("invisible(suppressWarnings(tesmora::tesmora_test(rep(10, 3), 0, 0, 0, 0,",
                       "c(49990, 2147483647, 0)))); cat('done\\n')"))
  expect_identical(out, "done")
})

test_that("an interrupt ends a long call promptly, as R's interrupt", {
  skip_on_cran()
  skip_on_os("windows")  # no SIGINT to send
  # 400,000 markers of 400,000 people (about 25 microseconds each): ten
  # seconds of work, unless interrupted.
  cpu <- interrupt_work(paste("tesmora::tesmora_test(rep(c(100000L, 100500L), n / 2),",
                              "200000L, 100000L, 99000L, 200000L, 101000L, threads = 2)"), 4e5)
  expect_lt(cpu$after_signal, 10 * cpu$small_call)
})
