count_columns <- c("group1AA", "group1AB", "group1BB", "group2AA", "group2AB", "group2BB")
hwe_columns <- c("AA", "AB", "BB")

tesmora_test <- function(group1AA, group1AB, group1BB, group2AA, group2AB, group2BB,
                         threads = 1L, midp = FALSE, log10 = FALSE) {
  call <- sys.call()
  given <- c(!missing(group1AA), !missing(group1AB), !missing(group1BB),
             !missing(group2AA), !missing(group2AB), !missing(group2BB))
  counts <- list(if (given[1L]) group1AA, if (given[2L]) group1AB, if (given[3L]) group1BB,
                 if (given[4L]) group2AA, if (given[5L]) group2AB, if (given[6L]) group2BB)
  job <- prepare(counts, given, count_columns, "tesmora_test", 0L, threads, midp, log10, call)
  # Called here, so that an error from C names the user's call.
  p <- .Call(C_tesmora_p_values, job$counts, job$rows, job$threads, job$mode, job$names)
  named(p, job$row_names)
}

tesmora_hwe <- function(AA, AB, BB, threads = 1L, midp = FALSE, log10 = FALSE,
                        columns = c("AA", "AB", "BB")) {
  call <- sys.call()
  if (!is.character(columns) || length(columns) != 3L || anyNA(columns) ||
      anyDuplicated(columns))
    fail(call, "columns must be three distinct names, for AA, AB and BB, not %s",
         paste(deparse(columns, width.cutoff = 40L)[1L]))
  given <- c(!missing(AA), !missing(AB), !missing(BB))
  counts <- list(if (given[1L]) AA, if (given[2L]) AB, if (given[3L]) BB)
  job <- prepare(counts, given, columns, "tesmora_hwe", 4L, threads, midp, log10, call)
  p <- .Call(C_tesmora_p_values, job$counts, job$rows, job$threads, job$mode, job$names)
  named(p, job$row_names)
}

tesmora_strata_test <- function(counts, marker = NULL, ploidy = 2L, threads = 1L, midp = FALSE,
                                log10 = FALSE) {
  call <- sys.call()
  if (missing(counts) || !(is.data.frame(counts) || is.matrix(counts)))
    fail(call, "counts must be a data frame or matrix with one row of six counts (%s) per stratum",
         paste(count_columns, collapse = ", "))
  columns <- table_columns(counts, count_columns, call)
  rows <- nrow(counts)
  if (is.null(marker)) {
    ids <- NULL
    codes <- rep(1L, rows)
  } else {
    if (!is.atomic(marker) || is.matrix(marker))
      fail(call, "marker must be a vector with one element per stratum, not of class %s",
           class(marker)[1L])
    if (length(marker) != rows)
      fail(call, "marker has %d elements; counts has %d rows, one per stratum", length(marker), rows)
    if (anyNA(marker))
      fail(call, "marker, row %d: NA; every stratum needs its marker", which(is.na(marker))[1L])
    ids <- unique(marker)
    codes <- match(marker, ids)
  }
  ploidy <- ploidy_values(ploidy, rows, call)
  threads <- thread_count(threads, call)
  mode <- (if (flag(midp, "midp", call)) 1L else 0L) + (if (flag(log10, "log10", call)) 2L else 0L)
  p <- .Call(C_tesmora_strata_p_values, Map(numeric_counts, columns, count_columns, list(call)),
             rows, codes, if (is.null(ids)) 1L else length(ids), ploidy, threads, mode,
             count_columns)
  named(p, if (is.null(ids)) NULL else as.character(ids))
}

# A stratum's ploidy, 1 or 2: one value for every stratum or one per row.
ploidy_values <- function(ploidy, rows, call) {
  if (!is.numeric(ploidy) || is.object(ploidy) || !(length(ploidy) %in% c(1L, rows)))
    fail(call, "ploidy must be 1 or 2, one value for every stratum or one per row of counts, not %s",
         paste(deparse(ploidy, width.cutoff = 40L)[1L]))
  bad <- which(is.na(ploidy) | !(ploidy %in% c(1, 2)))
  if (length(bad))
    fail(call, "ploidy, row %d: %s; a stratum is haploid (1) or diploid (2)", bad[1L],
         format(ploidy[bad[1L]], digits = 17L))
  as.integer(ploidy)
}

# What both functions check before their one .Call: the counts (a table
# alone, or a vector per name), the markers' number and names, and the mode
# (1 the mid-p, 2 -log10, 4 the Hardy-Weinberg test).
prepare <- function(counts, given, names, fname, mode, threads, midp, log10, call) {
  table_first <- given[1L] && (is.data.frame(counts[[1L]]) || is.matrix(counts[[1L]]))
  if (table_first && any(given[-1L])) {
    second <- counts[[2L]]
    fail(call, paste("threads must be named: a data frame or matrix comes alone,",
                     "as in %s(table, threads = %s), and %d more %s given"), fname,
         if (given[2L] && is.numeric(second) && length(second) == 1L) format(second) else "2",
         sum(given[-1L]), if (sum(given[-1L]) == 1L) "argument was" else "arguments were")
  }
  if (table_first) {
    row_names <- table_row_names(counts[[1L]])
    counts <- table_columns(counts[[1L]], names, call)
  } else {
    if (!all(given))
      fail(call, "%s count vectors are needed, or one data frame or matrix; missing: %s",
           if (length(names) == 6L) "six" else "three", paste(names[!given], collapse = ", "))
    row_names <- NULL
  }
  threads <- thread_count(threads, call)
  mode <- mode + if (flag(midp, "midp", call)) 1L else 0L
  mode <- mode + if (flag(log10, "log10", call)) 2L else 0L

  # Length-1 vectors are recycled, as R's arithmetic does; a zero-length one
  # makes zero markers.
  sizes <- lengths(counts)
  rows <- if (any(sizes == 0L)) 0 else max(sizes)
  if (rows > 0 && any(sizes != 1L & sizes != rows))
    fail(call, "the count vectors' lengths differ (%s); each must be the number of markers or 1",
         paste(names, sizes, sep = " ", collapse = ", "))
  if (is.null(row_names)) {
    # Names come from the first vector that has them for every marker.
    for (values in counts) {
      if (!is.null(names(values)) && length(values) == rows) {
        row_names <- names(values)
        break
      }
    }
  }
  list(counts = Map(numeric_counts, counts, names, list(call)), rows = rows, threads = threads,
       mode = mode, names = names, row_names = row_names)
}

named <- function(p, row_names) {
  if (!is.null(row_names)) names(p) <- row_names
  p
}

# The columns of a data frame or matrix, by name; an unnamed matrix of as
# many columns by position.
table_columns <- function(table, names, call) {
  present <- if (is.data.frame(table)) names(table) else colnames(table)
  if (is.matrix(table) && is.null(present)) {
    if (ncol(table) != length(names))
      fail(call, "a matrix without column names needs %s columns (%s), not %d",
           if (length(names) == 6L) "six" else "three", paste(names, collapse = ", "), ncol(table))
    return(lapply(seq_along(names), function(j) table[, j]))
  }
  absent <- setdiff(names, present)
  if (length(absent))
    fail(call, "the table lacks the columns %s", paste(absent, collapse = ", "))
  twice <- names[vapply(names, function(name) sum(present == name) > 1L, NA)]
  if (length(twice))
    fail(call, "the table has more than one column named %s", paste(twice, collapse = ", "))
  if (is.data.frame(table)) lapply(names, function(name) table[[name]])
  else lapply(names, function(name) table[, name])
}

# A data frame's own row names (not the automatic 1, 2, ...), or a matrix's.
table_row_names <- function(table) {
  if (is.data.frame(table)) {
    if (.row_names_info(table) > 0L) row.names(table) else NULL
  } else {
    rownames(table)
  }
}

thread_count <- function(threads, call) {
  if (!is.numeric(threads) || is.object(threads) || length(threads) != 1L || !is.finite(threads) ||
      threads < 1 || threads != floor(threads))
    fail(call, "threads must be one whole number of at least 1, not %s",
         paste(deparse(threads, width.cutoff = 40L)[1L]))
  as.integer(min(threads, .Machine$integer.max))
}

flag <- function(value, name, call) {
  if (!is.logical(value) || length(value) != 1L || is.na(value))
    fail(call, "%s must be TRUE or FALSE, not %s", name,
         paste(deparse(value, width.cutoff = 40L)[1L]))
  value
}

# An integer or double vector as it is; an all-NA logical vector as missing
# counts; anything else stops at its first value, naming it.  A factor's codes
# are not its counts.
numeric_counts <- function(values, name, call) {
  if (is.logical(values) && !is.object(values) && all(is.na(values)))
    return(rep(NA_integer_, length(values)))
  if ((is.integer(values) || is.double(values)) && !is.object(values))
    return(as.vector(values))
  what <- if (is.factor(values)) "a factor level"
    else if (is.logical(values)) "a logical value"
    else if (is.character(values)) "a string"
    else NULL
  row <- if (is.logical(values)) which(!is.na(values))[1L] else 1L
  if (is.null(what) || !length(values))
    fail(call, "%s is of class %s, not counts", name, class(values)[1L])
  value <- if (is.factor(values)) as.character(values[row]) else values[row]
  fail(call, "%s, row %d: %s is %s, not a count", name, row,
       encodeString(value, quote = if (is.logical(values)) "" else "\""), what)
}

# Stops as the exported function, as the checks in C do.
fail <- function(call, format, ...) stop(simpleError(sprintf(format, ...), call))
