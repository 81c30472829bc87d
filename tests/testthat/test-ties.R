# The tie rules: with ties = "row" equal distances come by row number and
# the lowest-numbered rows tied at the k-th distance fill the last slots,
# whatever found them; ties = "all" keeps every row tied at the k-th
# distance.

# Row distances from q to every row of X, joined coordinate by coordinate
# in double as the searches join them (on integer grids every join is exact
# anyway); Minkowski's as the searches measure a point: each difference's
# power relative to the largest difference, one root.
tie_distances <- function(X, q, metric, p = 3) {
    gaps <- abs(X - rep(q, each = nrow(X)))
    if (metric == "minkowski") {
        largest <- apply(gaps, 1, max)
        acc <- numeric(nrow(X))
        for (j in seq_len(ncol(X))) acc <- acc + ifelse(gaps[, j] == largest, 1, (gaps[, j] / largest)^p)
        return(ifelse(largest > 0 & acc != 1, largest * acc^(1 / p), largest))
    }
    acc <- numeric(nrow(X))
    for (j in seq_len(ncol(X))) {
        gap <- gaps[, j]
        acc <- switch(metric, euclidean = acc + gap * gap, manhattan = acc + gap, maximum = pmax(acc, gap))
    }
    if (metric == "euclidean") sqrt(acc) else acc
}

# The brute-force answer ordered by (distance, row): query i is row
# `self[i]` of X (left out) or none (NA); `zero` leaves out every row at
# distance 0; `cap` the largest distance. With all, every row tied at the
# k-th distance too, as lists.
tie_reference <- function(X, Q, k, metric = "euclidean", zero = FALSE, self = rep(NA, nrow(Q)), cap = Inf,
                          all = FALSE) {
    answers <- lapply(seq_len(nrow(Q)), function(i) {
        d <- tie_distances(X, Q[i, ], metric)
        keep <- d <= cap & (if (zero) d > 0 else TRUE)
        if (!is.na(self[i])) keep[self[i]] <- FALSE
        rows <- which(keep)
        rows <- rows[order(d[rows], rows)]
        m <- min(k, length(rows))
        if (all && m > 0) m <- max(which(d[rows] <= d[rows[m]]))
        list(index = rows[seq_len(m)], distance = d[rows[seq_len(m)]])
    })
    if (all) return(list(index = lapply(answers, `[[`, "index"), distance = lapply(answers, `[[`, "distance")))
    slot_matrix <- function(part, na)
        matrix(unlist(lapply(answers, function(a) c(a[[part]], rep(na, k - length(a[[part]]))))), nrow(Q), k,
               byrow = TRUE)
    list(index = slot_matrix("index", NA_integer_), distance = slot_matrix("distance", NA_real_))
}

# A tied grid with exact duplicates, rows shuffled, so that tree order and
# row order differ; and uniform points each given twice, whose copies tie
# at distances no sum computes exactly.
tie_grid <- function() {
    set.seed(39)
    g <- as.matrix(expand.grid(1:5, 1:5, 1:4))
    g <- rbind(g, g[sample(nrow(g), 25), ])
    unname(g[sample(nrow(g)), ]) + 0
}
tie_pairs <- function() {
    set.seed(93)
    u <- matrix(runif(150 * 3), ncol = 3)
    u[sample(nrow(u)), ][c(seq_len(150), seq_len(150)), ]
}

# The trees, rules, bucket sizes, searches and threads every answer must
# be the same across.
tie_configurations <- list(
    list(), list(bucket_size = 16), list(split = "kd", bucket_size = 3), list(split = "midpt"),
    list(split = "fair", search = "priority"), list(search = "brute"), list(tree = "bd", shrink = "centroid"),
    list(tree = "bd", split = "sl_fair", bucket_size = 5, search = "priority"), list(search = "standard", threads = 3),
    list(search = "priority", threads = 2, bucket_size = 2)
)
tree_arguments <- c("tree", "split", "shrink", "bucket_size")
metric_arguments <- function(metric) if (metric == "minkowski") list(metric = metric, p = 3) else list(metric = metric)

expect_identical_to <- function(answers, expected, what) {
    for (name in names(answers)) expect_identical(answers[[name]], expected, label = paste(what, name))
}

test_that("nn_search(ties = \"row\" / \"all\") is the brute-force answer in every configuration and metric", {
    # And a point a dozen times over, more copies than a row's slots.
    copies <- rbind(tie_grid()[1:40, ], matrix(2, 12, 3))[sample(52), ]
    sets <- list(grid = tie_grid(), pairs = tie_pairs(), copies = copies)
    for (set in names(sets)) {
        X <- sets[[set]]
        for (metric in c("euclidean", "manhattan", "maximum", "minkowski")) {
            for (exclude in c("zero", "self")) {
                # Every cap takes get_NN's job, whose completion leaves out
                # what the job leaves out and stops at its cap: get_NN's own,
                # none, one at a distance the rows tie at (2) and others.
                for (cap in c(sqrt(999999.99), Inf, if (set == "pairs") 0.3 else c(2, 2.5))) {
                    for (rule in c("row", "all")) {
                        k <- 7
                        expected <- tie_reference(X, X, k, metric, zero = exclude == "zero",
                                                  self = if (exclude == "self") seq_len(nrow(X)) else rep(NA, nrow(X)),
                                                  cap = cap, all = rule == "all")
                        answers <- lapply(tie_configurations, function(case)
                            suppressWarnings(do.call(nn_search, c(list(X, k = k, exclude = exclude, max_distance = cap,
                                                                       ties = rule), metric_arguments(metric), case))))
                        names(answers) <- vapply(tie_configurations, function(case)
                            paste(set, metric, exclude, cap, rule, names(case), unlist(case), collapse = " "), "")
                        expect_identical_to(answers, expected, "nn_search")
                    }
                }
            }
        }
    }
})

test_that("nn_query(ties = \"row\" / \"all\") is the brute-force answer for every index", {
    X <- tie_grid()
    # Half-way points tie with up to eight grid points; grid points with
    # their duplicates.
    Q <- rbind(X[1:20, ] + 0.5, X[21:30, ], c(0, 0, 0), c(3, 3, 2.5))
    for (metric in c("euclidean", "manhattan", "maximum", "minkowski")) {
        for (zero in c(FALSE, TRUE)) {
            for (rule in c("row", "all")) {
                expected <- tie_reference(X, Q, 9, metric, zero = zero, cap = 3, all = rule == "all")
                answers <- lapply(tie_configurations, function(case) {
                    index <- do.call(nn_index, c(list(X), metric_arguments(metric), case[names(case) %in% tree_arguments]))
                    do.call(nn_query, c(list(index, Q, k = 9, exclude = if (zero) "zero" else "none", max_distance = 3, ties = rule),
                                        case[!names(case) %in% tree_arguments]))
                })
                names(answers) <- vapply(tie_configurations, function(case)
                    paste(metric, zero, rule, names(case), unlist(case), collapse = " "), "")
                expect_identical_to(answers, expected, "nn_query")
            }
        }
    }
})

test_that("the default keeps the tree's order, which the tie rules do not", {
    X <- tie_grid()
    expect_identical(nn_search(X, k = 6, ties = "tree"), nn_search(X, k = 6))
    index <- nn_index(X)
    expect_identical(nn_query(index, X + 0.5, k = 6, ties = "tree"), nn_query(index, X + 0.5, k = 6))
    # On this grid two bucket sizes list the tied rows differently.
    expect_false(identical(nn_search(X, k = 6, bucket_size = 1), nn_search(X, k = 6, bucket_size = 16)))
    row <- nn_search(X, k = 6, ties = "row")
    all <- nn_search(X, k = 6, ties = "all")
    # Each "all" list starts with the row rule's k and goes on at its k-th distance.
    expect_identical(lapply(all$index, `[`, 1:6), lapply(seq_len(nrow(X)), function(i) row$index[i, ]))
    longer <- lengths(all$index) > 6
    # Identical rows: none left by the zero rule, the lowest others by the self rule.
    same <- matrix(1, 20, 3)
    expect_identical(nn_search(same, k = 3, ties = "row", exclude = "zero")$index, matrix(NA_integer_, 20, 3))
    expect_identical(nn_search(same, k = 3, ties = "row", exclude = "self")$index,
                     t(vapply(1:20, function(i) setdiff(1:4, i)[1:3], integer(3))))
    expect_identical(lengths(nn_search(same, k = 3, ties = "all", exclude = "self")$index), rep(19L, 20))
    expect_true(any(longer))
    expect_true(all(vapply(which(longer), function(i) all(all$distance[[i]][-(1:6)] == row$distance[i, 6]), NA)))
})

test_that("row names, the capped-slot warning and the graph follow the tie rules", {
    X <- tie_grid()
    rownames(X) <- paste0("p", seq_len(nrow(X)))
    all <- nn_search(X, k = 3, ties = "all")
    expect_identical(names(all$index), rownames(X))
    expect_identical(names(all$distance), rownames(X))
    expect_identical(rownames(nn_search(X, k = 3, ties = "row")$index), rownames(X))

    # Rows beyond get_NN's cap: the warning counts the missing neighbours
    # under every rule alike.
    far <- rbind(X, c(1e4, 1e4, 1e4), c(-1e4, 1e4, 1e4))
    warned <- function(rule) tryCatch({ nn_search(far, k = 3, ties = rule, exclude = "zero",
                                                  max_distance = sqrt(999999.99)); NULL },
                                      veltharix_warning = function(w) conditionMessage(w))
    expect_match(warned("tree"), "^6 of the 381 result slots are NA")
    expect_identical(warned("row"), warned("tree"))
    expect_match(warned("all"), "^6 of the 381 neighbours asked for are missing")

    # A graph's edges are the search's answers, whatever the tree.
    unname_x <- unname(X)
    for (rule in c("row", "all")) {
        for (exclude in c("zero", "self")) {
            found <- nn_search(unname_x, k = 5, ties = rule, exclude = exclude)
            rows <- if (rule == "all") unlist(found$index) else as.vector(t(found$index))
            from <- rep(seq_len(nrow(X)), if (rule == "all") lengths(found$index) else rep(5L, nrow(X)))
            expected <- data.frame(from = from, to = rows)
            expected <- expected[order(expected$from, expected$to), ]
            for (case in list(list(), list(bucket_size = 9, split = "kd"), list(search = "priority"))) {
                edges <- do.call(nn_graph, c(list(unname_x, k = 5, ties = rule, exclude = exclude, output = "edges"),
                                             case))
                edges <- edges[order(edges$from, edges$to), c("from", "to")]
                expect_identical(unname(as.matrix(edges)), unname(as.matrix(expected)),
                                 label = paste("graph", rule, exclude, names(case), unlist(case)))
            }
            expect_identical(nn_graph(nn_index(unname_x, bucket_size = 3), k = 5, ties = rule, exclude = exclude),
                             nn_graph(unname_x, k = 5, ties = rule, exclude = exclude))
        }
    }
})

test_that("the tie rules are refused where they have no single answer or do not apply", {
    X <- tie_grid()
    expect_error(nn_search(X, k = 3, eps = 0.5, ties = "row"),
                 "`ties = \"row\"` needs an exact search, and eps = 0.5 makes it approximate", class = "veltharix_error")
    expect_error(nn_query(nn_index(X), X, k = 3, eps = 1, ties = "all"), "needs an exact search",
                 class = "veltharix_error")
    expect_error(nn_graph(X, k = 3, eps = 1, ties = "row"), "needs an exact search", class = "veltharix_error")
    expect_error(nn_graph(X, radius = 1, ties = "row"), "`ties` applies to k-nearest graphs",
                 class = "veltharix_error")
    expect_error(nn_search(X, k = 3, ties = "first"), "`ties` must be one of \"tree\", \"row\", \"all\"",
                 class = "veltharix_error")
    # eps > 0 stays the tree's to answer.
    expect_identical(dim(nn_search(X, k = 3, eps = 0.5, ties = "tree")$index), c(nrow(X), 3L))
})

test_that("a cluster and a cluster index answer the row rule as one process", {
    skip_on_cran()
    cl <- parallel::makePSOCKcluster(2L)
    on.exit(parallel::stopCluster(cl))
    parallel::clusterCall(cl, function(paths) invisible(.libPaths(paths)), .libPaths())
    X <- tie_grid()
    for (rule in c("row", "all")) {
        for (exclude in c("zero", "self")) {
            expect_identical(nn_search(X, k = 7, ties = rule, exclude = exclude, cluster = cl),
                             nn_search(X, k = 7, ties = rule, exclude = exclude), label = paste("cluster", rule, exclude))
        }
        index <- nn_index(X, bucket_size = 4)
        expect_identical(nn_query(index, X + 0.5, k = 7, ties = rule, cluster = cl),
                         nn_query(index, X + 0.5, k = 7, ties = rule))
    }
    sharded <- nn_index(X, cluster = cl)
    for (rule in c("row", "all")) {
        for (exclude in c("zero", "self")) {
            expect_identical(nn_search(sharded, k = 7, ties = rule, exclude = exclude, max_distance = Inf),
                             nn_search(X, k = 7, ties = rule, exclude = exclude, max_distance = Inf),
                             label = paste("cluster index", rule, exclude))
        }
        expect_identical(nn_query(sharded, X + 0.5, k = 7, ties = rule, max_distance = 1.5),
                         nn_query(nn_index(X), X + 0.5, k = 7, ties = rule, max_distance = 1.5),
                         label = paste("cluster index query", rule))
    }
})
