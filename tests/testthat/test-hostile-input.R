# Extreme but valid input thrown at the package from R must give the exact
# answer on every road into the compiled code (see helper-roads.R). Bad
# input is refused: test-refusals.R.

test_that("extreme but finite coordinates give the exact answer on every road", {
    set.seed(41)
    n <- 60
    base <- matrix(runif(n * 2, -1, 1), n, 2)
    extremes <- c(.Machine$double.xmax, -.Machine$double.xmax, 1e300, -1e300, 1e-300, 5e-324, 0, -0,
                  .Machine$double.xmin)
    # Half the rows near the origin, a quarter on a huge scale (their squared
    # distances overflow), a quarter at the extremes of the double range.
    X <- base
    X[31:45, ] <- base[31:45, ] * 1e300
    X[46:60, ] <- sample(extremes, 30, replace = TRUE)
    tiny <- base * 1e-300  # every squared distance underflows to 0
    denormal <- matrix(sample(0:50, n * 2, replace = TRUE) * 5e-324, n, 2)
    cases <- list(list("huge and extreme", X), list("tiny", tiny), list("denormal", denormal),
                  list("integer extremes", matrix(c(.Machine$integer.max, -.Machine$integer.max, 0L, 1L), 2)))
    for (road in names(roads)) {
        exact <- is.null(roads[[road]]$eps)
        for (case in cases) {
            k <- min(5, nrow(case[[2]]))
            X <- case[[2]]
            storage.mode(X) <- "double"
            result <- expect_capped_warning(search_on(road, case[[2]], k = k), X, k, paste(road, case[[1]]),
                                            exact = exact)
            if (exact) {
                expect_matches_reference(result, X, k, paste(road, case[[1]], "seed 41"))
            } else {
                expect_identical(dim(result$index), c(nrow(case[[2]]), as.integer(k)))
                expect_true(all(is.finite(result$distance) | is.na(result$distance)))
            }
        }
    }
    expect_true(all(is.na(nn_search(tiny, k = 3)$index)))
    expect_true(all(is.na(nn_search(denormal, k = 3)$index)))
})
