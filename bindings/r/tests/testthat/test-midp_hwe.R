# The mid-p, -log10 p and the Hardy-Weinberg test: values against the exact
# sums on small markers, and the same inputs, errors, names and threads as
# the plain test.  (Bits against the C call: tests/packages/r_package_bits.R.)

# The exact Hardy-Weinberg p and mid-p from P(h) over every heterozygote
# count h of the group's alleles, in double precision (small groups only).
exact_hwe <- function(aa, ab, bb) {
  na <- 2 * aa + ab; nb <- 2 * bb + ab
  h <- seq(na %% 2, min(na, nb), by = 2)
  w <- exp(h * log(2) - lfactorial((na - h) / 2) - lfactorial(h) - lfactorial((nb - h) / 2))
  observed <- w[h == ab]
  # Ties decided on the exact weights: equal up to rounding.
  same <- abs(w - observed) <= 1e-9 * observed
  c(p = sum(w[w < observed | same]), midp = sum(w[w < observed & !same]) + sum(w[same]) / 2) / sum(w)
}

test_that("mid-p, -log10 p and the Hardy-Weinberg test give the exact values", {
  # Allele test: (2, 0, 0, 0, 0, 2) has p 1/3 (two of six tables as extreme)
  # and mid-p 1/6; one possible table: p 1, mid-p 1/2.
  allele <- list(list(c(2, 0, 0, 0, 0, 2), 1 / 3, 1 / 6), list(c(0, 0, 0, 0, 0, 0), 1, 1 / 2),
                 list(c(3, 0, 0, 0, 0, 0), 1, 1 / 2))
  for (case in allele) {
    g <- as.list(case[[1]])
    expect_equal(do.call(tesmora_test, g), case[[2]], tolerance = 1e-14)
    expect_equal(do.call(tesmora_test, c(g, midp = TRUE)), case[[3]], tolerance = 1e-14)
    expect_equal(do.call(tesmora_test, c(g, log10 = TRUE)), -log10(case[[2]]), tolerance = 1e-14)
    expect_equal(do.call(tesmora_test, c(g, midp = TRUE, log10 = TRUE)), -log10(case[[3]]),
                 tolerance = 1e-14)
  }
  # Every group of up to 24 individuals, ties such as (1, 2, 3) included.
  groups <- expand.grid(AA = 0:24, AB = 0:24, BB = 0:24)
  groups <- groups[rowSums(groups) <= 24, ]
  row.names(groups) <- NULL
  exact <- t(mapply(exact_hwe, groups$AA, groups$AB, groups$BB))
  expect_equal(tesmora_hwe(groups), exact[, "p"], tolerance = 1e-12)
  expect_equal(tesmora_hwe(groups, midp = TRUE), exact[, "midp"], tolerance = 1e-12)
  expect_equal(tesmora_hwe(groups, log10 = TRUE), -log10(exact[, "p"]), tolerance = 1e-12)
  expect_equal(tesmora_hwe(groups, midp = TRUE, log10 = TRUE), -log10(exact[, "midp"]),
               tolerance = 1e-12)
  expect_equal(tesmora_hwe(2, 1, 1, midp = TRUE), 3 / 14, tolerance = 1e-14)
  expect_gt(sum(apply(groups, 1, function(g) {
    na <- 2 * g[1] + g[2]; nb <- 2 * g[3] + g[2]
    h <- seq(na %% 2, min(na, nb), by = 2)
    w <- h * log(2) - lfactorial((na - h) / 2) - lfactorial(h) - lfactorial((nb - h) / 2)
    sum(abs(w - w[h == g[2]]) < 1e-9) > 1
  })), 20)  # groups with a tie
})

test_that("p below the range of a double keeps a finite -log10 p", {
  far <- list(list(tesmora_test, list(0, 0, 516, 516, 0, 0)),
              list(tesmora_test, list(0, 0, 1e5, 1e5, 0, 0)),
              list(tesmora_hwe, list(512, 0, 512)),
              list(tesmora_hwe, list(1e6, 0, 1e6)))
  for (case in far) {
    for (midp in c(FALSE, TRUE)) {
      p <- do.call(case[[1]], c(case[[2]], midp = midp))
      log10_p <- do.call(case[[1]], c(case[[2]], midp = midp, log10 = TRUE))
      expect_true(p < 2.3e-308 && is.finite(log10_p) && log10_p > 308)
      if (p > 0) expect_equal(log10_p, -log10(p), tolerance = 1e-9)
    }
  }
})

test_that("tesmora_hwe takes vectors, data frames and matrices, by name or position", {
  markers <- data.frame(marker = c("rs1", "rs2", "rs3"), group2AA = c(30, 10, 0),
                        group2AB = c(20, 0, 5), group2BB = c(10, 10, 7), row.names = c("a", "b", "c"))
  expected <- tesmora_hwe(c(30, 10, 0), c(20, 0, 5), c(10, 10, 7))
  group2 <- c("group2AA", "group2AB", "group2BB")
  forms <- list(
    "columns =" = tesmora_hwe(markers, columns = group2),
    "default names" = tesmora_hwe(setNames(markers[group2], c("AA", "AB", "BB"))),
    "named matrix" = tesmora_hwe(as.matrix(markers[group2]), columns = group2),
    "unnamed integer matrix" = tesmora_hwe(unname(`storage.mode<-`(as.matrix(markers[group2]), "integer"))),
    "recycled" = tesmora_hwe(c(30, 10, 0), c(20, 0, 5), c(10, 10, 7)[c(1, 1, 1)])[1:2],
    "threads" = tesmora_hwe(c(30, 10, 0), c(20, 0, 5), c(10, 10, 7), threads = 3))
  for (form in names(forms))
    expect_identical(unname(forms[[form]]), expected[seq_along(forms[[form]])], label = form)
  expect_identical(names(forms[["columns ="]]), c("a", "b", "c"))
  expect_identical(names(tesmora_hwe(c(x = 1, y = 2), 2, 3)), c("x", "y"))
  expect_identical(tesmora_hwe(c(30, NA, 0), 20, c(10, 10, NaN)), c(expected[1], NA, NA))
  expect_identical(tesmora_hwe(double(0), 1, 1), double(0))
})

test_that("midp and log10 keep the threads' and the table's results", {
  set.seed(1)
  counts <- lapply(1:6, function(j) rpois(3000, c(50, 200, 1000, 60, 180, 900)[j]))
  for (midp in c(FALSE, TRUE)) {
    for (log10 in c(FALSE, TRUE)) {
      one <- do.call(tesmora_test, c(counts, midp = midp, log10 = log10))
      four <- do.call(tesmora_test, c(counts, threads = 4, midp = midp, log10 = log10))
      table <- tesmora_test(setNames(as.data.frame(counts), c("group1AA", "group1AB", "group1BB",
                                                              "group2AA", "group2AB", "group2BB")),
                            midp = midp, log10 = log10)
      expect_identical(four, one)
      expect_identical(table, one)
      expect_identical(tesmora_hwe(counts[[4]], counts[[5]], counts[[6]], threads = 4,
                                   midp = midp, log10 = log10),
                       tesmora_hwe(counts[[4]], counts[[5]], counts[[6]], midp = midp, log10 = log10))
    }
  }
})

test_that("bad counts, options and tables stop, naming what is wrong", {
  two <- data.frame(group2AA = 1, group2AB = 2)
  wrong <- list(
    list(quote(tesmora_hwe(3, c(3, -1), 3)), "^AB, row 2: -1 is negative"),
    list(quote(tesmora_hwe(data.frame(g2AA = 3, g2AB = 2.5, g2BB = 1), columns = c("g2AA", "g2AB", "g2BB"))),
         "^g2AB, row 1: 2.5 is not a whole number"),
    list(quote(tesmora_hwe(3, 3, "3")), "^BB, row 1: \"3\" is a string"),
    list(quote(tesmora_hwe(1, 2)), "three count vectors are needed.*missing: BB"),
    list(quote(tesmora_hwe(two, columns = c("group2AA", "group2AB", "group2BB"))),
         "lacks the columns group2BB"),
    list(quote(tesmora_hwe(matrix(1:6, 1))), "without column names needs three columns .*, not 6"),
    list(quote(tesmora_hwe(two, 4)), "threads must be named: .*tesmora_hwe\\(table, threads = 4\\)"),
    list(quote(tesmora_hwe(1:2, 1:2, 1:3)), "lengths differ \\(AA 2, AB 2, BB 3\\)"),
    list(quote(tesmora_hwe(1, 2, 3, columns = c("AA", "AA", "BB"))), "three distinct names"),
    list(quote(tesmora_hwe(1, 2, 3, columns = "AA")), "three distinct names"),
    list(quote(tesmora_hwe(1, 2, 3, threads = 0)), "threads must be one whole number"),
    list(quote(tesmora_test(1, 2, 3, 4, 5, 6, midp = NA)), "midp must be TRUE or FALSE, not NA"),
    list(quote(tesmora_test(1, 2, 3, 4, 5, 6, log10 = 1)), "log10 must be TRUE or FALSE, not 1"),
    list(quote(tesmora_hwe(1, 2, 3, midp = c(TRUE, FALSE))), "midp must be TRUE or FALSE"),
    list(quote(tesmora_hwe(1, 2, 3, log10 = "yes")), "log10 must be TRUE or FALSE"))
  for (case in wrong) {
    # The error is the user's call's, from R and from C alike.
    err <- tryCatch(eval(case[[1]]), error = identity)
    expect_match(conditionMessage(err), case[[2]], label = deparse(case[[1]]))
    expect_identical(err$call[[1]], case[[1]][[1]], label = deparse(case[[1]]))
  }
})

test_that("a group beyond 2^31 - 1 individuals is NA, with one warning", {
  expect_warning(p <- tesmora_hwe(c(2147483647, 10, 2147483647), c(1, 0, 1), c(0, 10, 0),
                                  midp = TRUE, log10 = TRUE),
                 "^2 rows have more than 2,147,483,647 individuals in all.*first: row 1")
  expect_identical(p, c(NA, tesmora_hwe(10, 0, 10, midp = TRUE, log10 = TRUE), NA))
})

test_that("an interrupt ends a long Hardy-Weinberg call promptly", {
  skip_on_cran()
  skip_on_os("windows")  # no SIGINT to send
  # The mid-p of a group at its most probable heterozygote count sums the
  # whole distribution, about 150 microseconds at 80,000,000 individuals:
  # 100,000 of them take 15 seconds of work, unless interrupted.
  cpu <- interrupt_work("tesmora::tesmora_hwe(rep(2e7, n), 4e7, 2e7, midp = TRUE, threads = 2)", 1e5)
  expect_lt(cpu$after_signal, 10 * cpu$small_call)
})
