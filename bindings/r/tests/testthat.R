library(testthat)
library(tesmora)

test_check("tesmora")
