count_columns <- c("group1AA", "group1AB", "group1BB", "group2AA", "group2AB", "group2BB")

tesmora_test <- function(group1AA, group1AB, group1BB, group2AA, group2AB, group2BB,
                         threads = 1L) {
  call <- sys.call()
  given <- c(!missing(group1AA), !missing(group1AB), !missing(group1BB),
             !missing(group2AA), !missing(group2AB), !missing(group2BB))
  table_first <- given[1L] && (is.data.frame(group1AA) || is.matrix(group1AA))
  if (table_first && any(given[-1L]))
    fail(call, paste("threads must be named: a data frame or matrix comes alone,",
                     "as in tesmora_test(table, threads = %s), and %d more %s given"),
         if (given[2L] && is.numeric(group1AB) && length(group1AB) == 1L) format(group1AB) else "2",
         sum(given[-1L]), if (sum(given[-1L]) == 1L) "argument was" else "arguments were")
  if (table_first) {
    counts <- table_columns(group1AA, call)
    row_names <- table_row_names(group1AA)
  } else {
    if (!all(given))
      fail(call, "six count vectors are needed, or one data frame or matrix; missing: %s",
           paste(count_columns[!given], collapse = ", "))
    counts <- list(group1AA, group1AB, group1BB, group2AA, group2AB, group2BB)
    row_names <- NULL
  }
  threads <- thread_count(threads, call)

  # Length-1 vectors are recycled, as R's arithmetic does; a zero-length one
  # makes zero markers.
  sizes <- lengths(counts)
  rows <- if (any(sizes == 0L)) 0 else max(sizes)
  if (rows > 0 && any(sizes != 1L & sizes != rows))
    fail(call, "the count vectors' lengths differ (%s); each must be the number of markers or 1",
         paste(count_columns, sizes, sep = " ", collapse = ", "))
  if (is.null(row_names)) {
    # Names come from the first vector that has them for every marker.
    for (values in counts) {
      if (!is.null(names(values)) && length(values) == rows) {
        row_names <- names(values)
        break
      }
    }
  }
  counts <- Map(numeric_counts, counts, count_columns, list(call))
  p <- .Call(C_tesmora_p_values, counts, rows, threads)
  if (!is.null(row_names)) names(p) <- row_names
  p
}

# The six columns of a data frame or matrix, by name; an unnamed matrix of six
# columns by position.
table_columns <- function(table, call) {
  present <- if (is.data.frame(table)) names(table) else colnames(table)
  if (is.matrix(table) && is.null(present)) {
    if (ncol(table) != 6L)
      fail(call, "a matrix without column names needs six columns (%s), not %d",
           paste(count_columns, collapse = ", "), ncol(table))
    return(lapply(seq_len(6L), function(j) table[, j]))
  }
  absent <- setdiff(count_columns, present)
  if (length(absent))
    fail(call, "the table lacks the columns %s", paste(absent, collapse = ", "))
  twice <- count_columns[vapply(count_columns, function(name) sum(present == name) > 1L, NA)]
  if (length(twice))
    fail(call, "the table has more than one column named %s", paste(twice, collapse = ", "))
  if (is.data.frame(table)) lapply(count_columns, function(name) table[[name]])
  else lapply(count_columns, function(name) table[, name])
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

# Stops as tesmora_test(), as the checks in C do.
fail <- function(call, format, ...) stop(simpleError(sprintf(format, ...), call))
