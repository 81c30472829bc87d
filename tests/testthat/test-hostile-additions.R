# Hostile input to the other distances, per-row radii, open boundaries, the
# brute-force search and neighbour graphs: every bad value is a refusal of
# class "veltharix_error" that names it, every odd but valid one the answer
# a plain R computation gives.

expect_refused <- function(call, message) {
    expect_error(call, message, fixed = TRUE, class = "veltharix_error")
}

# Every pairwise distance in `metric` (p for Minkowski), query rows by
# indexed rows.
pairwise <- function(X, Q, metric, p = 2) {
    d <- abs(outer(Q[, 1], X[, 1], "-"))
    parts <- lapply(seq_len(ncol(X)), function(j) abs(outer(Q[, j], X[, j], "-")))
    switch(metric,
           euclidean = sqrt(Reduce(`+`, lapply(parts, `^`, 2))),
           manhattan = Reduce(`+`, parts),
           maximum = Reduce(pmax, parts),
           minkowski = Reduce(`+`, lapply(parts, `^`, p))^(1 / p),
           d)
}

# An index in `metric`, p given to Minkowski only (the others refuse one).
index_in <- function(x, metric, p) {
    if (metric == "minkowski") nn_index(x, metric = metric, p = p) else nn_index(x, metric = metric)
}

test_that("nn_graph measures an index's metric, or the one named, rather than ignoring it", {
    set.seed(7)
    x <- matrix(runif(40), 20)
    euclidean <- nn_graph(x, k = 2)
    for (metric in c("manhattan", "maximum", "minkowski")) {
        named <- if (metric == "minkowski") nn_graph(x, k = 2, metric = metric, p = 3) else nn_graph(x, k = 2, metric = metric)
        index <- if (metric == "minkowski") nn_index(x, bucket_size = 1, metric = metric, p = 3)
                 else nn_index(x, bucket_size = 1, metric = metric)
        expect_identical(nn_graph(index, k = 2), named, label = metric)
        expect_false(identical(named@x, euclidean@x), label = metric)
    }
    # An index saved before indexes had a metric, and a Euclidean one, make Euclidean graphs.
    plain <- nn_index(x)
    expect_identical(nn_graph(plain, k = 2, output = "edges"), nn_graph(x, k = 2, output = "edges"))
})

test_that("bad metrics, p, boundaries and searches are refused by every function that takes them", {
    x <- matrix(c(0, 1, 3, 7, 0, 2, 5, 6), 4)
    index <- nn_index(x)
    calls <- list(search = function(...) nn_search(x, 2, ...), index = function(...) nn_index(x, ...),
                  query = function(...) nn_query(index, x, 2, ...), radius = function(...) nn_radius(index, x, 1, ...))
    metric_text <- "`metric` must be one of \"euclidean\", \"manhattan\", \"maximum\", \"minkowski\", not"
    p_text <- "`p` must be a single number of at least 1 (Inf allowed), not"
    cases <- list(
        list(list(metric = NA_character_), paste(metric_text, "NA")),
        list(list(metric = ""), paste(metric_text, "\"\"")),
        list(list(metric = c("manhattan", "maximum")), paste(metric_text, "a character vector of length 2")),
        list(list(metric = factor("manhattan")), paste(metric_text, "a factor")),
        list(list(metric = "m"), "`metric` = \"m\" is ambiguous: it abbreviates \"manhattan\" and \"maximum\" and \"minkowski\""),
        list(list(metric = "minkowski", p = NaN), paste(p_text, "NaN")),
        list(list(metric = "minkowski", p = 1 - 1e-15), p_text),
        list(list(metric = "minkowski", p = -Inf), paste(p_text, "-Inf")),
        list(list(metric = "minkowski", p = "3"), paste(p_text, "\"3\"")),
        list(list(metric = "minkowski", p = matrix(3)), paste(p_text, "a double matrix")),
        list(list(metric = "minkowski", p = c(3, 4)), paste(p_text, "a double vector of length 2")),
        list(list(metric = "manhattan", p = 3), "`p` applies to metric = \"minkowski\" only, not to metric = \"manhattan\""),
        list(list(p = 3), "`p` applies to metric = \"minkowski\" only, not to metric = \"euclidean\"")
    )
    for (road in names(calls)) for (case in cases)
        expect_refused(do.call(calls[[road]], case[[1]]), case[[2]])
    searches <- "`search` must be one of \"auto\", \"standard\", \"priority\", \"brute\", not"
    for (road in c("query", "radius")) {
        expect_refused(calls[[road]](search = "BRUTE"), paste(searches, "\"BRUTE\""))
        expect_refused(calls[[road]](search = NA), paste(searches, "NA"))
        expect_refused(calls[[road]](search = c("brute", "auto")), paste(searches, "a character vector of length 2"))
    }
    for (value in list(NA, "", "OPEN", TRUE, c("open", "closed")))
        expect_refused(nn_radius(index, x, 1, boundary = value), "`boundary` must be one of \"closed\", \"open\", not")
})

test_that("per-row radii are refused, naming the element, unless one number or one per query row", {
    set.seed(8)
    x <- matrix(runif(40), 20)
    q <- x[1:5, ]
    index <- nn_index(x)
    per_row <- "`radius` must be one number or one per query row (5), not"
    cases <- list(
        list(c(0.5, NA, 0.5, 0.5, 0.5), "`radius` must hold numbers of at least 0 (Inf allowed), but element 2 is NA"),
        list(c(0.5, 0.5, NaN, 0.5, 0.5), "but element 3 is NaN"),
        list(c(0.5, 0.5, 0.5, 0.5, -1e-300), "but element 5 is -1e-300"),
        list(rep(0.5, 4), paste(per_row, "4 numbers")),
        list(rep(0.5, 6), paste(per_row, "6 numbers")),
        list(numeric(0), paste(per_row, "an empty double vector")),
        list(matrix(0.5, 5, 1), paste(per_row, "a double matrix")),
        list(as.list(rep(0.5, 5)), paste(per_row, "a list")),
        list(factor(1:5), paste(per_row, "a factor")),
        list(NULL, paste(per_row, "NULL"))
    )
    for (case in cases) for (search in c("standard", "brute"))
        expect_refused(nn_radius(index, q, case[[1]], search = search), case[[2]])
    # Without a query the rows are the indexed ones: 20 radii, not 5.
    expect_refused(nn_radius(index, radius = rep(0.5, 5)), "one per query row (20), not 5 numbers")
    # Integer radii and named radii are radii.
    expect_identical(nn_radius(index, q, 1:5), nn_radius(index, q, as.double(1:5)))
    expect_identical(unname(nn_radius(index, q, setNames(rep(0.3, 5), letters[1:5]))),
                     unname(nn_radius(index, q, rep(0.3, 5))))
})

test_that("per-row radii, open boundaries and every metric give the brute-force answer at their edges", {
    set.seed(9)
    # Points on a grid: many distances tie exactly at the radii asked for.
    x <- as.matrix(expand.grid(0:4, 0:4)) + 0
    q <- rbind(c(2, 2), c(0, 0), c(4.5, 4.5), c(2, 2))
    radii <- c(0, 1, Inf, 2)
    for (metric in c("euclidean", "manhattan", "maximum", "minkowski")) {
        p <- if (metric == "minkowski") 3 else 2
        index <- index_in(x, metric, p)
        d <- pairwise(x, q, metric, p)
        for (boundary in c("closed", "open")) for (search in c("standard", "priority", "brute")) {
            got <- nn_radius(index, q, radii, boundary = boundary, search = search)
            for (i in seq_len(nrow(q))) {
                inside <- if (boundary == "open") d[i, ] < radii[i] else d[i, ] <= radii[i]
                label <- paste(metric, boundary, search, "row", i)
                expect_setequal(got$index[[i]], which(inside))
                expect_equal(got$distance[[i]], d[i, got$index[[i]]], tolerance = 1e-12, info = label)
            }
            counts <- nn_radius(index, q, radii, boundary = boundary, search = search, count = TRUE)
            expect_identical(counts, lengths(got$index), info = paste(metric, boundary, search))
        }
    }
})

test_that("the brute-force search and the other metrics answer for one row, k = n and duplicated rows", {
    set.seed(10)
    cases <- list(one = matrix(c(0.3, 0.7), 1), duplicated = matrix(rep(c(1, 2, 1, 2, 5, 5), each = 4), 12, 2),
                  one_column = matrix(c(0, 1, 1, 3, 6, 10), 6), spread = matrix(runif(30), 15))
    for (name in names(cases)) {
        x <- cases[[name]]
        n <- nrow(x)
        q <- rbind(x[1, ], colMeans(x))
        for (metric in c("euclidean", "manhattan", "maximum", "minkowski")) {
            p <- if (metric == "minkowski") 1.5 else 2
            index <- index_in(x, metric, p)
            d <- pairwise(x, q, metric, p)
            for (search in c("standard", "priority", "brute")) {
                got <- nn_query(index, q, n, search = search)
                label <- paste(name, metric, search)
                expect_equal(got$distance, matrix(t(apply(d, 1, sort)), nrow(q)), tolerance = 1e-12, info = label)
                expect_identical(dim(got$index), c(2L, as.integer(n)), info = label)
                expect_true(all(apply(got$index, 1, function(r) setequal(r, seq_len(n)))), info = label)
            }
        }
        # exclude = "zero" leaves each row's duplicates out: those slots are
        # NA; by default only the last. Tied neighbours may come in another
        # order from another search.
        zero <- pairwise(x, x, "manhattan") == 0
        for (exclude in c("zero", "self")) {
            brute <- nn_search(x, n, search = "brute", metric = "manhattan", exclude = exclude)
            tree <- nn_search(x, n, search = "standard", metric = "manhattan", exclude = exclude)
            expect_identical(brute$distance, tree$distance, info = paste(name, exclude))
            expect_identical(is.na(brute$index), is.na(tree$index), info = paste(name, exclude))
            expect_identical(rowSums(is.na(brute$index)), if (exclude == "zero") pmin(rowSums(zero), n) else rep(1, n),
                             info = paste(name, exclude))
        }
    }
})

test_that("a Minkowski power too large for its powered form measures the largest difference", {
    set.seed(12)
    x <- matrix(runif(60), 30)
    q <- matrix(runif(10), 5)
    maximum <- nn_index(x, metric = "maximum")
    for (p in c(2^60, 1e308, .Machine$double.xmax)) {
        index <- nn_index(x, metric = "minkowski", p = p)
        for (search in c("standard", "brute")) {
            expect_identical(nn_query(index, q, 4, search = search), nn_query(maximum, q, 4, search = search))
            expect_identical(nn_radius(index, q, 0.3, search = search, boundary = "open"),
                             nn_radius(maximum, q, 0.3, search = search, boundary = "open"))
        }
        expect_identical(suppressWarnings(nn_search(x, 3, metric = "minkowski", p = p)),
                         nn_search(x, 3, metric = "maximum"))
    }
})

test_that("an index whose saved metric was tampered with is refused as damaged", {
    x <- matrix(c(0, 1, 3, 7, 0, 2, 5, 6), 4)
    file <- tempfile(fileext = ".rds")
    saveRDS(nn_index(x, metric = "minkowski", p = 3), file)
    saved <- readRDS(file)
    expect_equal(nn_query(saved, x, 2)$distance, nn_query(nn_index(x, metric = "minkowski", p = 3), x, 2)$distance)
    damaged <- list("manhattan", NA, list(name = "minkowski", p = NaN), list(name = "minkowski", p = 0.5),
                    list(name = "minkowski", p = c(3, 4)), list(name = "minkowski", p = "3"),
                    list(name = "chebyshev", p = 2), list(name = NA_character_, p = 2),
                    list(name = c("minkowski", "x"), p = 3), list(p = 3, name = "minkowski"))
    for (metric in damaged) {
        index <- saved
        index$metric <- metric
        label <- deparse(metric)
        for (call in list(quote(nn_query(index, x, 2)), quote(nn_radius(index, x, 1)),
                          quote(nn_radius(index, radius = 1)), quote(print(index)), quote(nn_graph(index, k = 2))))
            expect_error(capture.output(eval(call)), "`index` is damaged: its metric is not one nn_index() keeps",
                         fixed = TRUE, class = "veltharix_error", info = label)
    }
})

test_that("the raw search routines refuse missing, extra and mistyped new options", {
    set.seed(11)
    x <- matrix(runif(40), 20)
    q <- x[1:5, ]
    pointer <- nn_index(x)$tree_pointer
    knn <- list(k = 2L, eps = 0, search = "standard", threads = 1L, report_zero = TRUE,
                max_distance = Inf, drop_self = FALSE, progress = -1, metric = "euclidean", p = 2)
    radius <- list(radius = 0.3, max = 0L, count = FALSE, eps = 0, search = "standard", threads = 1L,
                   drop_self = FALSE, report_zero = TRUE, progress = -1, first_row = -1L, metric = "euclidean", p = 2,
                   open = FALSE)
    routines <- list(VX_index_knn = knn, VX_index_radius = radius)
    for (routine in names(routines)) {
        options <- routines[[routine]]
        run <- function(o) .Call(routine, pointer, q, 1:2, o, PACKAGE = "Veltharix")
        expect_silent(run(options))
        for (name in c("search", "metric", "p", if (routine == "VX_index_radius") "open")) {
            expect_refused(run(options[setdiff(names(options), name)]),
                           sprintf("%s: the options have no `%s`", routine, name))
        }
        expect_refused(.Call(routine, pointer, list(q[, 1], q[-1, 2]), 1:2, options, PACKAGE = "Veltharix"),
                       "column 2 of `query` must be a double vector of nrow(query) values, not a double vector of length 4")
        expect_refused(run(c(options, list(boundary = "open"))),
                       sprintf("%s: the options have `boundary`, which it does not take", routine))
        bad <- list(list("search", "auto", "`search` must be one of \"standard\", \"priority\", \"brute\", not \"auto\""),
                    list("metric", "Euclidean", "not \"Euclidean\""),
                    list("metric", character(0), "not an empty character vector"),
                    list("p", NaN, "`p` must be a single number of at least 1 (Inf allowed), not NaN"),
                    list("p", 3, "`p` applies to metric = \"minkowski\" only, not \"euclidean\""))
        if (routine == "VX_index_radius")
            bad <- c(bad, list(list("open", 1, "`open` must be TRUE or FALSE, not 1"),
                               list("radius", c(0.3, 0.3, NaN, 0.3, 0.3), "but element 3 is NaN"),
                               list("radius", c(0.3, -1, 0.3, 0.3, 0.3), "but element 2 is negative"),
                               list("radius", rep(0.3, 6), "one per query row (5), not 6 numbers")))
        for (case in bad) {
            o <- options
            o[case[[1]]] <- list(case[[2]])
            expect_refused(run(o), case[[3]])
        }
    }
})
