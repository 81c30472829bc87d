# nn_graph() against the road a user would take by hand: the neighbours
# from nn_search() or nn_radius(), their triplets symmetrized in R and
# handed to Matrix::sparseMatrix() (which keeps explicit zeros).

graph_data <- function(seed) {
    set.seed(seed)
    grid <- as.matrix(expand.grid(0:5, 0:5, 0:1))        # ties at every distance
    spread <- matrix(runif(150 * 3, 0, 6), ncol = 3)
    rbind(grid, spread, grid[c(3, 3, 17), ], spread[1:20, ])  # exact duplicates, one row thrice
}

# Each row's neighbours as a directed edge table (from, to, distance);
# `metric` as nn_search() takes it.
directed_edges <- function(X, k, radius, exclude, tree, metric = list()) {
    n <- nrow(X)
    if (!is.null(k)) {
        r <- do.call(nn_search, c(list(X, k = k, exclude = exclude, tree = tree), metric))
        e <- data.frame(from = rep(seq_len(n), k), to = as.vector(r$index), distance = as.vector(r$distance))
        return(e[!is.na(e$to), ])
    }
    r <- do.call(nn_radius, c(list(nn_index(X, tree = tree, bucket_size = 1), radius = radius), metric))
    e <- data.frame(from = rep(seq_len(n), lengths(r$index)), to = unlist(r$index), distance = unlist(r$distance))
    if (exclude == "zero") e <- e[e$distance > 0, ]
    e
}

by_hand_graph <- function(e, n, symmetrize, weight, jaccard) {
    directed <- e
    key <- function(a, b) (a - 1) * n + b
    forward <- key(e$from, e$to)
    backward <- key(e$to, e$from)
    if (symmetrize == "union") {
        # The reverse of every edge not found from the other side too.
        lone <- !(backward %in% forward)
        e <- rbind(e, data.frame(from = e$to[lone], to = e$from[lone], distance = e$distance[lone]))
    } else if (symmetrize == "mutual") {
        e <- e[backward %in% forward, ]
    }
    if (symmetrize != "none") {
        # A pair found from both sides takes the lower row's distance.
        low <- pmin(e$from, e$to)
        high <- pmax(e$from, e$to)
        found <- key(e$from, e$to)
        own <- match(key(low, high), found)
        e$distance <- ifelse(is.na(own), e$distance, e$distance[own])
    }
    value <- switch(weight, distance = e$distance, connectivity = rep(1, nrow(e)), snn = {
        lists <- split(directed$to, factor(directed$from, levels = seq_len(n)))
        shared <- function(a, b) {
            na <- c(a, lists[[a]])
            nb <- c(b, lists[[b]])
            common <- length(intersect(na, nb))
            if (jaccard) common / length(union(na, nb)) else common
        }
        mapply(shared, e$from, e$to)
    })
    Matrix::sparseMatrix(i = e$from, j = e$to, x = as.double(value), dims = c(n, n))
}

test_that("nn_graph() is the graph built by hand from the searches, for every symmetrization and weight", {
    X <- graph_data(24)
    n <- nrow(X)
    cases <- expand.grid(tree = c("kd", "bd"), by = c("k", "radius"), exclude = c("zero", "self"),
                         stringsAsFactors = FALSE)
    weights <- list(list("distance", FALSE), list("connectivity", FALSE), list("snn", FALSE), list("snn", TRUE))
    for (c in seq_len(nrow(cases))) {
        cs <- cases[c, ]
        k <- if (cs$by == "k") 6 else NULL
        radius <- if (cs$by == "radius") 1 else NULL
        directed <- directed_edges(X, k, radius, cs$exclude, cs$tree)
        for (symmetrize in c("none", "union", "mutual")) for (w in weights) {
            label <- sprintf("%s tree, %s, exclude %s, %s, %s%s", cs$tree, cs$by, cs$exclude, symmetrize, w[[1]],
                             if (w[[2]]) " (Jaccard)" else "")
            G <- nn_graph(X, k = k, radius = radius, tree = cs$tree, exclude = cs$exclude, symmetrize = symmetrize,
                          weight = w[[1]], jaccard = w[[2]])
            expect_true(methods::validObject(G), label = label)
            expect_identical(G, by_hand_graph(directed, n, symmetrize, w[[1]], w[[2]]), label = label)
            E <- nn_graph(X, k = k, radius = radius, tree = cs$tree, exclude = cs$exclude, symmetrize = symmetrize,
                          weight = w[[1]], jaccard = w[[2]], output = "edges")
            # The edges are the matrix's entries row by row, each pair of a
            # symmetric graph once, from its lower row.
            t <- Matrix::summary(G)
            if (symmetrize != "none") t <- t[t$i < t$j, ]
            t <- t[order(t$i, t$j), ]
            expect_identical(list(E$from, E$to, E[[3]]), list(t$i, t$j, t$x), label = label)
        }
    }
    # The data's duplicates are neighbours at distance 0 with exclude = "self", and stay stored entries.
    G <- nn_graph(X, k = 6, exclude = "self")
    expect_gt(sum(G@x == 0), 20)
    expect_lt(length(Matrix::drop0(G)@x), length(G@x))
})

test_that("nn_graph() measures the metric it is given, on every road, as the searches do", {
    X <- graph_data(25)
    n <- nrow(X)
    for (metric in list(list(metric = "manhattan"), list(metric = "maximum"), list(metric = "minkowski", p = 3)))
        for (by in c("k", "radius")) for (exclude in c("zero", "self")) {
            k <- if (by == "k") 5 else NULL
            radius <- if (by == "radius") 1.5 else NULL
            label <- paste(metric$metric, by, "exclude", exclude)
            directed <- directed_edges(X, k, radius, exclude, "kd", metric)
            for (symmetrize in c("none", "union")) {
                G <- do.call(nn_graph, c(list(X, k = k, radius = radius, exclude = exclude, symmetrize = symmetrize),
                                         metric))
                expect_identical(G, by_hand_graph(directed, n, symmetrize, "distance", FALSE),
                                 label = paste(label, symmetrize))
            }
            # An index made with the metric brings it along.
            index <- do.call(nn_index, c(list(X, bucket_size = 1), metric))
            expect_identical(nn_graph(index, k = k, radius = radius, exclude = exclude),
                             by_hand_graph(directed, n, "none", "distance", FALSE), label = paste(label, "index"))
        }
    expect_error(nn_graph(X, k = 3, search = "brute"), class = "veltharix_error", regexp = "searches a tree")
})

test_that("nn_graph() takes an index and the search arguments, and names the matrix's rows after x's", {
    X <- graph_data(7)
    rownames(X) <- sprintf("r%03d", seq_len(nrow(X)))
    idx <- nn_index(X, tree = "bd")
    expect_identical(nn_graph(idx, radius = 1.2, symmetrize = "union", threads = 2),
                     nn_graph(X, radius = 1.2, symmetrize = "union", tree = "bd", bucket_size = 8))
    from_query <- nn_query(idx, X, k = 5, exclude = "zero", max_distance = sqrt(999999.99))
    G <- nn_graph(idx, k = 5, threads = 3, exclude = "zero", max_distance = sqrt(999999.99))
    expect_identical(length(G@x), length(from_query$index))
    expect_identical(dimnames(G), list(rownames(X), rownames(X)))
    expect_identical(unname(as.matrix(G)[cbind(rep(seq_len(nrow(X)), 5), as.vector(from_query$index))]),
                     as.vector(from_query$distance))
    df <- data.frame(label = factor(seq_len(nrow(X)) %% 3), as.data.frame(X))
    expect_identical(nn_graph(df, k = 4, columns = -1, eps = 0.5, search = "priority", output = "edges"),
                     nn_graph(unname(X), k = 4, eps = 0.5, search = "priority", output = "edges"))
    capped <- nn_graph(X, k = 4, max_distance = 0.6, output = "edges")
    expect_true(all(capped$distance < 0.6))
    # get_NN's bound keeps far rows' neighbours out, and says how many, as
    # nn_search() does; rows at distance 0 left out are not counted.
    far <- rbind(X, c(5000, 0, 0), c(5000, 0, 0), c(9000, 0, 0))
    expect_warning(by_hand <- nn_search_get_nn(far, k = 3), class = "veltharix_warning")
    expect_warning(G <- nn_graph(far, k = 3, output = "edges", exclude = "zero", max_distance = sqrt(999999.99)),
                   sprintf("^%d of the %d neighbours .* missing", 9L, 3L * nrow(far)), class = "veltharix_warning")
    expect_identical(sum(is.na(by_hand$index)), 9L)
    expect_identical(nrow(G), sum(!is.na(by_hand$index)))
    # The default has no bound: every row has its k neighbours, silently.
    expect_silent(G <- nn_graph(far, k = 3, output = "edges"))
    expect_identical(nrow(G), 3L * nrow(far))
    # exclude = "self" counts the duplicate as a neighbour, and an index
    # without it.
    expect_warning(by_hand <- nn_search(far, k = 3, exclude = "self", max_distance = sqrt(999999.99)),
                   class = "veltharix_warning")
    expect_warning(nn_graph(far, k = 3, exclude = "self", max_distance = sqrt(999999.99)),
                   sprintf("^%d of the", sum(is.na(by_hand$index))), class = "veltharix_warning")
    expect_warning(nn_graph(nn_index(far), k = 3, exclude = "zero", max_distance = sqrt(999999.99)), "^9 of the",
                   class = "veltharix_warning")
    expect_identical(names(nn_graph(X, k = 2, weight = "snn", output = "edges")), c("from", "to", "weight"))
})

test_that("nn_graph() refuses what it cannot build, naming the argument", {
    X <- graph_data(3)
    idx <- nn_index(X)
    refusals <- list(
        list(quote(nn_graph(X)), "give `k`"),
        list(quote(nn_graph(X, k = 2, radius = 1)), "not both"),
        list(quote(nn_graph(X, k = 0)), "`k` must be a whole number between 1 and nrow"),
        list(quote(nn_graph(X, radius = -1)), "`radius` must be a single number"),
        list(quote(nn_graph(X, k = 2, symmetrize = "both")), "`symmetrize` must be one of"),
        list(quote(nn_graph(X, k = 2, weight = "rank")), "`weight` must be one of"),
        list(quote(nn_graph(X, k = 2, output = "dense")), "`output` must be one of"),
        list(quote(nn_graph(X, k = 2, jaccard = TRUE)), "`jaccard` applies to weight = \"snn\" only"),
        list(quote(nn_graph(X, k = 2, cluster = NULL)), "does not take `cluster`"),
        list(quote(nn_graph(X, k = 2, NULL, 1)), "must be named"),
        list(quote(nn_graph(X, k = 2, exclude = "none")), "`exclude` must be one of"),
        list(quote(nn_graph(X, radius = 1, max_distance = 2)), "`max_distance` applies to k-nearest graphs"),
        list(quote(nn_graph(idx, k = 2, bucket_size = 4)), "`bucket_size` is the index's own"),
        list(quote(nn_graph(list(1), k = 1)), "`x` must be a numeric matrix or a data frame"))
    for (r in refusals) expect_error(eval(r[[1]]), r[[2]], fixed = TRUE, class = "veltharix_error",
                                     label = deparse(r[[1]]))
    # A graph with more entries than R's integers index is refused after the
    # count, before its matrix is allocated (here with a smaller limit).
    options <- list(k = 3L, eps = 0, bd_tree = FALSE, split = 5L, shrink = 1L, bucket_size = 1L, search = "standard",
                    threads = 1L, progress = -1, symmetrize = 1L, weight = 0L, output = 0L, max_entries = 10L,
                    report_zero = FALSE, drop_self = FALSE, max_distance = Inf, metric = "euclidean", p = 2)
    coords <- list(unname(X[, 1]), unname(X[, 2]), unname(X[, 3]))
    expect_error(.Call("VX_graph_knn", coords, 1:3, options, PACKAGE = "Veltharix"),
                 "entries, more than the 10 a dgCMatrix holds", class = "veltharix_error")
    # The edges of a symmetric graph are taken from its matrix, refused as such.
    options$output <- 1L
    expect_error(.Call("VX_graph_knn", coords, 1:3, options, PACKAGE = "Veltharix"),
                 "entries, more than the 10 a dgCMatrix holds", class = "veltharix_error")
    options$symmetrize <- 0L
    expect_error(.Call("VX_graph_knn", coords, 1:3, options, PACKAGE = "Veltharix"),
                 sprintf("has %d edges, more than the 10 rows a data frame made here holds", 3L * nrow(X)),
                 class = "veltharix_error")
})

test_that("the package loads without Matrix, which the first sparse graph loads", {
    skip_on_cran()
    out <- tempfile()
    script <- child_script(c(
        "say('after library ', isNamespaceLoaded('Matrix'))",
        "r <- nn_search(matrix(c(0, 1, 3, 7), 4, 1), k = 1)",
        "say('after search ', isNamespaceLoaded('Matrix'))",
        "G <- nn_graph(matrix(c(0, 1, 3, 7), 4, 1), k = 1)",
        "say('graph ', class(G), ' ', isNamespaceLoaded('Matrix'), ' ', paste(G@i, collapse = ' '))"))
    lines <- run_child(script, out)
    expect_identical(lines, c("after library FALSE", "after search FALSE", "graph dgCMatrix TRUE 1 0 2 3"))
})

test_that("the edges of a symmetric graph make the undirected graph igraph expects", {
    skip_if_not_installed("igraph")
    X <- graph_data(11)
    E <- nn_graph(X, k = 5, symmetrize = "union", output = "edges")
    g <- igraph::graph_from_data_frame(E, directed = FALSE, vertices = data.frame(name = seq_len(nrow(X))))
    expect_true(igraph::is_simple(g))
    A <- igraph::as_adjacency_matrix(g, attr = "distance", sparse = TRUE)
    expect_equal(as.matrix(A), as.matrix(nn_graph(X, k = 5, symmetrize = "union")), ignore_attr = TRUE)
})

test_that("nn_graph() shows its passes in one progress bar and gives the same graph", {
    old <- options(Veltharix.progress_delay = 0)
    on.exit(options(old))
    set.seed(5)
    x <- matrix(runif(20000 * 3), ncol = 3)
    index <- nn_index(x)
    roads <- list(
        all_knn = function(progress) nn_graph(x, k = 4, symmetrize = "union", threads = 2, progress = progress,
                                              exclude = "zero", max_distance = sqrt(999999.99)),
        index_radius = function(progress) nn_graph(index, radius = 0.03, symmetrize = "mutual", output = "edges",
                                                   progress = progress))
    for (road in names(roads)) {
        expect_identical(capture.output(quiet <- roads[[road]](FALSE), type = "message"), character(0), info = road)
        shown <- capture.output(loud <- roads[[road]](TRUE), type = "message")
        expect_identical(loud, quiet, info = road)
        expect_length(shown, 1)
        frames <- progress_frames(shown)
        # Frames are drawn at the interrupt checks: a short pass may show
        # none, but those shown come in the passes' order.
        passes <- c("building tree", "searching", "sorting", "counting", "filling", "ordering", "listing edges")
        shown_passes <- match(trimws(substr(frames, 1, 13)), passes)  # the label's field
        expect_false(anyNA(shown_passes) || is.unsorted(shown_passes), info = paste(road, frames, collapse = " | "))
        expect_match(frames[length(frames)], "\\[={30}\\] 100%  [0-9]+ s$", info = road)
    }
})
