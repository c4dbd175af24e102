# A fresh R, so that what the library might write to the process's standard
# error is seen, and so that an interrupt can be sent to it.
rscript <- function(code, wait = TRUE, stdout = TRUE) {
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", "-e", shQuote(code)),
          stdout = stdout, stderr = stdout, wait = wait,
          env = paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = .Platform$path.sep))))
}

# Seconds from a SIGINT, sent a second into CALL, to CALL's interrupt
# handler, in a fresh R that runs SETUP, loads the package and then CALL.
# The pid is written once the package is loaded, so the interrupt lands
# inside the call.
interrupt_delay <- function(call, setup = "") {
  state <- tempfile()
  on.exit(unlink(paste0(state, c(".pid", ".caught"))))
  code <- sprintf(paste(
    setup,
    "loadNamespace('tesmora')",
    "writeLines(as.character(Sys.getpid()), '%1$s.pid')",
    paste0("r <- tryCatch(", call, ","),
    "  interrupt = function(e) writeLines(format(as.numeric(Sys.time()), digits = 15), '%1$s.caught'))",
    sep = "\n"), state)
  rscript(code, wait = FALSE, stdout = FALSE)
  for (i in 1:200) if (file.exists(paste0(state, ".pid"))) break else Sys.sleep(0.05)
  pid <- as.integer(readLines(paste0(state, ".pid")))
  on.exit(tools::pskill(pid, tools::SIGKILL), add = TRUE)
  Sys.sleep(1)  # well into the call
  sent <- as.numeric(Sys.time())
  tools::pskill(pid, tools::SIGINT)
  for (i in 1:100) if (file.exists(paste0(state, ".caught"))) break else Sys.sleep(0.05)
  expect_true(file.exists(paste0(state, ".caught")))
  as.numeric(readLines(paste0(state, ".caught"))) - sent
}
