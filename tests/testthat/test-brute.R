# The scan of every row (search = "brute") and the automatic choice
# between it and the tree (search = "auto").

# Coordinates in {0, 1, 2}: many exact duplicates and tied distances.
tied_points <- function(n, dim, seed) {
    set.seed(seed)
    matrix(as.double(sample(0:2, n * dim, replace = TRUE)), n, dim)
}

# The problems of `scan` against the tree's `tree` result for the same
# call: the distances must be the very same doubles, each run of equal
# distances must name the same rows (but a run the cut at k may split),
# and the scan's runs must be in increasing row order (when `row_order`:
# between two trees only the rest holds).
tie_problems <- function(scan, tree, row_order = TRUE) {
    if (!identical(scan$distance, tree$distance)) return("the distances differ")
    problems <- character(0)
    for (i in seq_len(nrow(scan$index))) {
        d <- scan$distance[i, ]
        filled <- !is.na(d)
        rows <- scan$index[i, filled]
        if (row_order && !identical(order(d[filled], rows), seq_along(rows)))
            problems <- c(problems, sprintf("row %d: ties not in row order", i))
        last <- if (any(filled)) max(d[filled]) else NA
        for (value in setdiff(unique(d[filled]), last))
            if (!setequal(rows[d[filled] == value], tree$index[i, filled][d[filled] == value]))
                problems <- c(problems, sprintf("row %d: other rows at distance %g", i, value))
    }
    problems
}

expect_same_up_to_ties <- function(scan, tree, label, row_order = TRUE) {
    problems <- tie_problems(scan, tree, row_order)
    expect(length(problems) == 0L, sprintf("%s: %s", label, paste(head(problems, 3L), collapse = "; ")))
}

test_that("nn_search with search = \"brute\" finds the tree's neighbours, ties by row, on every road", {
    for (dim in c(3L, 16L)) {
        x <- tied_points(300, dim, 40 + dim)
        for (k in c(1L, 7L)) {
            calls <- list(zero = c(list(k = k), get_nn_rules), self = list(k = k, exclude = "self"),
                          capped = list(k = k, exclude = "zero", max_distance = 1.5))
            for (name in names(calls)) {
                label <- sprintf("%d-D, k = %d, %s", dim, k, name)
                scan <- suppressWarnings(do.call(nn_search, c(list(x, search = "brute"), calls[[name]])))
                tree <- suppressWarnings(do.call(nn_search, c(list(x, search = "standard"), calls[[name]])))
                expect_same_up_to_ties(scan, tree, label)
                expect_identical(suppressWarnings(do.call(nn_search, c(list(x, search = "brute", threads = 4),
                                                                        calls[[name]]))),
                                 scan, label = label)
            }
            expect_matches_reference(nn_search_get_nn(x, k = k, search = "brute"), x, k, sprintf("%d-D brute", dim))
        }
    }
    # get_NN's bound's warning counts the same slots.
    far <- cbind(c(0, 1, 5000, 5001), 0)
    warned <- function(search) tryCatch(nn_search_get_nn(far, k = 3, search = search),
                                        veltharix_warning = conditionMessage)
    expect_match(warned("brute"), "^8 of the 12 result slots")
    expect_identical(warned("brute"), warned("standard"))
})

test_that("nn_query and nn_radius with search = \"brute\" find the tree's rows", {
    x <- tied_points(400, 16, 7)
    q <- rbind(x[1:50, ], tied_points(50, 16, 8))
    index <- nn_index(x)
    for (args in list(list(k = 5), list(k = 5, exclude = "zero"), list(k = 3, max_distance = 2))) {
        label <- paste(names(args), unlist(args), collapse = ", ")
        scan <- do.call(nn_query, c(list(index, q, search = "brute"), args))
        expect_same_up_to_ties(scan, do.call(nn_query, c(list(index, q, search = "standard"), args)), label)
        expect_identical(do.call(nn_query, c(list(index, q, search = "brute", threads = 4), args)), scan,
                         label = label)
    }
    for (query in list(NULL, q)) {
        for (max in list(NULL, 4)) {
            scan <- nn_radius(index, query, radius = 2, max = max, search = "brute")
            tree <- nn_radius(index, query, radius = 2, max = max, search = "standard")
            expect_identical(scan$distance, tree$distance)
            rows_at <- function(r, i) split(r$index[[i]], r$distance[[i]])
            for (i in seq_along(scan$index)) {
                expect_false(is.unsorted(order(scan$distance[[i]], scan$index[[i]])))
                if (is.null(max)) expect_identical(lapply(rows_at(scan, i), sort), lapply(rows_at(tree, i), sort))
            }
            expect_identical(nn_radius(index, query, radius = 2, max = max, count = TRUE, search = "brute"),
                             lengths(scan$index))
        }
    }
})

test_that("search = \"auto\" scans only in many dimensions, exactly, and keeps a tree that was asked for", {
    wide <- tied_points(300, 16, 3)
    narrow <- tied_points(300, 3, 4)
    expect_identical(nn_search(wide, k = 4), nn_search(wide, k = 4, search = "brute"))
    expect_identical(nn_search(narrow, k = 4), nn_search(narrow, k = 4, search = "standard", bucket_size = 16))
    # A tree argument, an approximate search: the tree.
    expect_identical(nn_search(wide, k = 4, bucket_size = 1), nn_search(wide, k = 4, search = "standard"))
    expect_identical(nn_search(wide, k = 4, eps = 0.5), nn_search(wide, k = 4, eps = 0.5, search = "standard"))
    # 12 to 15 dimensions: scanned while the rows are few.
    expect_identical(Veltharix:::vx_resolve_search("auto", 2e5, 12, 0), "brute")
    expect_identical(Veltharix:::vx_resolve_search("auto", 2e5 + 1, 12, 0), "standard")
    expect_identical(Veltharix:::vx_resolve_search("auto", 1e7, 16, 0), "brute")
    expect_identical(Veltharix:::vx_resolve_search("auto", 100, 11, 0), "standard")
    index <- nn_index(wide)
    expect_identical(nn_query(index, narrow[, rep(1:3, length.out = 16)], k = 3),
                     nn_query(index, narrow[, rep(1:3, length.out = 16)], k = 3, search = "brute"))
    expect_identical(nn_radius(index, radius = 2), nn_radius(index, radius = 2, search = "brute"))
    small <- nn_index(narrow)
    expect_identical(nn_query(small, narrow, k = 3), nn_query(small, narrow, k = 3, search = "standard"))
})

test_that("search = \"auto\" searches leaves of 16 rows, with the tree's distances", {
    for (dim in c(1L, 3L, 8L, 11L)) {
        x <- tied_points(400, dim, dim)
        auto <- nn_search(x, k = 5)
        label <- sprintf("%d columns", dim)
        expect_false(identical(auto$index, nn_search(x, k = 5, search = "standard")$index), label = label)
        expect_identical(auto, nn_search(x, k = 5, search = "standard", bucket_size = 16), label = label)
        expect_same_up_to_ties(auto, nn_search(x, k = 5, search = "standard"), label, row_order = FALSE)
        expect_identical(nn_search(x, k = 5, threads = 3), auto, label = label)
        # A tree argument keeps that tree, get_NN's leaves by default.
        expect_identical(nn_search(x, k = 5, split = "sl_midpt"), nn_search(x, k = 5, search = "standard"),
                         label = label)
        # An approximate search keeps get_NN's leaves: its answers are its tree's.
        expect_identical(nn_search(x, k = 5, eps = 0.5), nn_search(x, k = 5, eps = 0.5, search = "standard"),
                         label = label)
    }
})

test_that("search is refused with the choices, and the scan with a cluster", {
    x <- tied_points(20, 3, 1)
    expect_error(nn_search(x, search = "tree"),
                 "`search` must be one of \"auto\", \"standard\", \"priority\", \"brute\", not \"tree\"", fixed = TRUE,
                 class = "veltharix_error")
    expect_identical(nn_search(x, k = 2, search = "b"), nn_search(x, k = 2, search = "brute"))
    message <- "`search = \"brute\"` runs in this R process only"
    expect_error(nn_search(x, search = "brute", cluster = "workers"), message, fixed = TRUE, class = "veltharix_error")
    index <- nn_index(x)
    expect_error(nn_query(index, x, search = "brute", cluster = "workers"), message, fixed = TRUE,
                 class = "veltharix_error")
    expect_error(nn_radius(index, radius = 1, search = "brute", cluster = "workers"), message, fixed = TRUE,
                 class = "veltharix_error")
})
