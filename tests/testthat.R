library(testthat)
library(Veltharix)

test_check("Veltharix")
