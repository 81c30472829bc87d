# A radius is decided on the distances as the searches report them: a
# distance that nn_query() returned, given as a closed radius, finds its
# row, on every road, and one radius for all rows answers as that radius
# repeated. Squaring a Euclidean radius is not enough: the squared root of a
# squared distance can fall one rounding short of it.

test_that("a reported distance given as a closed radius finds its row (the squaring that lost it)", {
    X <- rbind(c(1, 2^-26), c(5, 5), c(7, 7))
    index <- nn_index(X)
    q <- cbind(0, 0)
    nearest <- nn_query(index, q, k = 1)
    expect_identical(nearest$distance[1, 1], 1)
    expect_identical(nn_radius(index, q, radius = 1)$index[[1]], 1L)
    expect_identical(nn_radius(index, q, radius = 1, count = TRUE), 1L)
    expect_identical(nn_radius(index, rbind(q, q), radius = 1), nn_radius(index, rbind(q, q), radius = c(1, 1)))
    expect_identical(nn_radius(index, q, radius = 1, boundary = "open", count = TRUE), 0L)
    # The same pair as the graph of the rows within 1 of each other.
    Y <- rbind(c(0, 0), X)
    graph <- nn_graph(Y, radius = 1, output = "edges")
    expect_identical(sort(c(graph$from, graph$to)), c(1L, 1L, 2L, 2L))
})

test_that("every query's own reported distances, as one radius or one each, find exactly the rows at them", {
    set.seed(37)
    # Coordinates with long mantissas, so that powered distances rarely
    # survive a root and a power unchanged.
    X <- matrix(runif(240) * 3 - 1, 80)
    Q <- matrix(runif(30) * 3 - 1, 10)
    for (metric in c("euclidean", "manhattan", "maximum", "minkowski")) {
        p <- if (metric == "minkowski") 3 else 2
        index <- if (metric == "minkowski") nn_index(X, metric = metric, p = p) else nn_index(X, metric = metric)
        # Every query's distance to every row, as the exact scan reports it.
        all <- nn_query(index, Q, k = nrow(X), search = "brute")
        reported <- matrix(NA_real_, nrow(Q), nrow(X))
        for (i in seq_len(nrow(Q))) reported[i, all$index[i, ]] <- all$distance[i, ]
        for (search in c("standard", "priority", "brute")) for (boundary in c("closed", "open")) {
            inside <- function(r) if (boundary == "open") reported < r else reported <= r
            label <- paste(metric, search, boundary)
            # Each query's 1st, 4th and 20th distances: one per row, and
            # each of them alone for every row.
            for (kth in c(1L, 4L, 20L)) {
                radii <- all$distance[, kth]
                each <- nn_radius(index, Q, radii, boundary = boundary, search = search)
                for (i in seq_len(nrow(Q)))
                    expect_setequal(each$index[[i]], which(inside(radii[i])[i, ]))
                for (r in radii[1:3]) {
                    one <- nn_radius(index, Q, r, boundary = boundary, search = search)
                    expect_identical(one, nn_radius(index, Q, rep(r, nrow(Q)), boundary = boundary, search = search),
                                     info = paste(label, kth))
                    expect_identical(lengths(one$index), as.integer(rowSums(inside(r))), info = paste(label, kth))
                    expect_identical(nn_radius(index, Q, r, boundary = boundary, search = search, count = TRUE),
                                     lengths(one$index), info = paste(label, kth))
                }
            }
        }
        # The rows' own searches and their radius graph, within each row's
        # 5th reported distance (itself included).
        own <- nn_query(index, X, k = 5)
        r <- own$distance[7, 5]
        within <- nn_radius(index, radius = r)
        graph <- nn_graph(index, radius = r, output = "edges")
        expect_true(own$index[7, 5] %in% within$index[[7]], info = metric)
        expect_identical(sum(lengths(within$index)), length(graph$from), info = metric)
    }
})
