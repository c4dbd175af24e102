count_columns <- c("group1AA", "group1AB", "group1BB", "group2AA", "group2AB", "group2BB")

tesmora_test <- function(group1AA, group1AB, group1BB, group2AA, group2AB, group2BB) {
  call <- sys.call()
  if (nargs() == 1L && !missing(group1AA) &&
      (is.data.frame(group1AA) || is.matrix(group1AA))) {
    counts <- table_columns(group1AA, call)
  } else {
    given <- c(!missing(group1AA), !missing(group1AB), !missing(group1BB),
               !missing(group2AA), !missing(group2AB), !missing(group2BB))
    if (!all(given))
      fail(call, "six count vectors are needed, or one data frame or matrix; missing: %s",
           paste(count_columns[!given], collapse = ", "))
    counts <- list(group1AA, group1AB, group1BB, group2AA, group2AB, group2BB)
  }
  sizes <- lengths(counts)
  if (any(sizes != sizes[1L]))
    fail(call, "the six count vectors differ in length: %s",
         paste(count_columns, sizes, sep = " ", collapse = ", "))
  counts <- Map(numeric_counts, counts, count_columns, list(call))
  .Call(C_tesmora_p_values, counts)
}

# The six columns of a data frame or matrix, by name.
table_columns <- function(table, call) {
  present <- if (is.data.frame(table)) names(table) else colnames(table)
  absent <- setdiff(count_columns, present)
  if (length(absent))
    fail(call, "the table lacks the columns %s", paste(absent, collapse = ", "))
  if (is.data.frame(table)) unname(as.list(table[count_columns]))
  else lapply(count_columns, function(name) unname(table[, name]))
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
