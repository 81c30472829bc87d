# Distances beyond Euclidean and per-row radii, against stats::dist() on
# small data with ties and duplicates.

expect_refused <- function(call, message) {
    expect_error(call, message, fixed = TRUE, class = "veltharix_error")
}

# Every pair's distance in the metric, as stats::dist() measures it.
pair_distances <- function(X, metric, p = 2, Q = NULL) {
    if (is.null(Q)) return(as.matrix(dist(X, method = metric, p = p)))
    all <- as.matrix(dist(rbind(Q, X), method = metric, p = p))
    all[seq_len(nrow(Q)), nrow(Q) + seq_len(nrow(X)), drop = FALSE]
}

metrics <- list(list("euclidean", 2), list("manhattan", 2), list("maximum", 2), list("minkowski", 1.5),
                list("minkowski", 3))

set.seed(23)
grid <- matrix(sample(0:3, 240, TRUE), ncol = 3)  # ties and exact duplicates
smooth <- matrix(runif(240), ncol = 4)

test_that("nn_search, nn_query and nn_radius agree with stats::dist in every metric", {
    k <- 4
    for (X in list(grid, smooth)) for (m in metrics) for (tree in c("kd", "bd")) for (search in c("standard", "priority")) {
        label <- sprintf("%s p = %g, %s-tree, %s search, %d columns", m[[1]], m[[2]], tree, search, ncol(X))
        args <- list(metric = m[[1]])
        if (m[[1]] == "minkowski") args$p <- m[[2]]
        d <- pair_distances(X, m[[1]], m[[2]])
        d[d == 0] <- Inf  # exclude = "zero" leaves rows at distance 0 out
        found <- do.call(nn_search, c(list(X, k = k, tree = tree, search = search, exclude = "zero"), args))
        expect_equal(unname(found$distance), unname(t(apply(d, 1, sort)[seq_len(k), ])), tolerance = 1e-12,
                     info = label)
        expect_equal(d[cbind(rep(seq_len(nrow(X)), k), c(found$index))], c(found$distance), tolerance = 1e-12,
                     info = label)

        index <- do.call(nn_index, c(list(X, tree = tree), args))
        Q <- X[1:12, ] + 0.25
        dq <- pair_distances(X, m[[1]], m[[2]], Q)
        asked <- nn_query(index, Q, k = k, search = search)
        expect_equal(unname(asked$distance), unname(t(apply(dq, 1, sort)[seq_len(k), ])), tolerance = 1e-12,
                     info = label)

        # Each row's radius the distance of its 5th nearest (itself
        # included), so that rows lie on the boundaries. Minkowski's sums
        # are scaled, and round otherwise than stats::dist's in the last
        # bit, which decides a tie on a boundary: its rows' distances are
        # the library's own (checked against dist above).
        dd <- pair_distances(X, m[[1]], m[[2]])
        if (m[[1]] == "minkowski") {
            own <- nn_search(X, k = nrow(X) - 1L, exclude = "self", max_distance = Inf, metric = "minkowski",
                             p = m[[2]])
            dd[cbind(rep(seq_len(nrow(X)), ncol(own$index)), c(own$index))] <- c(own$distance)
        }
        r <- apply(dd, 1, function(v) sort(v)[5])
        closed <- nn_radius(index, radius = r, count = TRUE, search = search)
        open <- nn_radius(index, radius = r, count = TRUE, boundary = "open", search = search)
        expect_identical(closed, as.integer(rowSums(dd <= r) - 1L), info = label)
        expect_identical(open, as.integer(rowSums(dd < r) - (r > 0)), info = label)
        lists <- nn_radius(index, radius = r, boundary = "open", search = search)
        expect_identical(lengths(lists$index), open, info = label)
        expect_equal(unlist(lists$distance),
                     unname(unlist(lapply(seq_len(nrow(X)), function(i) dd[i, lists$index[[i]]]))), tolerance = 1e-12,
                     info = label)
        capped <- nn_radius(index, radius = r, max = 2, search = search)
        expect_identical(lengths(capped$index), pmin(closed, 2L), info = label)
    }
})

test_that("an index keeps its metric for its queries, in print() and through saveRDS", {
    # print() names a metric other than the default.
    index <- nn_index(grid, metric = "minkowski", p = 3)
    expect_output(print(index), "metric:  minkowski, p = 3", fixed = TRUE)
    file <- tempfile(fileext = ".rds")
    on.exit(unlink(file))
    saveRDS(index, file)
    back <- readRDS(file)
    want <- nn_query(index, grid[1:5, ] + 0.5, k = 3)
    expect_identical(nn_query(back, grid[1:5, ] + 0.5, k = 3), want)
    expect_equal(want$distance[, 1], unname(apply(pair_distances(grid, "minkowski", 3, grid[1:5, ] + 0.5), 1, min)))
    # A query may name another metric; one saved before indexes had one
    # measures Euclidean distance.
    expect_identical(nn_query(back, grid[1:5, ], k = 3, metric = "euclidean"), nn_query(nn_index(grid), grid[1:5, ], k = 3))
    back$metric <- NULL
    expect_false(any(grepl("metric", capture.output(print(back)))))
    expect_identical(nn_radius(back, radius = 1.5, count = TRUE), nn_radius(nn_index(grid), radius = 1.5, count = TRUE))
})

test_that("minkowski with p = 1, 2 and Inf is the manhattan, euclidean and maximum search", {
    for (case in list(list(1, "manhattan"), list(2, "euclidean"), list(Inf, "maximum"))) {
        expect_identical(nn_search(smooth, k = 3, metric = "minkowski", p = case[[1]]),
                         nn_search(smooth, k = 3, metric = case[[2]]))
        expect_identical(Veltharix:::vx_index_metric(nn_index(smooth, metric = "minkowski", p = case[[1]])),
                         list(name = case[[2]], p = 2))
    }
})

test_that("get_NN's bound holds in the chosen metric, and says so when it empties slots", {
    x <- cbind(c(0, 0, 400, 400, 1300), c(0, 0, 400, 400, 0))
    # Manhattan: 400 + 400 = 800 is within the bound of about 1000, 1300 is not.
    expect_warning(found <- nn_search_get_nn(x, k = 1, metric = "manhattan"), "1 of the 5 result slots are NA",
                   class = "veltharix_warning")
    expect_identical(found$distance[, 1], c(800, 800, 800, 800, NA))
    expect_silent(nn_search_get_nn(x, k = 1, metric = "maximum"))
    # The defaults: duplicates at 0, no bound.
    expect_identical(nn_search(x, k = 1, metric = "manhattan")$distance[, 1], c(0, 0, 0, 0, 1300))
})

test_that("max_distance caps the distance of the chosen metric", {
    index <- nn_index(smooth)
    Q <- smooth[1:20, ] + 0.05
    for (m in metrics) {
        args <- list(metric = m[[1]])
        if (m[[1]] == "minkowski") args$p <- m[[2]]
        d <- pair_distances(smooth, m[[1]], m[[2]], Q)
        # Off every row's distances: the cap's own rounding is not tested here.
        cap <- median(apply(d, 1, function(v) sort(v)[3])) * (1 + 1e-9)
        found <- do.call(nn_query, c(list(index, Q, k = 5, max_distance = cap), args))
        want <- t(apply(d, 1, function(v) sort(v)[1:5]))
        want[want > cap] <- NA
        expect_equal(unname(found$distance), unname(want), tolerance = 1e-12, info = m[[1]])
    }
})

test_that("metric, p, radius and boundary are refused as the issue lists", {
    index <- nn_index(grid)
    cases <- list(
        list(quote(nn_search(grid, metric = "cosine")),
             "`metric` must be one of \"euclidean\", \"manhattan\", \"maximum\", \"minkowski\", not \"cosine\""),
        list(quote(nn_index(grid, metric = NA)), "`metric` must be one of"),
        list(quote(nn_search(grid, metric = "minkowski", p = 0.5)),
             "`p` must be a single number of at least 1 (Inf allowed), not 0.5"),
        list(quote(nn_query(index, grid, metric = "minkowski", p = NA)),
             "`p` must be a single number of at least 1 (Inf allowed), not NA"),
        list(quote(nn_radius(index, radius = 1, metric = "minkowski", p = c(2, 3))),
             "`p` must be a single number of at least 1 (Inf allowed), not a double vector of length 2"),
        list(quote(nn_search(grid, metric = "maximum", p = 3)),
             "`p` applies to metric = \"minkowski\" only, not to metric = \"maximum\""),
        list(quote(nn_query(index, grid, p = 3)), "`p` applies to metric = \"minkowski\" only, not to metric = \"euclidean\""),
        list(quote(nn_radius(index, radius = c(1, 2))), "`radius` must be one number or one per query row (80), not 2 numbers"),
        list(quote(nn_radius(index, grid[1:3, ], radius = 1:4)), "one per query row (3), not 4 numbers"),
        list(quote(nn_radius(index, radius = replace(rep(1, 80), 7, NA))),
             "`radius` must hold numbers of at least 0 (Inf allowed), but element 7 is NA"),
        list(quote(nn_radius(index, radius = replace(rep(1, 80), 9, -1))), "but element 9 is -1"),
        list(quote(nn_radius(index, radius = -1)), "`radius` must be a single number of at least 0 (Inf allowed), not -1"),
        list(quote(nn_radius(index, radius = 1, boundary = "half")),
             "`boundary` must be one of \"closed\", \"open\", not \"half\"")
    )
    for (case in cases) expect_refused(eval(case[[1]]), case[[2]])
})

test_that("the KSG estimate of mutual information finds the exact value of correlated Gaussian pairs", {
    ksg <- function(x, y, k = 3) {
        radius <- nn_search(cbind(x, y), k = k, metric = "maximum")$distance[, k]
        nx <- nn_radius(nn_index(cbind(x), metric = "maximum"), radius = radius, count = TRUE, boundary = "open")
        ny <- nn_radius(nn_index(cbind(y), metric = "maximum"), radius = radius, count = TRUE, boundary = "open")
        digamma(k) + digamma(length(x)) - mean(digamma(nx + 1) + digamma(ny + 1))
    }
    set.seed(8)
    # The estimator's own error at n = 3000 has a standard deviation of
    # about 0.012 (measured over seeds): 0.05 leaves four of them.
    for (rho in c(0, 0.5, 0.9)) {
        x <- rnorm(3000)
        y <- rho * x + sqrt(1 - rho^2) * rnorm(3000)
        expect_lt(abs(ksg(x, y) + 0.5 * log(1 - rho^2)), 0.05, label = sprintf("the error at rho = %g", rho))
    }
})

# Minkowski distances of Q's rows (rows) to X's (columns), each difference
# scaled by the largest one so that no power under- or overflows: the
# exact distances to rounding at every p and magnitude.
scaled_minkowski <- function(X, Q, p) {
    t(apply(Q, 1, function(q) {
        gaps <- abs(sweep(X, 2, q))
        largest <- apply(gaps, 1, max)
        largest * rowSums((gaps / pmax(largest, .Machine$double.xmin))^p)^(1 / p)
    }))
}

test_that("minkowski distances are exact at large p and at every magnitude, on every road", {
    set.seed(38)
    X <- matrix(runif(300), ncol = 3)
    Q <- matrix(runif(30), ncol = 3)
    for (p in c(150, 200, 300, 1000, 1e6)) for (scale in c(1e-150, 1e-3, 1, 1e150, 1e300)) {
        label <- sprintf("p = %g, coordinates times %g", p, scale)
        Xs <- X * scale
        Qs <- Q * scale
        d <- scaled_minkowski(Xs, Qs, p)
        want <- t(apply(d, 1, sort))
        index <- nn_index(Xs, metric = "minkowski", p = p)
        for (search in c("standard", "priority", "brute")) {
            found <- nn_query(index, Qs, k = 3, search = search)
            expect_equal(unname(found$distance), want[, 1:3], tolerance = 1e-13, info = paste(label, search))
            expect_equal(d[cbind(rep(1:10, 3), c(found$index))], c(found$distance), tolerance = 1e-13,
                         info = paste(label, search))
            # Halfway between the 4th and 5th nearest: exactly 4 inside.
            r <- (want[, 4] + want[, 5]) / 2
            expect_identical(nn_radius(index, Qs, radius = r, count = TRUE, search = search), rep(4L, 10),
                             info = paste(label, search))
            listed <- nn_radius(index, Qs, radius = r, search = search)
            expect_identical(lapply(listed$index, sort), lapply(seq_len(10), function(i) sort(order(d[i, ])[1:4])),
                             info = paste(label, search))
        }
        rows <- nn_search(Xs, k = 2, metric = "minkowski", p = p, max_distance = Inf)
        self <- scaled_minkowski(Xs, Xs, p)
        diag(self) <- Inf
        expect_equal(unname(rows$distance), t(apply(self, 1, sort))[, 1:2], tolerance = 1e-13, info = label)
    }
})

test_that("each metric takes coordinates up to where its own distances could overflow", {
    set.seed(39)
    X <- matrix(runif(120), ncol = 3)
    for (case in list(list("manhattan", 2, 1e200), list("maximum", 2, 1e300), list("minkowski", 3, 5e102),
                      list("minkowski", 2.5, 1e150), list("minkowski", 3, 1e300))) {
        label <- sprintf("%s p = %g at %g", case[[1]], case[[2]], case[[3]])
        Xs <- X * case[[3]]
        args <- list(metric = case[[1]])
        if (case[[1]] == "minkowski") args$p <- case[[2]]
        d <- if (case[[1]] == "minkowski") scaled_minkowski(Xs, Xs, case[[2]]) else pair_distances(Xs, case[[1]])
        diag(d) <- Inf
        found <- do.call(nn_search, c(list(Xs, k = 3, max_distance = Inf), args))
        expect_equal(unname(found$distance), unname(t(apply(d, 1, sort))[, 1:3]), tolerance = 1e-13, info = label)
        edges <- do.call(nn_graph, c(list(Xs, k = 3, output = "edges"), args))
        expect_identical(sort(edges$distance), sort(as.vector(found$distance)), info = label)
        index <- do.call(nn_index, c(list(Xs), args))
        r <- apply(d, 1, function(v) sort(v)[3]) * (1 + 1e-9)
        expect_identical(nn_radius(index, radius = r, count = TRUE), rep(3L, 40), info = label)
    }
    # Beyond each metric's own bound, and an index searched in a metric
    # whose distances its points would overflow.
    expect_refused(nn_search(X * 1e200), paste("beyond 3.9e+153, the largest magnitude whose squared distances over 3",
                                               "dimensions cannot overflow"))
    expect_refused(nn_search(X * 1e308, metric = "manhattan"),
                   "the largest magnitude whose manhattan distances over 3 dimensions cannot overflow")
    expect_refused(nn_index(cbind(X, 1.7e308), metric = "maximum"),
                   "column 4 of `x` holds 1.7e+308 in row 1, beyond 9e+307, the largest magnitude whose maximum")
    expect_refused(nn_search(X * 1e308, metric = "minkowski", p = 3), "minkowski distances (p = 3) over 3 dimensions")
    manhattan <- nn_index(X * 1e200, metric = "manhattan")
    expect_refused(nn_query(manhattan, X, metric = "euclidean"),
                   "the index holds a coordinate of magnitude 9.")
    expect_refused(nn_radius(manhattan, radius = 1, metric = "euclidean"), "the index holds a coordinate of magnitude")
    expect_refused(nn_graph(manhattan, k = 1, metric = "euclidean"), "the index holds a coordinate of magnitude")
    expect_refused(nn_query(nn_index(X), X * 1e200), "column 1 of `query` holds")
    expect_identical(dim(nn_query(nn_index(X), X * 1e200, metric = "maximum")$index), c(40L, 1L))
})
