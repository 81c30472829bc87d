# Indexes whose shards or copies stay on the workers of a local two-worker
# PSOCK cluster: their answers against one process's over the same rows,
# the bytes a repeated call sends, and workers, clusters and sessions that
# are gone.

two_workers <- function() {
    cl <- parallel::makePSOCKcluster(2L)
    parallel::clusterCall(cl, function(paths) invisible(.libPaths(paths)), .libPaths())
    cl
}

# The problems of a k-nearest answer `got` against one process's `want`
# over the reference rows X for the query rows Q: the distances must be
# identical; each row listed must lie at its distance, once, and equal
# distances must come by row number.
# Each column's distance from the origin: the differences of the rows
# listed from the query, one column each.
euclidean <- function(diff) sqrt(colSums(diff^2))

knn_problems <- function(got, want, X, Q, measure = euclidean) {
    if (!identical(got$distance, want$distance)) {
        bad <- which(rowSums(xor(is.na(got$distance), is.na(want$distance)) |
                             (!is.na(got$distance) & got$distance != want$distance)) > 0)
        return(sprintf("distances differ in %d query rows, first %d", length(bad), bad[1L]))
    }
    if (!identical(is.na(got$index), is.na(want$index))) return("NA slots differ")
    for (i in seq_len(nrow(Q))) {
        filled <- which(!is.na(got$index[i, ]))
        rows <- got$index[i, filled]
        d <- got$distance[i, filled]
        if (anyDuplicated(rows)) return(sprintf("query row %d lists a row twice", i))
        at <- measure(t(X[rows, , drop = FALSE]) - Q[i, ])
        if (!isTRUE(all.equal(at, d, tolerance = 1e-12))) return(sprintf("query row %d: rows not at their distances", i))
        if (is.unsorted(order(d, rows))) return(sprintf("query row %d: equal distances not by row", i))
    }
    character(0)
}

expect_same_knn <- function(got, want, X, Q, label, measure = euclidean) {
    problems <- knn_problems(got, want, X, Q, measure)
    expect(length(problems) == 0L, paste0(label, ": ", paste(problems, collapse = "; ")))
}

# Radius lists as k-nearest answers (lists padded with NA), for
# knn_problems(); counts are compared as they are.
expect_same_radius <- function(got, want, X, Q, label, measure = euclidean) {
    if (!is.list(want)) return(expect_identical(got, want, label = label))
    padded <- function(r) {
        width <- max(1L, lengths(r$index))
        as_rows <- function(lists, na) do.call(rbind, lapply(lists, function(v) c(v, rep(na, width - length(v)))))
        list(index = as_rows(r$index, NA_integer_), distance = as_rows(r$distance, NA_real_))
    }
    expect_same_knn(padded(got), padded(want), X, Q, label, measure)
}

test_that("a cluster index answers as one index over the same rows, across shard borders", {
    skip_on_cran()
    cl <- two_workers()
    on.exit(parallel::stopCluster(cl))
    set.seed(11)
    # Coordinates on a grid of tenths: many rows share the cut's coordinate,
    # and repeated rows put exact duplicates on both sides of it.
    X <- round(matrix(runif(1200), ncol = 3), 1)
    X <- rbind(X, X[1:60, ], matrix(runif(30, 0, 2), ncol = 3))
    for (tree in c("kd", "bd")) {
        sharded <- nn_index(X, tree = tree, cluster = cl)
        local <- nn_index(X, tree = tree)
        lower <- sharded$shards$lower
        upper <- sharded$shards$upper
        cut <- which(upper[1L, ] == lower[2L, ] | upper[2L, ] == lower[1L, ])
        expect_true(length(cut) > 0L, label = "the shards' boxes touch at a cut")
        # Queries: indexed rows (at distance 0 in both shards), rows moved
        # exactly onto the cut, and points near it.
        Q <- rbind(X[c(1:40, 401:440), ], X[41:80, ])
        Q[81:120, cut[1L]] <- max(lower[, cut[1L]])
        Q <- rbind(Q, Q[81:120, ] + 0.004)
        label <- function(...) paste0(tree, "-tree, ", paste(...))
        for (k in c(1, 4, 13)) {
            for (search in c("standard", "priority", "brute")) {
                expect_same_knn(nn_query(sharded, Q, k = k, search = search), nn_query(local, Q, k = k, search = search),
                                X, Q, label(search, "k =", k))
            }
            expect_same_knn(nn_query(sharded, Q, k = k, exclude = "zero", max_distance = 0.15),
                            nn_query(local, Q, k = k, exclude = "zero", max_distance = 0.15), X, Q,
                            label("exclude zero, capped, k =", k))
            for (exclude in c("zero", "self")) {
                got <- suppressWarnings(nn_search(sharded, k = k, exclude = exclude))
                want <- suppressWarnings(nn_search(X, k = k, exclude = exclude, tree = tree))
                expect_same_knn(got, want, X, X, label("nn_search, exclude =", exclude, "k =", k))
            }
        }
        # An approximate search on two threads per worker: each distance
        # within 1 + eps of the exact one.
        approx <- nn_query(sharded, Q, k = 4, eps = 0.5, threads = 2)$distance
        expect_true(all(approx <= nn_query(local, Q, k = 4)$distance * 1.5 * (1 + 1e-12)), label = label("eps = 0.5"))
        for (query in list(NULL, Q)) {
            for (r in list(list(radius = 0.1), list(radius = 0.2, max = 3), list(radius = 0.15, count = TRUE),
                           list(radius = 0, count = TRUE), list(radius = 0.2, max = 2, count = TRUE),
                           list(radius = 0.15, exclude = "zero"), list(radius = 0.1, count = TRUE, exclude = "zero"))) {
                expect_same_radius(do.call(nn_radius, c(list(sharded, query), r)),
                                   do.call(nn_radius, c(list(local, query), r)), X, if (is.null(query)) X else Q, label(if (is.null(query)) "nn_radius of the rows" else "nn_radius", toString(unlist(r))))
                expect_same_radius(do.call(nn_radius, c(list(sharded, query, search = "brute"), r)),
                                   do.call(nn_radius, c(list(local, query), r)), X, if (is.null(query)) X else Q,
                                   label("by the scan on the workers,", toString(unlist(r))))
            }
        }
        # A distance one search reported, given as one radius for all
        # queries, finds every row reported at most that far, on the shards
        # and on the workers' copies of a local index.
        all <- nn_query(local, Q, k = nrow(X))
        for (r in all$distance[c(1, 81, 121, 150), 4]) {
            within <- as.integer(rowSums(all$distance <= r))
            expect_identical(nn_radius(sharded, Q, radius = r, count = TRUE), within, label = label("radius", r))
            expect_identical(nn_radius(local, Q, radius = r, count = TRUE, cluster = cl), within,
                             label = label("radius", r, "on the copies"))
        }
    }
    # The far rows leave slots NA under get_NN's bound: the warning counts
    # them as one process does.
    warning_of <- function(expr) tryCatch({ expr; NULL }, veltharix_warning = function(w) conditionMessage(w))
    far <- rbind(X, matrix(runif(6, 2000, 3000), ncol = 3))
    expect_identical(warning_of(nn_search_get_nn(nn_index(far, cluster = cl), k = 3)),
                     warning_of(nn_search_get_nn(far, k = 3)))
    expect_match(warning_of(nn_search_get_nn(far, k = 3)), "result slots are NA")
    expect_null(warning_of(nn_search(nn_index(far, cluster = cl), k = 3)))
})

test_that("a cluster index and a replicated index search in the index's metric, routed by that metric", {
    skip_on_cran()
    cl <- two_workers()
    on.exit(parallel::stopCluster(cl))
    set.seed(12)
    X <- round(matrix(runif(1500), ncol = 3), 1)
    X <- rbind(X, X[1:40, ])
    Q <- rbind(X[1:60, ], X[61:120, ] + 0.004)
    metrics <- list(manhattan = list(list(metric = "manhattan"), function(d) colSums(abs(d))),
                    maximum = list(list(metric = "maximum"), function(d) apply(abs(d), 2, max)),
                    minkowski = list(list(metric = "minkowski", p = 3), function(d) colSums(abs(d)^3)^(1 / 3)),
                    # Plain 300th powers of these gaps underflow: routed by the scaled sums.
                    minkowski = list(list(metric = "minkowski", p = 300), function(d) {
                        largest <- apply(abs(d), 2, max)
                        largest * colSums(sweep(abs(d), 2, pmax(largest, .Machine$double.xmin), "/")^300)^(1 / 300)
                    }))
    for (m in seq_along(metrics)) {
        name <- names(metrics)[m]
        metric <- metrics[[m]][[1L]]
        measure <- metrics[[m]][[2L]]
        sharded <- do.call(nn_index, c(list(X, cluster = cl), metric))
        local <- do.call(nn_index, c(list(X), metric))
        expect_output(print(sharded), paste0("metric:  ", name), fixed = TRUE)
        for (k in c(1, 7)) {
            want <- nn_query(local, Q, k = k)
            expect_same_knn(nn_query(sharded, Q, k = k), want, X, Q, paste(name, "k =", k), measure)
            # The copies are the local index itself: its answer, ties and all.
            expect_identical(nn_query(local, Q, k = k, cluster = cl), want, label = paste(name, "replicated, k =", k))
            expect_same_knn(suppressWarnings(nn_search(sharded, k = k)),
                            suppressWarnings(do.call(nn_search, c(list(X, k = k), metric))), X, X,
                            paste(name, "nn_search, k =", k), measure)
        }
        for (query in list(NULL, Q))
            for (r in list(list(radius = 0.15), list(radius = 0.2, max = 3), list(radius = 0.1, count = TRUE))) {
                want <- do.call(nn_radius, c(list(local, query), r))
                expect_same_radius(do.call(nn_radius, c(list(sharded, query), r)), want, X,
                                   if (is.null(query)) X else Q, paste(name, toString(unlist(r))), measure)
                expect_identical(do.call(nn_radius, c(list(local, query, cluster = cl), r)), want,
                                 label = paste(name, "replicated", toString(unlist(r))))
            }
    }
})

test_that("parts made on the workers are numbered worker by worker, with their column names", {
    skip_on_cran()
    cl <- two_workers()
    on.exit(parallel::stopCluster(cl))
    set.seed(3)
    chunks <- list(data.frame(id = 1:300, a = runif(300), b = runif(300)),
                   data.frame(id = 1:200, b = runif(200), a = runif(200) + 0.5))
    index <- nn_index(parts = function(i) chunks[[i]], columns = c("a", "b"), cluster = cl)
    expect_identical(index$size, 500L)
    expect_identical(index$columns, c("a", "b"))
    all <- rbind(as.matrix(chunks[[1L]][c("a", "b")]), as.matrix(chunks[[2L]][c("a", "b")]))
    local <- nn_index(all)
    Q <- data.frame(b = runif(50), a = runif(50, 0, 1.5))
    expect_same_knn(nn_query(index, Q, k = 6), nn_query(local, Q, k = 6), all, as.matrix(Q[c("a", "b")]), "parts")
    expect_same_knn(nn_search(index, k = 3), nn_search(all, k = 3), all, all, "nn_search of parts")
    expect_same_radius(nn_radius(index, radius = 0.05), nn_radius(local, radius = 0.05), all, all, "nn_radius of parts")

    # Recut by place: the two parts overlap in space; the shards do not,
    # and the rows keep their numbers part after part.
    recut <- nn_index(parts = function(i) chunks[[i]], columns = c("a", "b"), cluster = cl, recut = TRUE)
    expect_identical(recut$shards$size, c(250L, 250L))
    boxes <- recut$shards
    expect_true(any(boxes$upper[1L, ] <= boxes$lower[2L, ] | boxes$upper[2L, ] <= boxes$lower[1L, ]))
    expect_same_knn(nn_query(recut, Q, k = 6), nn_query(local, Q, k = 6), all, as.matrix(Q[c("a", "b")]), "recut")
    expect_same_knn(nn_search(recut, k = 3, exclude = "self"), nn_search(all, k = 3, exclude = "self"), all, all,
                    "nn_search of recut parts")
    for (count in c(FALSE, TRUE))
        expect_same_radius(nn_radius(recut, radius = 0.05, max = 4, count = count),
                           nn_radius(local, radius = 0.05, max = 4, count = count), all, all, "nn_radius of recut parts")
    expect_match(capture.output(print(recut))[4L], "the workers' parts recut by a tree's top cuts", fixed = TRUE)

    expect_error(nn_index(parts = function(i) chunks[[i]][, i, drop = FALSE], cluster = cl),
                 "the parts of workers 1 and 2 have different coordinate columns (\"id\" and \"b\")", fixed = TRUE,
                 class = "veltharix_error")
    expect_error(nn_index(parts = function(i) chunks[[i]][i > 1L, ], cluster = cl),
                 "the part of worker 1: `x` has no rows", fixed = TRUE, class = "veltharix_error")
    # What the refused builds and the indexes let go left on the workers
    # is dropped at their next call.
    rm(index, recut)
    gc()
    last <- nn_index(all)
    invisible(nn_query(last, Q, cluster = cl))
    held <- parallel::clusterCall(cl, function() ls(Veltharix:::vx_worker_store, all.names = TRUE))
    expect_identical(held, rep(list(Veltharix:::vx_index_key(last)), 2L))
})

test_that("a repeated call sends no reference rows, to a cluster index or to the copies of a local one", {
    skip_on_cran()
    cl <- two_workers()
    on.exit(parallel::stopCluster(cl))
    set.seed(8)
    X <- matrix(runif(6000), ncol = 3)
    Q <- matrix(runif(60), ncol = 3)
    rows_bytes <- length(serialize(X, NULL))
    sharded <- nn_index(X, cluster = cl)
    expect_gt(sharded$traffic$sent, rows_bytes)
    sent <- function(traffic, expr) {
        before <- traffic$sent
        force(expr)
        traffic$sent - before
    }
    calls <- vapply(1:3, function(i) sent(sharded$traffic, nn_query(sharded, Q, k = 5)), 0)
    expect_identical(calls[2L], calls[1L])
    expect_identical(calls[3L], calls[1L])
    expect_lt(calls[1L], rows_bytes / 10)

    local <- nn_index(X)
    traffic <- Veltharix:::vx_replica_traffic
    calls <- vapply(1:3, function(i) sent(traffic, nn_query(local, Q, k = 5, cluster = cl)), 0)
    expect_gt(calls[1L], rows_bytes)
    expect_identical(calls[3L], calls[2L])
    expect_lt(calls[2L], rows_bytes / 10)
    expect_identical(nn_query(local, Q, k = 5, cluster = cl), nn_query(local, Q, k = 5))
    radius <- vapply(1:2, function(i) sent(traffic, nn_radius(local, radius = 0.05, cluster = cl)), 0)
    expect_lt(radius[2L], 1000)

    # What an index let go leaves on the workers is dropped at their next call.
    held <- function() unlist(parallel::clusterCall(cl, function() ls(Veltharix:::vx_worker_store)))
    expect_setequal(held(), c(sharded$key, Veltharix:::vx_index_key(local)))
    rm(sharded, local)
    gc()
    invisible(nn_query(nn_index(X[1:10, ]), Q, cluster = cl))
    expect_length(held(), 2L)
})

test_that("a dead worker, a stopped cluster and another session are refused, naming what is gone", {
    skip_on_cran()
    skip_on_os("windows")
    cl <- two_workers()
    # Worker 2 is killed: stopping it then fails, after worker 1 stopped.
    on.exit(try(parallel::stopCluster(cl), silent = TRUE))
    set.seed(2)
    X <- matrix(runif(900), ncol = 3)
    sharded <- nn_index(X, cluster = cl)
    local <- nn_index(X)
    file <- tempfile(fileext = ".rds")
    on.exit(unlink(file), add = TRUE)
    saveRDS(sharded, file)
    # In another process the saved index keeps its boxes and row counts only.
    out <- tempfile()
    script <- child_script(c(
        "index <- readRDS(args[3])",
        "say('rows ', paste(index$shards$size, collapse = ' '))",
        "say(tryCatch(nn_query(index, matrix(0, 1, 3)), veltharix_error = function(e) conditionMessage(e)))"))
    system2(rscript(), c(script, child_library(), out, file))
    lines <- child_lines(out)
    expect_identical(lines[1L], paste("rows", paste(sharded$shards$size, collapse = " ")))
    expect_match(lines[2L], "^`index` is a cluster index made in another R session \\(process [0-9]+ on ")

    # A call whose reply was never read (as after an interrupt) is passed over.
    parallel:::sendCall(cl[[2L]], Veltharix:::vx_worker_call, list(function(p) "stale", serialize(NULL, NULL),
                                                                   "an earlier call", character(0)))
    expect_identical(nn_query(sharded, X[1:20, ] + 0.01, k = 3), nn_query(local, X[1:20, ] + 0.01, k = 3))

    # A worker that does not answer within the option's timeout is
    # reported; its late reply is passed over by the next call.
    parallel:::sendCall(cl[[1L]], Veltharix:::vx_worker_call, list(function(p) Sys.sleep(6), serialize(NULL, NULL),
                                                                   "a slow call", character(0)))
    local({
        old <- options(Veltharix.cluster_timeout = 1)
        on.exit(options(old))
        expect_error(nn_query(sharded, X[1:5, ], k = 2),
                     "worker 1 of the cluster (on localhost) did not answer within 1 s (the option Veltharix.cluster_timeout)",
                     fixed = TRUE, class = "veltharix_error")
    })
    expect_identical(nn_query(sharded, X[1:20, ] + 0.01, k = 3), nn_query(local, X[1:20, ] + 0.01, k = 3))

    pid <- sharded$shards$pid[2L]
    tools::pskill(pid, tools::SIGKILL)
    status <- sprintf("/proc/%d/status", pid)
    if (file.exists("/proc/self/status")) {
        deadline <- Sys.time() + 10
        while (file.exists(status) && !any(grepl("^State:\\s+Z", readLines(status, warn = FALSE))) &&
               Sys.time() < deadline) Sys.sleep(0.05)
    }
    # The loss is seen on the connection, not by waiting: a search that
    # waited for the lost worker would end, two minutes on, with the
    # timeout's message instead.
    local({
        old <- options(Veltharix.cluster_timeout = 120)
        on.exit(options(old))
        expect_error(nn_query(sharded, X[1:5, ], k = 2),
                     "worker 2 of the cluster \\(on [^)]+\\) is gone \\(.*\\), and with it shard 2 of the index \\(150 rows\\)",
                     class = "veltharix_error")
        expect_error(nn_query(local, X[1:5, ], cluster = cl), "worker 2 of the cluster \\(on [^)]+\\) is gone",
                     class = "veltharix_error")
        expect_error(nn_search(sharded, k = 2), "worker 2 of the cluster", class = "veltharix_error")
    })

    stopped <- two_workers()
    parallel::stopCluster(stopped)
    expect_error(nn_radius(local, radius = 0.1, cluster = stopped),
                 "the cluster is stopped: the connection to worker 1 (on localhost) is closed", fixed = TRUE,
                 class = "veltharix_error")
})

test_that("a cluster index prints its shards and refuses what does not apply to it", {
    skip_on_cran()
    cl <- two_workers()
    on.exit(parallel::stopCluster(cl))
    x <- as.matrix(faithful)
    index <- nn_index(x, cluster = cl, tree = "bd")
    printed <- capture.output(print(index))
    expect_identical(printed[1:4], c("<nn_cluster_index> 272 rows in 2 dimensions, 2 shards on 2 workers",
                                   "columns: eruptions, waiting ",
                                   "tree:    bd-tree, split rule sl_midpt, shrink rule simple, bucket size 8",
                                   "shards:  cut by a tree's top cuts"))
    expect_match(printed[5:6], "^  worker [12] \\(.+, process [0-9]+\\): 136 rows, about [0-9.]+ Kb$")
    # Shards smaller than k, and fewer rows than workers.
    tiny <- matrix(c(0, 1, 2, 10, 11, 0, 0, 0, 0, 0), ncol = 2)
    small <- nn_index(tiny, cluster = cl)
    expect_identical(sort(small$shards$size), c(2L, 3L))
    Q <- matrix(c(5, 0.5, 0, 0), ncol = 2)
    expect_same_knn(nn_query(small, Q, k = 4), nn_query(nn_index(tiny), Q, k = 4), tiny, Q, "shards smaller than k")
    expect_same_knn(nn_search(small, k = 4), nn_search(tiny, k = 4), tiny, tiny, "nn_search, shards smaller than k")
    alone <- nn_index(tiny[1L, , drop = FALSE], cluster = cl)
    expect_length(alone$cluster, 1L)
    expect_identical(nn_query(alone, Q)$distance, matrix(c(5, 0.5), ncol = 1))

    refusals <- list(
        list(quote(nn_index(parts = function(i) x)), "`parts` are made by the workers of a cluster: give `cluster` too"),
        list(quote(nn_index(x, parts = function(i) x, cluster = cl)), "give `x` or `parts`, not both"),
        list(quote(nn_index(parts = x, cluster = cl)), "`parts` must be a function that each worker calls"),
        list(quote(nn_query(index, x, cluster = cl)), "a cluster index is searched on the workers it was built on"),
        list(quote(nn_search(index, k = 2, bucket_size = 1)), "`bucket_size` cannot be given for a cluster index"),
        list(quote(nn_search(index, k = 300)), "`k` must be a whole number between 1 and the index's 272 rows"),
        list(quote(nn_query(index, x, search = "fast")), "`search` must be one of"),
        list(quote(nn_write_dump(index, tempfile())), "`index` must be an index made by nn_index()"))
    for (r in refusals) expect_error(eval(r[[1L]]), r[[2L]], fixed = TRUE, class = "veltharix_error", info = shown(r[[1L]]))
})

test_that("nn_graph() of a cluster index is the graph of one index over the same rows", {
    skip_on_cran()
    cl <- two_workers()
    on.exit(parallel::stopCluster(cl))
    set.seed(21)
    # No ties, so that every road lists the same rows.
    X <- matrix(runif(900), ncol = 3)
    sharded <- nn_index(X, cluster = cl)
    local <- nn_index(X)
    same_graph <- function(got, want, label) {
        for (slot in c("i", "p", "x", "Dim", "Dimnames"))
            expect_identical(methods::slot(got, slot), methods::slot(want, slot), label = paste(label, slot))
    }
    for (exclude in c("self", "zero")) for (symmetrize in c("none", "union", "mutual")) {
        label <- paste("exclude", exclude, symmetrize)
        for (weight in c("distance", "snn"))
            same_graph(nn_graph(sharded, k = 5, exclude = exclude, symmetrize = symmetrize, weight = weight),
                       nn_graph(X, k = 5, exclude = exclude, symmetrize = symmetrize, weight = weight),
                       paste(label, weight))
        same_graph(nn_graph(sharded, radius = 0.1, exclude = exclude, symmetrize = symmetrize),
                   nn_graph(local, radius = 0.1, exclude = exclude, symmetrize = symmetrize), paste(label, "radius"))
    }
    expect_identical(as.list(nn_graph(sharded, k = 3, output = "edges", threads = 2)),
                     as.list(nn_graph(X, k = 3, output = "edges")))
    # Duplicates (ties, which a cluster index orders by row): the edges are
    # its own nn_search()'s, zeros kept or left out; its radius graph is one
    # index's.
    twice <- rbind(X, X[1:10, ])
    doubled <- nn_index(twice, cluster = cl)
    for (exclude in c("self", "zero")) {
        nn <- nn_search(doubled, k = 4, exclude = exclude)
        filled <- t(!is.na(nn$index))
        edges <- nn_graph(doubled, k = 4, exclude = exclude, output = "edges")
        from <- rep(seq_len(nrow(twice)), colSums(filled))
        to <- t(nn$index)[filled]
        o <- order(from, to)
        expect_identical(list(edges$from, edges$to, edges$distance), list(from[o], to[o], t(nn$distance)[filled][o]),
                         label = exclude)
        same_graph(nn_graph(doubled, radius = 0.1, exclude = exclude, symmetrize = "union"),
                   nn_graph(nn_index(twice), radius = 0.1, exclude = exclude, symmetrize = "union"),
                   paste("duplicates, radius, exclude", exclude))
    }
    expect_identical(sum(nn_graph(doubled, k = 4)@x == 0), 20L)
    # get_NN's bound warns of the same neighbours it keeps out.
    far <- rbind(X, c(5000, 0, 0), c(9000, 0, 0))
    warning_of <- function(expr) tryCatch({ expr; NULL }, veltharix_warning = function(w) conditionMessage(w))
    expect_identical(warning_of(nn_graph(nn_index(far, cluster = cl), k = 3, exclude = "zero",
                                         max_distance = sqrt(999999.99))),
                     warning_of(nn_graph(far, k = 3, exclude = "zero", max_distance = sqrt(999999.99))))
    expect_error(nn_graph(sharded, k = 3, columns = 1:2), "`columns` is the index's own", class = "veltharix_error")
    # A query of no rows, and one point as a vector, on the workers too.
    expect_identical(nn_query(sharded, X[0, ], k = 2), nn_query(local, X[0, ], k = 2))
    expect_identical(nn_query(sharded, X[7, ], k = 2), nn_query(local, X[7, ], k = 2))
})

test_that("a cluster index whose fields disagree, or are missing or mistyped, is refused by every function", {
    skip_on_cran()
    cl <- two_workers()
    on.exit(parallel::stopCluster(cl))
    set.seed(4)
    X <- matrix(runif(600), ncol = 2)
    index <- nn_index(X, cluster = cl)
    damaged <- function(change) {
        out <- index
        change(out)
    }
    cases <- list(
        list(function(i) { i$size <- 301L; i }, "its `size` is 301, but its 2 shards hold 300 rows"),
        list(function(i) { i$shards$size[1L] <- i$shards$size[1L] + 1L; i }, "its `size` is 300, but its 2 shards hold 301 rows"),
        list(function(i) { i$dim <- 3L; i }, "its shards' lower bounds are a double matrix, not a 2 x 3 matrix"),
        list(function(i) { i$cluster <- cl[1L]; i }, "its `cluster` is an object of class \"SOCKcluster\", not the cluster of its 2 shards' workers"),
        list(function(i) { i$key <- NULL; i }, "it has no `key`"),
        list(function(i) { i$session <- NULL; i }, "it has no `session`"),
        list(function(i) { i["shards"] <- list(NULL); i }, "its `shards` are NULL, not the list of its shards"),
        list(function(i) { i$shards$rows[[1L]] <- i$shards$rows[[1L]][-1L]; i }, "its shards' row numbers are a list"),
        list(function(i) { i$shards$pid <- NULL; i }, "its shards' `pid` are NULL, not 2 numbers"),
        list(function(i) { i["traffic"] <- list(NULL); i }, "its `traffic` is NULL, not an environment"),
        list(function(i) { i$rownames <- "a"; i }, "its `rownames` are \"a\", not NULL or 300 row names"),
        list(function(i) { i$from <- "file"; i }, "its `from` is \"file\", but it is not one nn_index() makes"),
        list(function(i) { i$metric <- "maximum"; i }, "its metric is not one nn_index() keeps"))
    uses <- list(print = function(i) print(i), plot = function(i) plot(i),
                 nn_query = function(i) nn_query(i, X[1:3, ], k = 2),
                 nn_radius = function(i) nn_radius(i, X[1:3, ], radius = 0.1),
                 nn_radius_rows = function(i) nn_radius(i, radius = 0.1, count = TRUE),
                 nn_search = function(i) nn_search(i, k = 2))
    for (case in cases) {
        broken <- damaged(case[[1]])
        for (use in names(uses))
            expect_error(capture.output(uses[[use]](broken)), paste("`index` is damaged:", case[[2]]), fixed = TRUE,
                         class = "veltharix_error", info = paste(use, case[[2]]))
    }
    for (use in setdiff(names(uses), "plot")) expect_error(capture.output(uses[[use]](index)), NA, info = use)
    expect_error(plot(index), "plot() draws an index made by nn_index() without `cluster`", fixed = TRUE,
                 class = "veltharix_error")
})
