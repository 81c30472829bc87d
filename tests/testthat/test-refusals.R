# Every argument the R functions refuse, with the message that names it,
# and every mistyped call of the raw entry points. The R functions check
# everything in R before compiled code runs, on every road into it (see
# helper-roads.R); what reaches the compiled code anyway is an R error too
# (test-failures.R).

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
    # And through nn_query, naming the query's rows.
    expect_error(nn_query(nn_index(tall), tall, k = 46341), "`k` = 46341 is too large for nrow(query) = 46341",
                 fixed = TRUE, class = "veltharix_error")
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

test_that("the raw entry points refuse mistyped arguments with an R error", {
    m <- matrix(as.double(1:6), 3, 2)
    # Registered argument types: a double where an int belongs is refused by R.
    expect_error(.C("get_NN", as.double(m), 1, 1L, 1L, 2L, 3L, integer(3), double(3), PACKAGE = "Veltharix"),
                 "argument 2")
    expect_error(.C("get_NN", m, 1L, 1L, 1L, 2L, 3L, integer(3), double(3), PACKAGE = "Veltharix"), NA)
    expect_error(.C("createBinary", 5, 4L, integer(4), PACKAGE = "Veltharix"), "argument 1")
    expect_error(.C("get_NN", as.double(m), 1L, PACKAGE = "Veltharix"), "expecting 8")

    # Sizes that disagree: test-entry-points.R.
})

test_that("the new arguments are checked and named in their errors", {
    bad <- list(
        list(args = list(threads = -1), msg = "`threads` must be a whole number between 0 \\(every CPU the process may use\\) and 1024"),
        list(args = list(threads = 1.5), msg = "`threads`"),
        list(args = list(threads = "all"), msg = "`threads`"),
        list(args = list(eps = -0.1), msg = "`eps` must be a single finite number of at least 0, not -0.1"),
        list(args = list(eps = NA), msg = "`eps`"),
        list(args = list(eps = Inf), msg = "`eps`"),
        list(args = list(eps = c(0, 1)), msg = "`eps`"),
        list(args = list(tree = "ball"), msg = "`tree` must be one of \"kd\", \"bd\", not \"ball\""),
        list(args = list(split = "median"), msg = "`split` must be one of"),
        list(args = list(split = NA_character_), msg = "`split`"),
        list(args = list(tree = "bd", shrink = "always"), msg = "`shrink` must be one of"),
        list(args = list(shrink = "simple"), msg = "`shrink` applies to bd-trees only"),
        list(args = list(bucket_size = 0), msg = "`bucket_size` must be a whole number between 1 and"),
        list(args = list(bucket_size = 2.5), msg = "`bucket_size`"),
        list(args = list(search = "best"), msg = "`search` must be one of \"auto\", \"standard\", \"priority\", \"brute\""),
        list(args = list(progress = NA), msg = "`progress` must be TRUE or FALSE, not NA"),
        list(args = list(progress = "yes"), msg = "`progress` must be TRUE or FALSE")
    )
    for (case in bad) {
        expect_error(do.call(nn_search, c(list(iris, k = 2, columns = 1:4), case$args)), case$msg,
                     class = "veltharix_error")
    }
})

test_that("choice arguments take unambiguous abbreviations and refuse the rest", {
    expect_identical(nn_search(iris, k = 3, columns = 1:4, tree = "b", split = "f", search = "pri"),
                     nn_search(iris, k = 3, columns = 1:4, tree = "bd", split = "fair", search = "priority"))
    expect_identical(nn_search(iris, k = 2, columns = 1:4, exclude = "s"),
                     nn_search(iris, k = 2, columns = 1:4, exclude = "self"))
    expect_refused(nn_search(iris, columns = 1:4, split = "sl"),
                   "`split` = \"sl\" is ambiguous: it abbreviates \"sl_midpt\" and \"sl_fair\"")
    expect_refused(nn_index(iris, columns = 1:4, tree = "x"), "`tree` must be one of \"kd\", \"bd\", not \"x\"")
    expect_refused(nn_search(iris, columns = 1:4, exclude = "none"),
                   "`exclude` must be one of \"self\", \"zero\", not \"none\"")
})

test_that("negative columns drop columns, and are refused when mixed, out of range or dropping all", {
    cases <- list(
        list(c(-1, 2), "`columns` must hold column numbers between 1 and ncol(x) = 4, not -1 (negative numbers"),
        list(-5, "or their negatives to drop columns, not -5"),
        list(-1.5, "or their negatives to drop columns, not -1.5"),
        list(-(1:4), "`columns` selects no column of `x`: it drops every column")
    )
    for (case in cases) expect_refused(nn_index(iris[1:4], columns = case[[1]]), case[[2]])
})

test_that("nn_search refuses bad exclude and max_distance values", {
    for (value in list(0, -1, NA, NaN, "1", c(1, 2), list(1)))
        expect_refused(nn_search(iris, columns = 1:4, max_distance = value),
                       "`max_distance` must be a single number above 0 (Inf allowed)")
    expect_refused(nn_search(iris, columns = 1:4, exclude = NA), "`exclude` must be one of")
})

test_that("nn_index, nn_query and nn_radius refuse bad arguments, naming them", {
    index <- nn_index(iris, columns = 1:4)
    plain <- nn_index(unname(as.matrix(iris[1:4])))
    expect_refused(nn_index(letters), "`x` must be a numeric matrix or a data frame, not a character vector")
    expect_refused(nn_index(iris), "column 5 (\"Species\") of `x` must be numeric, not a factor")
    expect_refused(nn_index(iris, columns = 1:4, shrink = "none"), "`shrink` applies to bd-trees only")
    expect_refused(nn_index(iris, columns = 1:4, bucket_size = 0), "`bucket_size` must be a whole number")
    cases <- list(
        list(quote(nn_query(iris, iris)), "`index` must be an index made by nn_index(), not a data frame"),
        list(quote(nn_query(unclass(index), iris)), "`index` must be an index made by nn_index(), not a list"),
        list(quote(nn_query(index, 1:3)), "`query` as a vector is one point, and must have the index's 4 coordinates, not 3"),
        list(quote(nn_query(index, list(1, 2, 3, 4))), "`query` must be a numeric matrix or a data frame, not a list"),
        list(quote(nn_query(index, iris[1:3])), "`query` has no column \"Petal.Width\", which the index was built on"),
        list(quote(nn_query(index, unname(as.matrix(iris[1:3])))),
             "`query` has no column names and 3 columns, but the index's columns are \"Sepal.Length\""),
        list(quote(nn_query(index, cbind(iris[1:4], Sepal.Length = 1))),
             "`query` has several columns named \"Sepal.Length\""),
        list(quote(nn_query(plain, matrix(0, 2, 3))),
             "`query` must have the index's 4 columns (the index has no column names to match), not 3"),
        list(quote(nn_query(index, data.frame(iris[1:3], Petal.Width = "a"))),
             "column 4 (\"Petal.Width\") of `query` must be numeric"),
        list(quote(nn_query(index, rbind(iris[1:4], c(NA, 1, 1, 1)))),
             "column 1 (\"Sepal.Length\") of `query` must hold finite numbers, but row 151 is NA"),
        list(quote(nn_query(index, iris, k = 151)), "`k` must be a whole number between 1 and the index's 150 rows"),
        list(quote(nn_query(index, iris, k = 0)), "`k` must be a whole number"),
        list(quote(nn_query(index, iris, eps = -1)), "`eps` must be a single finite number of at least 0"),
        list(quote(nn_query(index, iris, search = "depth")), "`search` must be one of"),
        list(quote(nn_query(index, iris, threads = -2)), "`threads` must be a whole number"),
        list(quote(nn_query(index, iris, exclude_zero = NA)), "`exclude_zero` must be TRUE or FALSE, not NA"),
        list(quote(nn_query(index, iris, exclude_zero = "yes")), "`exclude_zero` must be TRUE or FALSE"),
        list(quote(nn_query(index, iris, exclude = "all")), "`exclude` must be one of \"none\", \"zero\", not \"all\""),
        list(quote(nn_query(index, iris, max_distance = 0)), "`max_distance` must be a single number above 0"),
        list(quote(nn_radius(index)), "`radius` is missing"),
        list(quote(nn_radius(index, radius = -1)), "`radius` must be a single number of at least 0 (Inf allowed), not -1"),
        list(quote(nn_radius(index, radius = NA)), "`radius` must be a single number of at least 0"),
        list(quote(nn_radius(index, radius = 1:2)), "`radius` must be one number or one per query row (150), not 2 numbers"),
        list(quote(nn_radius(index, radius = 1, max = 0)), "`max` must be a whole number between 1 and"),
        list(quote(nn_radius(index, radius = 1, max = 2.5)), "`max` must be a whole number"),
        list(quote(nn_radius(index, radius = 1, count = NA)), "`count` must be TRUE or FALSE"),
        list(quote(nn_radius(index, iris[1:2], radius = 1)), "`query` has no column \"Petal.Length\""),
        list(quote(nn_radius(index, radius = 1, eps = NaN)), "`eps` must be a single finite number"),
        list(quote(nn_radius(index, radius = 1, search = 2)), "`search` must be one of")
    )
    for (case in cases) expect_refused(eval(case[[1]]), case[[2]])
})

test_that("a damaged or foreign pointer is refused, not followed", {
    index <- nn_index(iris, columns = 1:4)
    broken <- index
    broken$tree_pointer <- NULL
    expect_refused(nn_query(broken, iris), "`index` is damaged: its `tree_pointer` is NULL")
    # A raw call with another external pointer, not one of an index.
    other <- unserialize(serialize(index, NULL))$tree_pointer
    expect_error(.Call("VX_index_stats", new.env(), PACKAGE = "Veltharix"), "not a Veltharix index")
    expect_true(is.numeric(.Call("VX_index_stats", other, PACKAGE = "Veltharix")))
})
