# Bad and extreme input thrown at the package from R: every refusal must be
# an R error raised before compiled code runs, on every road into it (the
# .C entry point for the default search, the .Call routine for the others),
# and every extreme but valid input must give the exact answer. A crash or a
# fatal report in the compiled code would end this R session, so merely
# getting through each call is part of the test.

# Configurations that take different roads into the compiled code.
roads <- list(
    default = list(),
    threads = list(threads = 2),
    bd_priority = list(tree = "bd", shrink = "centroid", search = "priority", bucket_size = 3),
    fair_eps = list(split = "fair", eps = 0.5)
)

search_on <- function(road, ...) do.call(nn_search, c(list(...), roads[[road]]))

# A value as it would be typed, for the failure messages.
shown <- function(value) paste(deparse(value), collapse = " ")

test_that("bad k is refused on every road, before any search", {
    x <- matrix(as.double(1:20), 10, 2)
    bad_k <- list(0, -1, 1.5, NA, NA_real_, NaN, 11, .Machine$integer.max, 2^31, 1e308, -Inf, Inf, "1", list(1),
                  matrix(1), 1i, as.raw(1), factor(1), Sys.Date(), integer(0), c(1, 1))
    for (road in names(roads)) {
        for (k in bad_k) {
            expect_error(search_on(road, x, k = k), "`k` must be a whole number between 1 and nrow(x) = 10",
                         fixed = TRUE, class = "veltharix_error", info = paste(road, shown(k)))
        }
    }
})

test_that("x that is empty, not numeric or not finite is refused on every road", {
    good <- matrix(as.double(1:12), 4, 3)
    with_cell <- function(value) {
        m <- good
        m[2, 3] <- value
        m
    }
    bad_x <- list(
        list(matrix(numeric(0), 0, 0), "`x` has no rows"),
        list(matrix(numeric(0), 0, 3), "`x` has no rows"),
        list(matrix(numeric(0), 5, 0), "`x` has no columns"),
        list(data.frame(), "`x` has no rows"),
        list(iris[, 0], "`x` has no columns"),
        list(with_cell(NA), "row 2 is NA"),
        list(with_cell(NaN), "row 2 is NaN"),
        list(with_cell(Inf), "row 2 is Inf"),
        list(with_cell(-Inf), "row 2 is -Inf"),
        list(matrix(c(1L, NA_integer_, 3L, 4L), 2), "row 2 is NA"),
        list(matrix(c(TRUE, NA, FALSE, TRUE), 2), "row 2 is NA"),
        list(matrix(as.raw(1:4), 2), "`x` must be a numeric matrix or a data frame"),
        list(matrix(list(1, 2, 3, 4), 2), "`x` must be a numeric matrix or a data frame"),
        list(new.env(), "`x` must be a numeric matrix or a data frame"),
        list(function(x) x, "`x` must be a numeric matrix or a data frame")
    )
    for (road in names(roads)) {
        for (case in bad_x) {
            expect_error(search_on(road, case[[1]]), case[[2]], fixed = TRUE, class = "veltharix_error",
                         info = paste(road, case[[2]]))
        }
    }
})

test_that("masks of the wrong length or with other values than 0 and 1 are refused", {
    x <- matrix(as.double(1:40), 10, 4)
    bad_columns <- list(
        list(c(1, 0, 0.5, 1), "`columns` as a mask must hold only 0/1 or TRUE/FALSE, not 0.5 at position 3"),
        list(c(1, 0, -1, 1), "`columns` as a mask must hold only 0/1 or TRUE/FALSE, not -1 at position 3"),
        list(c(0, 1), "`columns` as a mask must have length ncol(x) = 4, not 2"),
        list(c(1, 0, 1, 1, 0), "`columns` as a mask must have length ncol(x) = 4, not 5"),
        list(TRUE, "`columns` as a mask must have length ncol(x) = 4, not 1"),
        list(rep(TRUE, 8), "`columns` as a mask must have length ncol(x) = 4, not 8"),
        list(-0, "`columns` as a mask must have length ncol(x) = 4, not 1"),
        list(c(1, NaN, 0, 1), "`columns` must not contain NA"),
        list(2^31, "`columns` must hold column numbers between 1 and ncol(x) = 4"),
        list(-.Machine$integer.max, "`columns` must hold column numbers between 1 and ncol(x) = 4"),
        list(1i, "`columns` must be NULL, column numbers, column names or a 0/1 mask"),
        list(as.raw(1), "`columns` must be NULL, column numbers, column names or a 0/1 mask")
    )
    for (road in names(roads)) {
        for (case in bad_columns) {
            expect_error(search_on(road, x, k = 2, columns = case[[1]]), case[[2]], fixed = TRUE,
                         class = "veltharix_error", info = paste(road, case[[2]]))
        }
    }
})

test_that("nrow(x) * k beyond the int range is refused rather than overflowing", {
    limit <- .Machine$integer.max
    # Checked in doubles: the product of two ints would itself overflow.
    expect_silent(Veltharix:::vx_check_size(46340L, 1L, 46340L))
    expect_silent(Veltharix:::vx_check_size(limit, 0L, 1L))
    expect_error(Veltharix:::vx_check_size(46341L, 1L, 46341L),
                 "`k` = 46341 is too large for nrow(x) = 46341: the result would have 2147488281 slots",
                 fixed = TRUE, class = "veltharix_error")
    expect_error(Veltharix:::vx_check_size(limit, 1L, 2L), "`k` = 2 is too large", class = "veltharix_error")
    # Only the results are bounded; the coordinates are copied in one piece.
    expect_silent(Veltharix:::vx_check_size(2^30, 3L, 1L))

    # Through nn_search on every road, before any result is allocated.
    tall <- matrix(0, 46341, 1)
    for (road in names(roads)) {
        expect_error(search_on(road, tall, k = 46341), "`k` = 46341 is too large for nrow(x) = 46341",
                     fixed = TRUE, class = "veltharix_error", info = road)
    }
})

test_that("the other arguments are refused with their names whatever they hold", {
    x <- matrix(as.double(1:20), 10, 2)
    bad <- list(
        list(threads = NA_character_), list(threads = c(1, 2)), list(threads = 2^31), list(threads = -Inf),
        list(eps = NaN), list(eps = "0"), list(eps = -Inf), list(eps = list(0)),
        list(bucket_size = NA), list(bucket_size = -1), list(bucket_size = 2^31), list(bucket_size = "1"),
        list(tree = NA), list(tree = c("kd", "bd")), list(tree = 1), list(tree = "KD"),
        list(split = ""), list(split = character(0)), list(search = NULL), list(tree = "bd", shrink = 1)
    )
    for (args in bad) {
        arg <- names(args)[length(args)]
        expect_error(do.call(nn_search, c(list(x, k = 2), args)), paste0("`", arg, "`"), fixed = TRUE,
                     class = "veltharix_error", info = paste(arg, shown(args[[arg]])))
    }
})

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
            result <- search_on(road, case[[2]], k = k)
            if (exact) {
                X <- case[[2]]
                storage.mode(X) <- "double"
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

test_that("the raw entry points refuse mistyped arguments with an R error", {
    m <- matrix(as.double(1:6), 3, 2)
    # Registered argument types: a double where an int belongs is refused by R.
    expect_error(.C("get_NN", as.double(m), 1, 1L, 1L, 2L, 3L, integer(3), double(3), PACKAGE = "Veltharix"),
                 "argument 2")
    expect_error(.C("get_NN", m, 1L, 1L, 1L, 2L, 3L, integer(3), double(3), PACKAGE = "Veltharix"), NA)
    expect_error(.C("createBinary", 5, 4L, integer(4), PACKAGE = "Veltharix"), "argument 1")
    expect_error(.C("get_NN", as.double(m), 1L, PACKAGE = "Veltharix"), "expecting 8")

    # Sizes that disagree are refused by get_NN itself, which then writes
    # nothing (and warns on the standard error stream).
    untouched <- function(...) {
        out <- .C("get_NN", as.double(m), ..., index = rep(-9L, 6), distance = rep(-9, 6), PACKAGE = "Veltharix")
        identical(out$index, rep(-9L, 6)) && identical(out$distance, rep(-9, 6))
    }
    expect_true(untouched(1L, 1L, 0L, 2L, 3L))   # k = 0
    expect_true(untouched(1L, 1L, -1L, 2L, 3L))  # k = -1
    expect_true(untouched(1L, 2L, 1L, 2L, 3L))   # dim differs from the mask
    expect_true(untouched(1L, 1L, 1L, 0L, 3L))   # ncol = 0
    expect_true(untouched(1L, 1L, 1L, 2L, -3L))  # nrow < 0
})
