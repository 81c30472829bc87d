# Failures inside the compiled code reach R as R errors, and the session
# goes on: each test makes a normal call after the failing one.

test_that("a raw get_NN call with more neighbours than rows is an R error with the library's report", {
    m <- matrix(as.double(c(0, 1, 3, 5, 5, 5)), 3, 2)
    report <- "ZEL: ERROR------->Requesting more near neighbors than data points<-------------ERROR"
    for (mask in list(1L, 0L)) {  # with coordinates, and without any
        dim <- sum(mask == 1L)
        expect_error(.C("get_NN", m, mask, dim, 4L, 2L, 3L, integer(12), double(12), PACKAGE = "Veltharix"),
                     report, fixed = TRUE, class = "veltharix_error", info = paste("mask", mask))
    }
    out <- .C("get_NN", m, 1L, 1L, 2L, 2L, 3L, index = integer(6), distance = double(6), PACKAGE = "Veltharix")
    expect_identical(out$index, c(2L, 3L, 1L, 3L, 2L, 1L))
    expect_identical(out$distance, c(1, 3, 1, 2, 2, 3))
})

# The tests' routine that makes thread starts fail is in the test build
# only (`make test` builds and runs it, saying so in the environment); any
# other build of the package skips the tests that need it.
skip_without_test_hooks <- function() {
    if (is.loaded("VX_fail_thread_start", PACKAGE = "Veltharix", type = "Call")) return(invisible())
    if (nzchar(Sys.getenv("VELTHARIX_TEST_CPPFLAGS")))
        stop("the test build lacks its routine VX_fail_thread_start")
    skip("a package built without the tests' routines (VELTHARIX_TEST_HOOKS)")
}

test_that("a thread that will not start is an R error, and the next search runs", {
    skip_without_test_hooks()
    set.seed(7)
    x <- matrix(runif(3000 * 3), ncol = 3)
    want <- nn_search(x, k = 4)
    for (worker in 1:3) {
        .Call("VX_fail_thread_start", worker, PACKAGE = "Veltharix")
        expect_error(nn_search(x, k = 4, threads = 4), "could not go on", class = "veltharix_error", info = paste("worker", worker))
        .Call("VX_fail_thread_start", 0L, PACKAGE = "Veltharix")
    }
    expect_identical(nn_search(x, k = 4, threads = 4), want)
})

test_that("a query thread that will not start is an R error, and the next query runs", {
    skip_without_test_hooks()
    set.seed(8)
    x <- matrix(runif(3000 * 3), ncol = 3)
    index <- nn_index(x)
    want <- list(nn_query(index, x, k = 3), nn_radius(index, radius = 0.05))
    for (worker in 1:3) {
        .Call("VX_fail_thread_start", worker, PACKAGE = "Veltharix")
        expect_error(nn_query(index, x, k = 3, threads = 4), "could not go on", info = paste("worker", worker))
        expect_error(nn_radius(index, radius = 0.05, threads = 4), "could not go on", info = paste("worker", worker))
        .Call("VX_fail_thread_start", 0L, PACKAGE = "Veltharix")
    }
    expect_identical(list(nn_query(index, x, k = 3, threads = 4), nn_radius(index, radius = 0.05, threads = 4)), want)
})
