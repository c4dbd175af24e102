# A fresh R, so that what the library might write to the process's standard
# error is seen, and so that an interrupt can be sent to it.
rscript <- function(code, wait = TRUE, stdout = TRUE) {
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", "-e", shQuote(code)),
          stdout = stdout, stderr = stdout, wait = wait,
          env = paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = .Platform$path.sep))))
}

# CPU seconds a process has used, from Linux's /proc: utime and stime, the
# 14th and 15th fields, counted after the command name's closing parenthesis
# because the name may hold spaces.
process_cpu <- function(pid, ticks_per_second) {
  line <- readLines(sprintf("/proc/%d/stat", pid), warn = FALSE)
  fields <- strsplit(sub(".*\\) ", "", line), " ")[[1]]
  sum(as.numeric(fields[12:13])) / ticks_per_second
}

# How much work CALL goes on doing after an interrupt, judged against the
# same work on the same machine in the same run.  A fresh R runs CALL (an
# expression of n, its number of rows) on ROWS / 50 rows, uninterrupted,
# then on ROWS rows; once that call has used the small call's CPU time it is
# inside the native loop, whatever the machine's speed, and gets a SIGINT.
# Returns the CPU seconds from the signal to CALL's interrupt handler and
# those of the small call: a call that ignored the signal would go on for
# about 49 small calls, one that stops at its next check for a small part of
# one.  The waits are hang guards only.
interrupt_work <- function(call, rows) {
  skip_if_not(file.exists("/proc/self/stat"), "needs Linux's /proc")
  ticks <- as.numeric(system2("getconf", "CLK_TCK", stdout = TRUE))
  state <- tempfile()
  on.exit(unlink(paste0(state, c(".start", ".done", ".tmp"))))
  code <- sprintf(paste(
    "loadNamespace('tesmora')",
    "cpu <- function() sum(proc.time()[c('user.self', 'sys.self')])",
    "run <- function(n) %2$s",
    "begin <- cpu(); invisible(run(%3$d %%/%% 50)); small <- cpu() - begin",
    "ready <- function(lines, name) { writeLines(lines, '%1$s.tmp'); file.rename('%1$s.tmp', name) }",
    "ready(format(c(Sys.getpid(), cpu() + small), digits = 15), '%1$s.start')",
    "r <- tryCatch({ run(%3$d); 'finished' },",
    "  interrupt = function(e) c('interrupted', format(c(cpu(), small), digits = 15)))",
    "ready(r, '%1$s.done')",
    sep = "\n"), state, call, as.integer(rows))
  rscript(code, wait = FALSE, stdout = FALSE)
  wait_for <- function(done, seconds) {
    for (i in seq_len(seconds * 100)) if (done()) return(TRUE) else Sys.sleep(0.01)
    FALSE
  }
  expect_true(wait_for(function() file.exists(paste0(state, ".start")), 300))
  start <- as.numeric(readLines(paste0(state, ".start")))
  pid <- as.integer(start[1])
  on.exit(tools::pskill(pid, tools::SIGKILL), add = TRUE)
  under_way <- function() file.exists(paste0(state, ".done")) || process_cpu(pid, ticks) >= start[2]
  expect_true(wait_for(under_way, 300))
  sent <- process_cpu(pid, ticks)
  tools::pskill(pid, tools::SIGINT)
  expect_true(wait_for(function() file.exists(paste0(state, ".done")), 300))
  done <- readLines(paste0(state, ".done"))
  expect_identical(done[1], "interrupted")
  list(after_signal = as.numeric(done[2]) - sent, small_call = as.numeric(done[3]))
}
