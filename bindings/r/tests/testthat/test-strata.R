# The stratified test: one stratum against the unstratified test bit for
# bit, the grouping of rows into markers, missing counts, refusals and bad
# input.  (Bits against the C call: tests/packages/r_package_bits.R.)

columns <- c("group1AA", "group1AB", "group1BB", "group2AA", "group2AB", "group2BB")
modes <- list(c(FALSE, FALSE), c(TRUE, FALSE), c(FALSE, TRUE), c(TRUE, TRUE))

# A long table of markers of 1 to 4 strata, about a third haploid, rows in
# marker order.
random_strata <- function(count, seed) {
  set.seed(seed)
  sizes <- sample(1:4, count, replace = TRUE)
  n <- sum(sizes)
  ploidy <- ifelse(runif(n) < 0.35, 1L, 2L)
  counts <- t(vapply(seq_len(n), function(i) {
    people <- sample(2:400, 2)
    if (ploidy[i] == 1L) {
      a <- rbinom(2, people, runif(1, 0.05, 0.95))
      c(a[1], 0, people[1] - a[1], a[2], 0, people[2] - a[2])
    } else {
      q <- runif(1, 0.05, 0.95)
      g <- c(q^2, 2 * q * (1 - q), (1 - q)^2)
      c(rmultinom(1, people[1], g), rmultinom(1, people[2], g))
    }
  }, numeric(6)))
  colnames(counts) <- columns
  data.frame(marker = sprintf("rs%03d", rep(seq_len(count), sizes)), counts, ploidy = ploidy)
}

test_that("one stratum is the unstratified test, bit for bit, in every mode", {
  set.seed(3)
  diploid <- data.frame(t(replicate(300, c(rmultinom(1, sample(1:5000, 1), runif(3)),
                                           rmultinom(1, sample(1:5000, 1), runif(3))))))
  names(diploid) <- columns
  haploid <- diploid
  haploid$group1AB <- 0
  haploid$group2AB <- 0
  for (table in list(list(diploid, 2L), list(haploid, 1L))) {
    for (mode in modes) {
      expected <- unname(tesmora_test(table[[1]], midp = mode[1], log10 = mode[2]))
      p <- tesmora_strata_test(table[[1]], marker = nrow(table[[1]]):1, ploidy = table[[2]],
                               midp = mode[1], log10 = mode[2])
      expect_identical(unname(p), expected)
      expect_identical(tesmora_strata_test(table[[1]][7, ], ploidy = table[[2]], midp = mode[1],
                                           log10 = mode[2]), expected[7])
    }
  }
})

test_that("rows are grouped by marker in any order, markers named in order of appearance", {
  strata <- random_strata(60, 26)
  expect_gt(sum(strata$ploidy == 1L), 20)
  markers <- unique(strata$marker)
  one_by_one <- vapply(markers, function(m) {
    tesmora_strata_test(strata[strata$marker == m, ], ploidy = strata$ploidy[strata$marker == m])
  }, 0)
  expect_identical(tesmora_strata_test(strata, strata$marker, strata$ploidy), one_by_one)
  shuffled <- strata[sample(nrow(strata)), ]
  p <- tesmora_strata_test(shuffled, shuffled$marker, shuffled$ploidy, threads = 4)
  expect_identical(names(p), unique(shuffled$marker))
  expect_identical(p[markers], one_by_one)
  # Other kinds of marker: factors, numbers; a matrix of counts.
  expect_identical(unname(tesmora_strata_test(as.matrix(strata[columns]), factor(strata$marker),
                                              strata$ploidy)), unname(one_by_one))
  numbers <- match(strata$marker, markers) * 10
  expect_identical(tesmora_strata_test(strata, numbers, strata$ploidy),
                   setNames(unname(one_by_one), unique(numbers)))
  # marker = NULL: every row one marker; no rows: no markers.
  rs1 <- strata[strata$marker == "rs001", ]
  expect_identical(tesmora_strata_test(rs1, ploidy = rs1$ploidy), unname(one_by_one["rs001"]))
  expect_identical(tesmora_strata_test(strata[0, ], character(0)), setNames(numeric(0), character(0)))
  expect_identical(tesmora_strata_test(strata[0, ]), 1)
  # A stratum of nobody changes nothing.
  empty <- rbind(rs1, data.frame(marker = "rs001", group1AA = 0, group1AB = 0, group1BB = 0,
                                 group2AA = 0, group2AB = 0, group2BB = 0, ploidy = 1L))
  expect_identical(tesmora_strata_test(empty, ploidy = empty$ploidy), unname(one_by_one["rs001"]))
})

test_that("a missing count gives NA for its marker; refusals give NA with a warning", {
  strata <- data.frame(group1AA = c(2, 3, 5, 4), group1AB = c(0, 1, 0, 0),
                       group1BB = c(0, 0, 5, 6), group2AA = c(0, 0, 1, 7),
                       group2AB = c(0, 1, NA, 0), group2BB = c(2, 3, 9, 3))
  p <- tesmora_strata_test(strata, c("a", "b", "a", "b"), ploidy = c(2, 2, 2, 1))
  expect_identical(is.na(p), c(a = TRUE, b = FALSE))
  expect_identical(p[["b"]], tesmora_strata_test(strata[c(2, 4), ], ploidy = c(2, 1)))

  many <- data.frame(group1AA = 1, group1AB = 0, group1BB = 0, group2AA = 0, group2AB = 0,
                     group2BB = rep(1, 257))  # 257 strata that vary: beyond the workspace
  large <- data.frame(group1AA = c(2147483647, 1), group1AB = 0, group1BB = c(0, 1),
                      group2AA = c(0, 1), group2AB = 0, group2BB = 1)
  table <- rbind(strata[c(2, 4), ], many, large, many)
  marker <- c("b", "b", rep("many", 257), "large", "large", rep("more", 257))
  expect_warning(
    expect_warning(p <- tesmora_strata_test(table, marker, ploidy = c(2, 1, rep(2, 516)), threads = 2),
                   "^1 marker has a stratum of more than 2,147,483,647 people.*first: marker 3.*its p-value is NA$"),
    "^2 markers lie beyond the stratified test's fixed workspace \\(more than 256 strata that vary.*first: marker 2.*their p-values are NA$")
  expect_identical(p[["b"]], tesmora_strata_test(strata[c(2, 4), ], ploidy = c(2, 1)))
  expect_true(all(is.na(p[c("many", "large", "more")])))
})

test_that("bad input stops with an error naming it", {
  ok <- data.frame(group1AA = c(2, 3), group1AB = c(1, 0), group1BB = c(0, 4),
                   group2AA = c(1, 2), group2AB = c(0, 0), group2BB = c(3, 1))
  cases <- list(
    list(quote(tesmora_strata_test(transform(ok, group2BB = c(3, -1)), c("a", "b"))),
         "group2BB, row 2: -1 is negative"),
    list(quote(tesmora_strata_test(transform(ok, group1AA = c(2.5, 3)))), "group1AA, row 1: 2.5 is not a whole number"),
    list(quote(tesmora_strata_test(ok, ploidy = c(2, 3))), "ploidy, row 2: 3; a stratum is haploid \\(1\\) or diploid \\(2\\)"),
    list(quote(tesmora_strata_test(ok, ploidy = c(1.5, 2))), "ploidy, row 1: 1.5;"),
    list(quote(tesmora_strata_test(ok, ploidy = c(NA, 2))), "ploidy, row 1: NA;"),
    list(quote(tesmora_strata_test(ok, ploidy = c(2, 2, 2))), "ploidy must be 1 or 2, one value for every stratum or one per row"),
    list(quote(tesmora_strata_test(ok, ploidy = "2")), "ploidy must be 1 or 2"),
    list(quote(tesmora_strata_test(ok, ploidy = c(1, 2))), "group1AB, row 1: 1 heterozygotes in a haploid stratum"),
    list(quote(tesmora_strata_test(ok, c("a", "b", "c"))), "marker has 3 elements; counts has 2 rows, one per stratum"),
    list(quote(tesmora_strata_test(ok, c("a", NA))), "marker, row 2: NA; every stratum needs its marker"),
    list(quote(tesmora_strata_test(ok, list("a", "b"))), "marker must be a vector with one element per stratum"),
    list(quote(tesmora_strata_test(ok[-1])), "the table lacks the columns group1AA"),
    list(quote(tesmora_strata_test(c(2, 1, 0, 1, 0, 3))), "counts must be a data frame or matrix"),
    list(quote(tesmora_strata_test(ok, threads = 0)), "threads must be one whole number of at least 1"),
    list(quote(tesmora_strata_test(ok, midp = NA)), "midp must be TRUE or FALSE"))
  for (case in cases) {
    error <- tryCatch(eval(case[[1]]), error = function(e) e)
    expect_s3_class(error, "error")
    expect_match(conditionMessage(error), case[[2]], label = deparse(case[[1]]))
    expect_identical(conditionCall(error)[[1]], quote(tesmora_strata_test))
  }
})

test_that("an interrupt stops a long stratified call promptly", {
  skip_on_cran()
  skip_on_os("windows")  # no SIGINT to send
  # 1,000 markers of two strata of 20,000 people (a few milliseconds each):
  # seconds of work, unless interrupted.
  cpu <- interrupt_work(paste(
    "tesmora::tesmora_strata_test(matrix(c(4000, 10000, 6000, 3900, 10000, 6100,",
    "6000, 10000, 4000, 6000, 9900, 4100), n, 6, byrow = TRUE), rep(seq_len(n / 2), each = 2),",
    "threads = 2)"), 2000)
  expect_lt(cpu$after_signal, 10 * cpu$small_call)
})
