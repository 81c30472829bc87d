# na = "omit": rows with a missing coordinate (NA or NaN) in the searched
# columns are left out and answered with NA rows, with the caller's row
# numbers, and one warning counts them. Checked against the same search of
# the complete rows by hand.

missing_data <- function() {
    set.seed(61)
    x <- data.frame(a = round(runif(120, 0, 5), 1), b = round(runif(120, 0, 5), 1), c = runif(120),
                    label = sample(letters, 120, replace = TRUE))
    x$a[c(3, 40, 41)] <- NA
    x$b[c(41, 77)] <- NaN
    x$c[90] <- NA        # not searched in most cases below
    x$label[5] <- NA     # never searched
    rownames(x) <- sprintf("r%03d", seq_len(nrow(x)))
    x
}

# One warning of class veltharix_warning, counting `omitted` rows.
expect_one_omission <- function(expr, omitted, total, arg = "x") {
    warned <- character(0)
    value <- withCallingHandlers(expr, warning = function(w) {
        warned <<- c(warned, conditionMessage(w))
        expect_s3_class(w, "veltharix_warning")
        invokeRestart("muffleWarning")
    })
    expect_identical(warned, sprintf(paste("%d of the %d rows of `%s` have a missing coordinate (NA or NaN) in the",
                                           "searched columns: they are left out, and their rows of the result are NA"),
                                     omitted, total, arg))
    value
}

# A k-nearest answer over the rows `kept`, by hand: put in place, its
# neighbours renumbered as `rows` (the same numbers when NULL).
placed <- function(out, kept, n, names, rows = kept) {
    index <- matrix(NA_integer_, n, ncol(out$index), dimnames = list(names, NULL))
    distance <- matrix(NA_real_, n, ncol(out$index), dimnames = list(names, NULL))
    index[kept, ] <- if (is.null(rows)) out$index else rows[out$index]
    distance[kept, ] <- out$distance
    list(index = index, distance = distance)
}

test_that("nn_search(na = \"omit\") answers the complete rows as their own search does, the others NA", {
    x <- missing_data()
    for (columns in list(c("a", "b"), c("a", "b", "c"), "c")) {
        kept <- which(stats::complete.cases(x[columns]))
        for (rules in list(list(), list(exclude = "zero", max_distance = 2), list(search = "brute"),
                           list(tree = "bd", threads = 2))) {
            label <- paste(toString(columns), toString(names(rules)))
            got <- expect_one_omission(do.call(nn_search, c(list(x, k = 4, columns = columns, na = "omit"), rules)),
                                       nrow(x) - length(kept), nrow(x))
            want <- do.call(nn_search, c(list(x[kept, ], k = 4, columns = columns), rules))
            expect_identical(got, placed(want, kept, nrow(x), rownames(x)), label = label)
        }
    }
    # Without a missing coordinate in the searched columns: no warning, the
    # result of na = "fail" (column c misses row 90 only).
    expect_identical(expect_silent(nn_search(x[-90, ], k = 3, columns = "c", na = "omit")),
                     nn_search(x[-90, ], k = 3, columns = "c"))
    # Rows numbers in refusals are the caller's, and Inf is still refused.
    x$b[60] <- Inf
    expect_error(suppressWarnings(nn_search(x, columns = c("a", "b"), na = "omit")),
                 "column 2 (\"b\") of `x` must hold finite numbers, but row 60 is Inf", fixed = TRUE,
                 class = "veltharix_error")
    x$b[60] <- 1
    # k counts the rows searched.
    expect_error(suppressWarnings(nn_search(x, k = 117, columns = c("a", "b"), na = "omit")),
                 "`k` must be a whole number between 1 and the 116 rows of `x` without a missing coordinate",
                 class = "veltharix_error")
    expect_error(nn_search(data.frame(a = c(NA, NaN), b = 1:2), na = "omit"),
                 "every row of `x` has a missing coordinate", class = "veltharix_error")
    expect_error(nn_search(x, columns = c("a", "b"), na = "drop"), "`na` must be one of \"fail\", \"omit\"",
                 class = "veltharix_error")
    # The default refuses, as before.
    expect_error(nn_search(x, columns = c("a", "b")), "row 3 is NA", class = "veltharix_error")
})

test_that("an index of the complete rows answers in the caller's row numbers, its left-out rows with NA", {
    x <- missing_data()
    columns <- c("a", "b")
    kept <- which(stats::complete.cases(x[columns]))
    index <- expect_one_omission(nn_index(x, columns = columns, na = "omit"), 4L, 120L)
    alone <- nn_index(x[kept, ], columns = columns)
    q <- data.frame(b = c(1, NA, 4.5, 2), a = c(2, 2, NaN, 0.3), row.names = c("q1", "q2", "q3", "q4"))
    complete_q <- c(1L, 4L)
    for (exclude in c("none", "zero")) {
        want <- nn_query(alone, q[complete_q, ], k = 5, exclude = exclude)
        want$index[] <- kept[want$index]
        got <- expect_one_omission(nn_query(index, q, k = 5, exclude = exclude, na = "omit"), 2L, 4L, "query")
        expect_identical(got, placed(list(index = unname(want$index), distance = unname(want$distance)), complete_q,
                                     4L, rownames(q), rows = NULL))
        expect_identical(nn_query(index, q[complete_q, ], k = 5, exclude = exclude), {
            w <- nn_query(alone, q[complete_q, ], k = 5, exclude = exclude); w$index[] <- kept[w$index]; w })
    }
    # A query of missing rows only: every row NA.
    expect_identical(suppressWarnings(nn_query(index, q[2:3, ], k = 2, na = "omit"))$index,
                     matrix(NA_integer_, 2, 2, dimnames = list(c("q2", "q3"), NULL)))
    expect_error(nn_query(index, q, k = 2), "column 2 (\"a\") of `query` must hold finite numbers, but row 3 is NaN",
                 fixed = TRUE, class = "veltharix_error")

    # The indexed rows' own radius searches: one answer per row of x.
    radii <- seq(0.2, 1.4, length.out = nrow(x))
    for (radius in list(0.8, radii)) for (count in c(FALSE, TRUE)) {
        got <- nn_radius(index, radius = radius, count = count)
        want <- nn_radius(alone, radius = if (length(radius) > 1L) radius[kept] else radius, count = count)
        if (count) {
            expect_identical(got[kept], want)
            expect_identical(unname(got[-kept]), rep(NA_integer_, 4L))
            expect_identical(names(got), rownames(x))
        } else {
            expect_identical(unname(got$index[kept]), unname(lapply(want$index, function(r) kept[r])))
            expect_identical(unname(got$distance[kept]), unname(want$distance))
            expect_identical(unname(got$index[-kept]), rep(list(NA_integer_), 4L))
            expect_identical(names(got$index), rownames(x))
        }
    }
    found <- expect_one_omission(nn_radius(index, q, radius = 1, na = "omit"), 2L, 4L, "query")
    expect_identical(unname(found$index[complete_q]),
                     unname(lapply(nn_radius(alone, q[complete_q, ], radius = 1)$index, function(r) kept[r])))
    expect_identical(found$index$q2, NA_integer_)
    expect_identical(nn_radius(index, q, radius = 1, count = TRUE, na = "omit") |> suppressWarnings() |> unname(),
                     unname(c(lengths(found$index[complete_q])[1], NA, NA, lengths(found$index[complete_q])[2])))
    expect_error(nn_index(x, columns = columns, cluster = "not used", na = "omit"), "is not taken with `cluster`",
                 class = "veltharix_error")
})

test_that("nn_graph(na = \"omit\") is the graph of the complete rows, the rows left out without edges", {
    x <- missing_data()
    columns <- c("a", "b")
    kept <- which(stats::complete.cases(x[columns]))
    for (symmetrize in c("none", "union")) {
        G <- expect_one_omission(nn_graph(x, k = 3, columns = columns, symmetrize = symmetrize, na = "omit"), 4L, 120L)
        alone <- nn_graph(x[kept, ], k = 3, columns = columns, symmetrize = symmetrize)
        expect_true(methods::validObject(G))
        expect_identical(dim(G), c(120L, 120L))
        expect_identical(dimnames(G), list(rownames(x), rownames(x)))
        expect_identical(unname(as.matrix(G[kept, kept])), unname(as.matrix(alone)))
        expect_identical(sum(G[-kept, ] != 0) + sum(G[, -kept] != 0), 0L)
        E <- suppressWarnings(nn_graph(x, radius = 0.5, columns = columns, symmetrize = symmetrize, output = "edges",
                                       na = "omit"))
        A <- nn_graph(x[kept, ], radius = 0.5, columns = columns, symmetrize = symmetrize, output = "edges")
        expect_identical(list(E$from, E$to, E$distance), list(kept[A$from], kept[A$to], A$distance))
    }
    index <- suppressWarnings(nn_index(x, columns = columns, na = "omit"))
    expect_identical(nn_graph(index, k = 3), suppressWarnings(nn_graph(x, k = 3, columns = columns, na = "omit",
                                                                       bucket_size = 8)))
    expect_error(nn_graph(index, k = 3, na = "omit"), "`na` is the index's own", class = "veltharix_error")
})
