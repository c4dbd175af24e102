# A fresh R, so that what the library might write to the process's standard
# error is seen, and so that an interrupt can be sent to it.
rscript <- function(code, wait = TRUE, stdout = TRUE) {
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", "-e", shQuote(code)),
          stdout = stdout, stderr = stdout, wait = wait,
          env = paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = .Platform$path.sep))))
}
