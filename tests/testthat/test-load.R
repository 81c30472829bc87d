test_that("the compiled module is loaded with both entry points registered", {
  expect_true(is.loaded("get_NN", PACKAGE = "Veltharix"))
  expect_true(is.loaded("createBinary", PACKAGE = "Veltharix"))
})
