# nn_index(), nn_query() and nn_radius() against brute force, on generated
# data that holds duplicates, grids, clusters and far points.

index_data <- function(seed) {
    set.seed(seed)
    cluster <- matrix(rnorm(120 * 3, sd = 0.01), ncol = 3) + 5
    grid <- as.matrix(expand.grid(0:4, 0:4, 0:1)) * 0.5
    far <- cbind(2000 * (1:10), 3000, 0)  # beyond the default bound of every other row
    spread <- matrix(runif(200 * 3, 0, 10), ncol = 3)
    X <- rbind(cluster, grid, far, spread, spread[1:30, ], grid[1:10, ])  # exact duplicates
    dimnames(X) <- list(NULL, c("a", "b", "c"))
    X
}

# Squared distances from every row of Q to every row of X.
exact_squared <- function(Q, X) {
    vapply(seq_len(nrow(X)), function(j) colSums((t(Q) - X[j, ])^2), double(nrow(Q)))
}

# The problems of an nn_query() result against brute force: each row's
# distances are the k smallest eligible ones (ties in any order), and the
# reported rows lie at them.
query_problems <- function(result, Q, X, k, exclude_zero, cap) {
    D <- exact_squared(Q, X)
    if (nrow(Q) == 1L) D <- matrix(D, 1L)
    problems <- character(0)
    for (i in seq_len(nrow(Q))) {
        d2 <- D[i, ]
        ok <- d2 < cap^2 & (!exclude_zero | d2 > 0)
        want <- sort(d2[ok])[seq_len(min(k, sum(ok)))]
        m <- length(want)
        idx <- result$index[i, ]
        if (!identical(is.na(idx), seq_len(k) > m) || !identical(is.na(result$distance[i, ]), is.na(idx))) {
            problems <- c(problems, sprintf("query %d: %d filled, expected %d", i, sum(!is.na(idx)), m))
            next
        }
        if (m == 0L) next
        got <- idx[seq_len(m)]
        if (!isTRUE(all.equal(result$distance[i, seq_len(m)], sqrt(want), tolerance = 1e-12)) ||
            anyDuplicated(got) || !isTRUE(all.equal(sqrt(d2[got]), sqrt(want), tolerance = 1e-12)))
            problems <- c(problems, sprintf("query %d: rows %s", i, toString(got)))
    }
    problems
}

trees <- list(kd = list(), kd_bucket_1 = list(bucket_size = 1),
              kd_fair_bucket = list(split = "fair", bucket_size = 4),
              bd = list(tree = "bd"), bd_centroid = list(tree = "bd", shrink = "centroid", bucket_size = 3))

test_that("nn_query finds the k nearest indexed rows of other points, with and without zeros, any cap", {
    X <- index_data(11)
    set.seed(12)
    Q <- rbind(X[sample(nrow(X), 40), ], matrix(runif(60 * 3, -1, 11), ncol = 3),
               cbind(runif(5, 2400, 2600), 3000, 0))
    for (tree in names(trees)) {
        index <- do.call(nn_index, c(list(X), trees[[tree]]))
        for (search in c("standard", "priority")) for (exclude_zero in c(FALSE, TRUE)) for (cap in c(Inf, 1.5)) {
            k <- 7
            result <- nn_query(index, Q, k = k, search = search, exclude = if (exclude_zero) "zero" else "none",
                               max_distance = cap, threads = 2)
            problems <- query_problems(result, Q, X, k, exclude_zero, cap)
            expect(length(problems) == 0L, sprintf("%s, %s, exclude_zero %s, cap %s (seed 11): %s", tree, search,
                                                   exclude_zero, cap, paste(head(problems, 3), collapse = "; ")))
        }
    }
    # By default exact matches come first, at distance 0.
    index <- nn_index(X)
    hit <- nn_query(index, X[c(5, 300), ], k = 2)
    expect_identical(hit$distance[, 1], c(0, 0))
})

test_that("nn_query on any thread count, and nn_search's new arguments, equal one thread and brute force", {
    X <- index_data(21)
    index <- nn_index(X, tree = "bd")
    one <- nn_query(index, X, k = 5)
    for (threads in list(2, 5, 0)) expect_identical(nn_query(index, X, k = 5, threads = threads), one)

    # exclude = "self": duplicates are neighbours at distance 0, only the row itself is left out.
    self <- nn_search(X, k = 6, exclude = "self", max_distance = Inf)
    D <- exact_squared(X, X)
    wrong <- Filter(function(i) {
        !isTRUE(all.equal(self$distance[i, ], sqrt(sort(D[i, -i])[1:6]), tolerance = 1e-12)) ||
            i %in% self$index[i, ] || !isTRUE(all.equal(sqrt(D[i, self$index[i, ]]), self$distance[i, ]))
    }, seq_len(nrow(X)))
    expect(length(wrong) == 0L, sprintf("exclude = \"self\" (seed 21) wrong in rows %s", toString(head(wrong))))
    expect_identical(nn_search(X, k = 6, exclude = "self", max_distance = Inf, threads = 3), self)
    # "zero" with an infinite cap reaches the far rows; get_NN's bound does not, and says so.
    zero <- nn_search(X, k = 6, exclude = "zero", max_distance = Inf)
    far_rows <- 171:180
    expect_false(anyNA(zero$index[far_rows, ]))
    expect_warning(capped <- nn_search_get_nn(X, k = 6), "of the .* result slots are NA", class = "veltharix_warning")
    expect_true(all(is.na(capped$index[far_rows, ])))
    # k beyond the distinct other rows leaves NA without the warning.
    expect_silent(nn_search_get_nn(rbind(c(0, 0), c(0, 0), c(1, 1)), k = 3))
    # exclude = "self" keeps every slot of k = nrow but the last.
    full <- nn_search(X[1:50, ], k = 50, exclude = "self")
    expect_true(all(is.na(full$index[, 50])) && !anyNA(full$index[, 1:49]))
})

test_that("nn_radius finds the rows within the radius, nearest first, with counts, caps and eps", {
    X <- index_data(31)
    set.seed(32)
    Q <- rbind(X[sample(nrow(X), 30), ], matrix(runif(40 * 3, -1, 11), ncol = 3))
    DQ <- exact_squared(Q, X)
    DX <- exact_squared(X, X)
    radius <- 0.75
    for (tree in names(trees)) {
        index <- do.call(nn_index, c(list(X), trees[[tree]]))
        for (search in c("standard", "priority")) {
            label <- paste(tree, search, "seed 31")
            by_query <- nn_radius(index, Q, radius = radius, search = search, threads = 2)
            own <- nn_radius(index, radius = radius, search = search)
            for (case in list(list(out = by_query, D = DQ, self = FALSE), list(out = own, D = DX, self = TRUE))) {
                wrong <- Filter(function(i) {
                    d2 <- case$D[i, ]
                    want <- which(d2 <= radius^2)
                    if (case$self) want <- setdiff(want, i)
                    got <- case$out$index[[i]]
                    !(setequal(got, want) && length(got) == length(want) && !is.unsorted(case$out$distance[[i]]) &&
                          isTRUE(all.equal(case$out$distance[[i]], sqrt(d2[got]), tolerance = 1e-12)))
                }, seq_len(nrow(case$D)))
                expect(length(wrong) == 0L, sprintf("%s, %s: wrong in rows %s", label,
                                                    if (case$self) "own rows" else "queries", toString(head(wrong))))
            }
            expect_identical(nn_radius(index, Q, radius = radius, count = TRUE, search = search),
                             lengths(by_query$index), label = label)
            expect_identical(nn_radius(index, radius = radius, count = TRUE, search = search), lengths(own$index),
                             label = label)
            # max keeps the nearest ones; their count is capped the same way.
            capped <- nn_radius(index, radius = radius, max = 3, search = search)
            expect_identical(capped$distance, lapply(own$distance, head, 3), label = paste(label, "max"))
            expect_false(any(mapply(`%in%`, seq_len(nrow(X)), capped$index)), label = paste(label, "max"))
            expect_identical(nn_radius(index, radius = radius, max = 3, count = TRUE, search = search),
                             pmin(lengths(own$index), 3L), label = label)
            # eps: nothing beyond the radius, everything within radius / (1 + eps).
            eps <- 0.5
            approx <- nn_radius(index, Q, radius = radius, eps = eps, search = search)
            wrong <- Filter(function(i) {
                d2 <- DQ[i, ]
                got <- approx$index[[i]]
                !(all(d2[got] <= radius^2) && all(which(d2 <= (radius / (1 + eps))^2) %in% got))
            }, seq_len(nrow(Q)))
            expect(length(wrong) == 0L, sprintf("%s, eps %g: wrong in queries %s", label, eps, toString(wrong)))
        }
    }
    index <- nn_index(X)
    expect_identical(nn_radius(index, Q, radius = radius, threads = 4), nn_radius(index, Q, radius = radius))
    # The radius is inclusive: grid points 0.5 apart are within 0.5 of each other.
    grid <- as.matrix(expand.grid(0:3, 0:3)) * 0.5
    expect_identical(nn_radius(nn_index(grid), radius = 0.5, count = TRUE)[c(1, 6)], c(2L, 4L))
})

test_that("query columns are matched by name, or by position when the index or the query has no names", {
    index <- nn_index(iris, columns = c("Petal.Width", "Sepal.Length"))
    expect_identical(index$columns, c("Sepal.Length", "Petal.Width"))
    shuffled <- iris[c(5, 4, 3, 2, 1)]
    expect_identical(nn_query(index, shuffled, k = 3), nn_query(index, iris, k = 3))
    expect_identical(nn_query(index, as.matrix(iris[c(4, 1)]), k = 3), nn_query(index, iris[c(1, 4)], k = 3))
    # A matrix without names, as matrix-based searches take it: by position.
    named <- nn_index(iris, columns = 1:4)
    expect_identical(nn_query(named, unname(as.matrix(iris[1:4])), k = 3), nn_query(named, iris, k = 3))
    plain <- nn_index(unname(as.matrix(iris[1:4])))
    expect_identical(nn_query(plain, unname(as.matrix(iris[1:4])), k = 2)$index,
                     nn_query(nn_index(iris[1:4]), iris[1:4], k = 2)$index)
    # Row names of the query carry over.
    q <- nn_query(nn_index(mtcars), mtcars[1:3, ], k = 2)
    expect_identical(rownames(q$index), rownames(mtcars)[1:3])
    expect_identical(names(nn_radius(nn_index(mtcars), radius = 50)$index), rownames(mtcars))
    # Negative columns drop those columns.
    expect_identical(nn_index(iris, columns = -5)$columns, names(iris)[1:4])
    expect_identical(nn_search(iris, columns = -5, k = 3), nn_search(iris, columns = 1:4, k = 3))
})

test_that("an index saved and loaded, here or in a fresh R process, answers identically", {
    X <- index_data(41)
    set.seed(42)
    Q <- matrix(runif(100 * 3, 0, 10), ncol = 3, dimnames = list(NULL, c("a", "b", "c")))
    for (tree in names(trees)) {
        index <- do.call(nn_index, c(list(X), trees[[tree]]))
        copy <- unserialize(serialize(index, NULL))
        expect_identical(nn_query(copy, Q, k = 4), nn_query(index, Q, k = 4), label = tree)
        expect_identical(summary(copy), summary(index), label = tree)
    }
    index <- nn_index(X, tree = "bd", split = "fair", bucket_size = 2)
    want <- list(nn_query(index, Q, k = 5, search = "priority"), nn_radius(index, radius = 1), summary(index))
    dir <- tempfile("vx_index")
    dir.create(dir)
    on.exit(unlink(dir, recursive = TRUE))
    saveRDS(list(index = index, Q = Q), file.path(dir, "index.rds"))
    script <- file.path(dir, "load.R")
    writeLines(c("library(Veltharix)",
                 sprintf("saved <- readRDS(%s)", deparse(file.path(dir, "index.rds"))),
                 "got <- list(nn_query(saved$index, saved$Q, k = 5, search = 'priority'),",
                 "            nn_radius(saved$index, radius = 1), summary(saved$index))",
                 sprintf("saveRDS(got, %s)", deparse(file.path(dir, "got.rds")))), script)
    lib <- paste(.libPaths(), collapse = .Platform$path.sep)
    status <- system2(file.path(R.home("bin"), "Rscript"), shQuote(script), env = paste0("R_LIBS=", lib),
                      stdout = FALSE, stderr = FALSE)
    expect_identical(status, 0L)
    expect_identical(readRDS(file.path(dir, "got.rds")), want)
})

test_that("print and summary describe the index", {
    index <- nn_index(iris, columns = 1:4, tree = "bd", bucket_size = 5)
    text <- capture.output(print(index))
    expect_match(text[1], "150 rows in 4 dimensions", fixed = TRUE)
    expect_true(any(grepl("Sepal.Length, Sepal.Width, Petal.Length, Petal.Width", text, fixed = TRUE)))
    expect_true(any(grepl("bd-tree, split rule sl_midpt, shrink rule simple, bucket size 5", text, fixed = TRUE)))
    s <- summary(index)
    expect_identical(c(s$dim, s$points, s$bucket_size), c(4L, 150L, 5L))
    expect_true(s$leaves + s$trivial_leaves == s$splits + s$shrinks + 1L && s$depth >= 1L)
    expect_identical(capture.output(print(s))[1], "Tree statistics of an nn_index")
})

test_that("train/test classification works", {
    set.seed(51)
    train <- sample(nrow(iris), 100)
    index <- nn_index(iris[train, ], columns = -5)
    nn <- nn_query(index, iris[-train, ], k = 5)
    votes <- matrix(as.character(iris$Species[train][nn$index]), ncol = 5)
    predicted <- apply(votes, 1, function(v) names(which.max(table(v))))
    expect_gt(mean(predicted == iris$Species[-train]), 0.9)
})

test_that("indexes saved before their pointers were tagged still load and answer as built now", {
    # Saved by an earlier build: a bd-tree over iris[1:40, 1:4] with
    # buckets of 3, and the same index written as a dump and read back.
    fresh <- nn_index(iris[1:40, 1:4], tree = "bd", bucket_size = 3)
    query <- iris[41:50, 1:4]
    for (file in c("index-untagged.rds", "dump-index-untagged.rds")) {
        saved <- readRDS(test_path("fixtures", file))
        expect_identical(nn_query(saved, query, k = 3), nn_query(fresh, query, k = 3), info = file)
        expect_identical(nn_radius(saved, query, radius = 0.4), nn_radius(fresh, query, radius = 0.4), info = file)
    }
})

test_that("nn_query's `exclude` is one name for the idea; `exclude_zero` still works, with a warning", {
    X <- rbind(c(0, 0), c(0, 0), c(1, 0), c(3, 0))
    index <- nn_index(X)
    Q <- rbind(c(0, 0), c(2.9, 0))
    none <- nn_query(index, Q, k = 2)
    expect_identical(none$distance[1, ], c(0, 0))
    expect_identical(nn_query(index, Q, k = 2, exclude = "none"), none)
    zero <- nn_query(index, Q, k = 2, exclude = "zero")
    expect_identical(zero$index[1, ], c(3L, 4L))
    expect_identical(nn_query(index, Q, k = 2, exclude = "z"), zero)
    for (flag in c(TRUE, FALSE)) {
        expect_warning(old <- nn_query(index, Q, k = 2, exclude_zero = flag),
                       sprintf("`exclude_zero` is deprecated: give `exclude = \"%s\"`", if (flag) "zero" else "none"),
                       class = "deprecatedWarning")
        expect_identical(old, if (flag) zero else none)
    }
    expect_error(nn_query(index, Q, exclude = "self"), "query points are not indexed rows",
                 fixed = TRUE, class = "veltharix_error")
    expect_error(nn_query(index, Q, exclude = "zero", exclude_zero = TRUE), "give `exclude` or `exclude_zero`",
                 class = "veltharix_error")
    expect_error(suppressWarnings(nn_query(index, Q, exclude_zero = NA)), "`exclude_zero` must be TRUE or FALSE",
                 class = "veltharix_error")
})

test_that("a query may be one point given as a vector, or no point at all", {
    X <- index_data(41)
    colnames(X) <- c("a", "b", "c")
    index <- nn_index(X)
    point <- c(a = 2, b = 5, c = 1)
    as_row <- matrix(point, 1, dimnames = list(NULL, names(point)))
    expect_identical(nn_query(index, point, k = 3), nn_query(index, as_row, k = 3))
    # Named coordinates are matched by name, unnamed ones by position.
    expect_identical(nn_query(index, rev(point), k = 3), nn_query(index, as_row, k = 3))
    expect_identical(nn_query(index, unname(point), k = 3), nn_query(index, as_row, k = 3))
    expect_identical(nn_radius(index, point, radius = 1.5), nn_radius(index, as_row, radius = 1.5))
    expect_identical(nn_radius(index, 2:4, radius = 1.5, count = TRUE),
                     nn_radius(index, matrix(2:4, 1), radius = 1.5, count = TRUE))
    expect_error(nn_query(index, c(1, 2)), "`query` as a vector is one point, and must have the index's 3 coordinates, not 2",
                 class = "veltharix_error")
    expect_error(nn_query(index, c(a = 1, b = 2, d = 3)), "`query` has no column \"c\"", class = "veltharix_error")
    expect_error(nn_query(index, "a"), "`query` must be a numeric matrix or a data frame", class = "veltharix_error")

    # No rows: results of no rows, of the shapes the rows would have had.
    for (empty in list(X[0, ], as.data.frame(X)[0, ], X[0, c(3, 1, 2)])) {
        expect_identical(nn_query(index, empty, k = 4),
                         list(index = matrix(NA_integer_, 0, 4), distance = matrix(NA_real_, 0, 4)))
        expect_identical(nn_radius(index, empty, radius = 1), list(index = list(), distance = list()))
        expect_identical(nn_radius(index, empty, radius = 1, count = TRUE), integer(0))
    }
    # The arguments are still checked.
    expect_error(nn_query(index, X[0, ], k = 0), "`k` must be a whole number", class = "veltharix_error")
    expect_error(nn_radius(index, X[0, ], radius = -1), "`radius` must be", class = "veltharix_error")
})

test_that("nn_radius's `exclude` leaves out the row itself or every row at distance 0, on every road", {
    X <- rbind(index_data(51)[1:150, ], index_data(51)[1:20, ])   # 20 rows twice
    Q <- rbind(X[1:10, ], X[1:10, ] + 0.05)
    index <- nn_index(X)
    D <- exact_squared(X, X)
    DQ <- exact_squared(Q, X)
    within <- function(d, zero, self) {
        lapply(seq_len(nrow(d)), function(i) {
            keep <- d[i, ] <= 0.6^2 & (!zero | d[i, ] > 0)
            if (self) keep[i] <- FALSE
            sort(which(keep))
        })
    }
    rows_of <- function(r) lapply(r$index, sort)
    for (search in c("standard", "brute")) {
        expect_identical(rows_of(nn_radius(index, radius = 0.6, search = search)), within(D, FALSE, TRUE))
        expect_identical(rows_of(nn_radius(index, radius = 0.6, exclude = "self", search = search)),
                         within(D, FALSE, TRUE))
        zero <- nn_radius(index, radius = 0.6, exclude = "zero", search = search)
        expect_identical(rows_of(zero), within(D, TRUE, FALSE))
        expect_identical(nn_radius(index, radius = 0.6, exclude = "zero", count = TRUE, search = search),
                         lengths(zero$index))
        expect_identical(lengths(nn_radius(index, radius = 0.6, exclude = "zero", max = 2, search = search)$index),
                         pmin(lengths(zero$index), 2L))
        expect_identical(rows_of(nn_radius(index, Q, radius = 0.6, search = search)), within(DQ, FALSE, FALSE))
        expect_identical(rows_of(nn_radius(index, Q, radius = 0.6, exclude = "zero", search = search)),
                         within(DQ, TRUE, FALSE))
    }
    expect_error(nn_radius(index, radius = 1, exclude = "none"), "`exclude = \"none\"` applies to a `query`",
                 class = "veltharix_error")
    expect_error(nn_radius(index, Q, radius = 1, exclude = "self"), "query points are not indexed rows",
                 class = "veltharix_error")
    expect_error(nn_radius(index, radius = 1, exclude = "all"), "`exclude` must be one of \"self\", \"zero\"",
                 class = "veltharix_error")
})
