# Every argument nn_search() and create_binary() refuse, with the message
# that names it. All of these are caught in R: reaching the compiled code
# with some of them (k > nrow) would end the session.

expect_refused <- function(call, message) {
    expect_error(call, message, fixed = TRUE, class = "veltharix_error")
}

test_that("nn_search refuses an x that is not a numeric matrix or data frame", {
    x_cases <- list(
        list(letters, "`x` must be a numeric matrix or a data frame, not a character vector of length 26"),
        list(1:10, "`x` must be a numeric matrix or a data frame, not an integer vector of length 10"),
        list(NULL, "`x` must be a numeric matrix or a data frame, not NULL"),
        list(list(1, 2), "`x` must be a numeric matrix or a data frame, not a list"),
        list(matrix("a", 2, 2), "`x` must be a numeric matrix or a data frame, not a character matrix"),
        list(matrix(1i, 2, 2), "`x` must be a numeric matrix or a data frame, not a complex matrix"),
        list(array(1, c(2, 2, 2)), "`x` must be a numeric matrix or a data frame, not a 3-dimensional double array"),
        list(factor(1:3), "`x` must be a numeric matrix or a data frame, not a factor"),
        list(matrix(0, 0, 2), "`x` has no rows"),
        list(iris[0, ], "`x` has no rows"),
        list(matrix(0, 3, 0), "`x` has no columns")
    )
    for (case in x_cases) expect_refused(nn_search(case[[1]]), case[[2]])
})

test_that("nn_search refuses selected columns that are not finite numbers", {
    with_value <- function(value, column = 2) {
        m <- matrix(as.double(1:12), 4, 3, dimnames = list(NULL, c("a", "b", "c")))
        m[3, column] <- value
        m
    }
    expect_refused(nn_search(with_value(NA)), "column 2 (\"b\") of `x` must hold finite numbers, but row 3 is NA")
    expect_refused(nn_search(with_value(NaN)), "row 3 is NaN")
    expect_refused(nn_search(with_value(Inf)), "row 3 is Inf")
    expect_refused(nn_search(unname(with_value(-Inf, 1))),
                   "column 1 of `x` must hold finite numbers, but row 3 is -Inf")
    expect_refused(nn_search(data.frame(a = 1:3, b = c(TRUE, NA, FALSE))), "column 2 (\"b\") of `x`")
    # Values in columns left out do not matter.
    expect_identical(nn_search(with_value(NA), columns = c(1, 3)), nn_search(with_value(0), columns = c(1, 3)))

    df <- data.frame(num = c(1, 2, 3), day = Sys.Date() + 0:2, txt = c("a", "b", "c"))
    df$lst <- list(1, 2, 3)
    df$mat <- matrix(1:6, 3)
    column_cases <- list(
        list(NULL, "column 2 (\"day\") of `x` must be numeric, not an object of class \"Date\""),
        list("txt", "column 3 (\"txt\") of `x` must be numeric, not a character vector of length 3"),
        list(4, "column 4 (\"lst\") of `x` must be numeric, not a list"),
        list(5, "column 5 (\"mat\") of `x` must be numeric, not an integer matrix"),
        list(c(1, 5), "choose the coordinates with `columns`")
    )
    for (case in column_cases) expect_refused(nn_search(df, columns = case[[1]]), case[[2]])
    expect_refused(nn_search(iris), "column 5 (\"Species\") of `x` must be numeric, not a factor")
})

test_that("nn_search refuses columns that select nothing or something unknown", {
    columns_cases <- list(
        list(integer(0), "`columns` selects no column of `x`: it is empty"),
        list(character(0), "`columns` selects no column of `x`: it is empty"),
        list(c(0, 0, 0, 0), "`columns` selects no column of `x`: the mask is all zero"),
        list(rep(FALSE, 4), "`columns` selects no column of `x`: the mask is all zero"),
        list(c(1, NA), "`columns` must not contain NA"),
        list(c(TRUE, NA, TRUE, TRUE), "`columns` must not contain NA"),
        list(c(TRUE, FALSE), "`columns` as a mask must have length ncol(x) = 4, not 2"),
        list(c(1, 0, 1), "`columns` as a mask must have length ncol(x) = 4, not 3"),
        list(create_binary(3, 5), "`columns` as a mask must have length ncol(x) = 4, not 5"),
        list(c(1, 0, 2, 0), "`columns` as a mask must hold only 0/1 or TRUE/FALSE, not 2 at position 3"),
        list(5, "`columns` must hold column numbers between 1 and ncol(x) = 4, not 5"),
        list(c(2, -1), "`columns` must hold column numbers between 1 and ncol(x) = 4, not -1"),
        list(1.5, "`columns` must hold column numbers between 1 and ncol(x) = 4, not 1.5"),
        list(Inf, "`columns` must hold column numbers between 1 and ncol(x) = 4, not Inf"),
        list(c(2, 3, 2), "`columns` selects column 2 (\"Sepal.Width\") more than once"),
        list(c("Sepal.Width", "Sepal.Width"), "`columns` selects column 2 (\"Sepal.Width\") more than once"),
        list(c("Petal.Width", "petal.length", "Species"),
             "`columns` names \"petal.length\", \"Species\", which are not a column of `x`"),
        list("nope", "`columns` names \"nope\", which is not a column of `x`"),
        list(factor("Sepal.Width"), "`columns` must be NULL, column numbers, column names or a 0/1 mask, not a factor"),
        list(list(1), "`columns` must be NULL, column numbers, column names or a 0/1 mask, not a list"),
        list(matrix(1:2), "`columns` must be NULL, column numbers, column names or a 0/1 mask, not an integer matrix")
    )
    for (case in columns_cases) expect_refused(nn_search(iris[1:4], columns = case[[1]]), case[[2]])

    expect_refused(nn_search(unname(as.matrix(iris[1:4])), columns = "Sepal.Width"),
                   "`columns` names columns, but `x` has no column names")
    twice <- cbind(a = 1:3, b = 4:6, a = 7:9)
    expect_refused(nn_search(twice, columns = "a"), "`columns` names \"a\", which several columns of `x` carry")
    expect_identical(nn_search(twice, columns = "b"), nn_search(twice, columns = 2))
})

test_that("nn_search refuses k that is not a whole number in 1..nrow(x)", {
    k_cases <- list(
        list(0, "not 0"), list(151, "not 151"), list(-1, "not -1"), list(2.5, "not 2.5"),
        list(NA, "not NA"), list(NA_integer_, "not NA"), list(NaN, "not NaN"), list(Inf, "not Inf"),
        list("3", "not \"3\""), list(TRUE, "not TRUE"), list(c(1, 2), "not a double vector of length 2"),
        list(NULL, "not NULL"), list(1e10, "not 1e+10")
    )
    for (case in k_cases)
        expect_refused(nn_search(iris[1:4], k = case[[1]]),
                       paste("`k` must be a whole number between 1 and nrow(x) = 150,", case[[2]]))
    expect_refused(nn_search(matrix(1, 1, 2), k = 2), "`k` must be a whole number between 1 and nrow(x) = 1, not 2")

    # nrow(x) * k result slots beyond R's integer range: refused before
    # anything is allocated.
    expect_refused(nn_search(matrix(0, 46341, 1), k = 46341), "`k` = 46341 is too large for nrow(x) = 46341")
})

test_that("create_binary refuses a value that is not a single integer or nbits outside 0..32", {
    value_cases <- list(2.5, NA, "1", c(1, 2), 2^31, -2^31, Inf, TRUE, NULL)
    for (value in value_cases)
        expect_refused(create_binary(value, 4),
                       "`value` must be a whole number between -2147483647 and 2147483647, not")
    nbits_cases <- list(list(-1, "not -1"), list(33, "not 33"), list(1.5, "not 1.5"), list(NA, "not NA"),
                        list(NULL, "not NULL"), list(integer(0), "not an empty integer vector"))
    for (case in nbits_cases)
        expect_refused(create_binary(1, case[[1]]),
                       paste("`nbits` must be a whole number between 0 and 32,", case[[2]]))
})
