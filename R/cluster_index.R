# A cluster index: the indexed rows cut into one shard per worker of a
# `parallel` cluster, each shard's tree built on its worker and kept there
# (in vx_worker_store, under the index's key) between calls. The caller
# keeps what routes a query: each shard's bounding box, its row count, and
# how its rows are numbered among all of them.
#
# Rows are numbered as one process would number them: from a matrix, by
# their rows in it (each shard keeps the row numbers of its rows, on the
# caller); from parts, worker 1's part first, then worker 2's, and so on,
# each in its own order (each shard keeps its offset; a recut shard keeps
# its rows' numbers on its worker, see cluster_recut.R). A shard's local
# rows always run in the order of their global numbers.

vx_cluster_index <- function(x, parts, columns, settings, threads, cluster, recut = FALSE) {
    vx_check_cluster(cluster)
    vx_check_bound_nodes(cluster)
    key <- vx_new_key()
    traffic <- vx_new_traffic()
    if (is.null(parts)) {
        coords <- vx_coordinates(x, columns)
        X <- vx_coordinate_matrix(coords)
        # Each shard's rows in their order in x, so that its local numbers
        # run in the order of the global ones.
        cells <- lapply(vx_top_cuts(X, min(length(cluster), nrow(X))), sort)
        payloads <- lapply(seq_along(cells), function(s)
            list(key = key, X = X[cells[[s]], , drop = FALSE], tree = settings, threads = threads))
        names <- coords$names
        rownames <- coords$rownames
    } else {
        if (!is.function(parts)) vx_stop("`parts` must be a function that each worker calls, not ", vx_describe(parts))
        cells <- NULL
        payloads <- lapply(seq_along(cluster), function(w)
            list(key = key, parts = parts, worker = w, columns = columns, tree = settings, threads = threads))
        rownames <- NULL
    }
    workers <- seq_along(payloads)
    # The shards are dropped from the workers once the index is let go, or
    # at once (at the workers' next call) when the build fails.
    handle <- new.env(parent = emptyenv())
    vx_held_on(key, vx_node_ties(cluster, workers), handle)
    built <- tryCatch({
        built <- if (recut) vx_recut_parts(cluster, payloads, traffic)
                 else vx_exchange(cluster, workers, vx_shard_build, payloads, traffic)
        if (!is.null(parts)) names <- vx_part_columns(built)
        vx_check_part_rows(sum(vapply(built, function(b) b$n, 0)))
        built
    }, error = function(e) {
        vx_let_go(key)
        stop(e)
    })
    if (recut) {
        workers <- which(vapply(built, function(b) b$n > 0, NA))
        built <- built[workers]
    }
    size <- vapply(built, function(b) b$n, 0)
    index <- structure(list(
        key = key, cluster = vx_subcluster(cluster, workers), session = vx_session_token(),
        origin = sprintf("process %d on %s", Sys.getpid(), Sys.info()[["nodename"]]), size = as.integer(sum(size)),
        dim = built[[1L]]$dim, columns = names, rownames = rownames, tree = settings$tree, split = settings$split,
        shrink = if (settings$tree == "bd") settings$shrink else NA_character_, bucket_size = settings$bucket_size,
        from = if (is.null(parts)) "matrix" else if (recut) "recut" else "parts",
        # Recut shards number their rows on their workers.
        shards = list(size = as.integer(size),
                      offset = if (recut) integer(length(size)) else as.integer(cumsum(c(0, size))[seq_along(size)]),
                      rows = cells,
                      lower = do.call(rbind, lapply(built, `[[`, "lower")),
                      upper = do.call(rbind, lapply(built, `[[`, "upper")),
                      bytes = vapply(built, function(b) b$bytes, 0),
                      pid = vapply(built, function(b) b$pid, 0L),
                      host = vapply(built, function(b) b$host, "")),
        traffic = traffic, handle = handle),
        class = "nn_cluster_index")
    index
}

# The parts' common columns (their names), or a refusal naming two parts
# that differ.
vx_part_columns <- function(made) {
    names <- made[[1L]]$names
    for (w in seq_along(made)[-1L]) {
        if (made[[w]]$dim != made[[1L]]$dim || !identical(made[[w]]$names, names))
            vx_stop(sprintf(paste("the parts of workers 1 and %d have different coordinate columns (%s and %s):",
                                  "every part must select the same columns"), w,
                            vx_columns_text(made[[1L]]), vx_columns_text(made[[w]])))
    }
    names
}

vx_check_part_rows <- function(total) {
    if (total > .Machine$integer.max)
        vx_stop(sprintf("the parts hold %.0f rows in all, more than the %d an index numbers", total,
                        .Machine$integer.max))
}

vx_columns_text <- function(b) {
    if (is.null(b$names)) return(sprintf("%d unnamed", b$dim))
    paste(encodeString(b$names, quote = "\""), collapse = ", ")
}

# The rows of X cut by a tree's top cuts into `cells` groups of about equal
# size: each cut splits the rows of its cell at an order statistic of the
# coordinate of widest spread, the two sides taking rows in proportion to
# the cells below them (halves when `cells` is a power of 2). Rows tied at
# a cut go to either side by their row number, so shards' boxes may touch.
vx_top_cuts <- function(X, cells, rows = seq_len(nrow(X))) {
    if (cells == 1L) return(list(rows))
    spread <- vapply(seq_len(ncol(X)), function(j) diff(range(X[rows, j])), 0)
    j <- which.max(spread)
    low_cells <- cells %/% 2L
    low <- (length(rows) * low_cells) %/% cells
    sorted <- rows[order(X[rows, j], rows)]
    c(vx_top_cuts(X, low_cells, sorted[seq_len(low)]),
      vx_top_cuts(X, cells - low_cells, sorted[-seq_len(low)]))
}

# A shard built on its worker: from the rows sent, or from what the
# worker's `parts` gives. Only the index is kept; the part is let go.
vx_shard_build <- function(p) {
    if (is.null(p$parts)) {
        coords <- list(data = p$X, columns = seq_len(ncol(p$X)), names = NULL)
    } else {
        part <- p$parts(p$worker)
        coords <- tryCatch(vx_part_coordinates(part, p$columns), veltharix_error = function(e)
            vx_stop(sprintf("the part of worker %d: %s", p$worker, conditionMessage(e))))
        rm(part)
    }
    # Built from the part's own columns: the index copies them once.
    pointer <- vx_call_index_build(coords, tree = p$tree, threads = p$threads)
    column <- function(j) if (is.matrix(coords$data)) coords$data[, coords$columns[j]] else coords$data[[coords$columns[j]]]
    box <- vapply(seq_along(coords$columns), function(j) range(column(j)), c(0, 0))
    dim <- length(coords$columns)
    names <- coords$names
    rm(coords)
    stats <- vx_index_stats(list(tree_pointer = pointer))
    n <- as.integer(stats[["points"]])
    assign(p$key, list(pointer = pointer, n = n), envir = vx_worker_store)
    invisible(gc(verbose = FALSE))
    list(n = n, dim = dim, names = names, lower = box[1L, ], upper = box[2L, ], bytes = stats[["bytes"]],
         pid = Sys.getpid(), host = Sys.info()[["nodename"]])
}

# A part's coordinates; columns named are taken in the order named, so
# that parts whose columns come in different orders agree.
vx_part_coordinates <- function(part, columns) {
    coords <- vx_coordinates(part, columns)
    if (!is.character(columns)) return(coords)
    vx_column_data(part, match(columns, colnames(part)), "x")
}

# The shard that call p asks for (by its index's key) on this worker: a
# worker that lost it (its store was cleared) says so, and so does a
# process that is not the one the shard was built on (a cluster whose
# nodes do not keep to one process each), which may hold another shard of
# the same index under that key.
vx_held_shard <- function(p) {
    home <- p$home
    if (!is.null(home) && (Sys.getpid() != home$pid || Sys.info()[["nodename"]] != home$host))
        vx_stop(sprintf(paste("a call for the shard of process %d on %s reached process %d on %s: the cluster's",
                              "nodes do not keep to one process each, which a cluster index needs"),
                        home$pid, home$host, Sys.getpid(), Sys.info()[["nodename"]]))
    shard <- get0(p$key, envir = vx_worker_store, inherits = FALSE)
    if (is.null(shard))
        vx_stop(sprintf("worker process %d no longer holds its shard of the index: build the index again",
                        Sys.getpid()))
    shard
}

# A cluster index keeps each shard in the process of its node, so each
# node must be one process: a mirai cluster's node hands each call to any
# free daemon.
vx_check_bound_nodes <- function(cluster) {
    unbound <- which(vapply(seq_along(cluster), function(w) inherits(cluster[[w]], "miraiNode"), NA))
    if (length(unbound))
        vx_stop(paste("a cluster index keeps each shard in its worker's process, but the nodes of a mirai cluster",
                      "hand each call to any free daemon: search the rows with nn_search(x, cluster = cl), or an",
                      "index of them with nn_query(nn_index(x), query, cluster = cl), or make the cluster with",
                      "parallel::makeCluster()"))
}

# The labels of the shards for the report of a lost worker.
vx_shard_labels <- function(index) {
    sprintf("shard %d of the index (%d rows)", seq_along(index$shards$size), index$shards$size)
}

# Global row numbers of shard s's local rows (1-based; NA stays NA).
vx_global_rows <- function(index, s, local) {
    rows <- index$shards$rows
    if (is.null(rows)) return(local + index$shards$offset[s])
    rows[[s]][local]
}

print.nn_cluster_index <- function(x, ...) {
    vx_check_cluster_index(x, here = FALSE)
    shards <- length(x$shards$size)
    cat(sprintf("<nn_cluster_index> %d rows in %d dimension%s, %d shard%s on %d worker%s\n", x$size, x$dim,
                if (x$dim == 1L) "" else "s", shards, if (shards == 1L) "" else "s", shards,
                if (shards == 1L) "" else "s"))
    if (!is.null(x$columns)) {
        shown <- if (length(x$columns) > 8L) c(x$columns[1:7], "...") else x$columns
        cat("columns:", paste(shown, collapse = ", "), "\n")
    }
    cat(sprintf("tree:    %s\n", vx_rules_text(x)))
    if (!is.null(x$metric)) cat(sprintf("metric:  %s\n", vx_metric_text(x$metric)))
    cat(sprintf("shards:  %s\n", switch(x$from, matrix = "cut by a tree's top cuts",
                                         recut = "the workers' parts recut by a tree's top cuts",
                                         "the workers' parts as given")))
    size <- function(b) format(structure(b, class = "object_size"), units = "auto")
    for (s in seq_len(shards))
        cat(sprintf("  worker %d (%s, process %d): %d rows, about %s\n", s, x$shards$host[s], x$shards$pid[s],
                    x$shards$size[s], size(x$shards$bytes[s])))
    invisible(x)
}

vx_no_cluster <- function(cluster) {
    if (!is.null(cluster))
        vx_stop("a cluster index is searched on the workers it was built on: leave `cluster` out")
}

# nn_search() of a cluster index: every indexed row's k nearest other
# rows, with nn_search()'s arguments and checks; the tree is the index's.
vx_search_cluster_index <- function(index, k, threads, eps, search, missing_search, exclude, missing_exclude,
                                    max_distance, given, metric = vx_euclidean, ties = "tree",
                                    missing_ties = TRUE) {
    vx_check_cluster_index(index)
    if (length(given))
        vx_stop(sprintf("`%s` cannot be given for a cluster index, which was built with its own columns and tree",
                        given[1L]))
    n <- index$size
    k <- vx_whole_number(k, "k", 1, n, sprintf("1 and the index's %d rows", n))
    vx_check_size(n, index$dim, k)
    threads <- vx_threads(threads)
    eps <- vx_eps(eps)
    search <- vx_choice(search, "search", missing_search, nn_search)
    exclude <- vx_choice(exclude, "exclude", missing_exclude, nn_search)
    max_distance <- vx_bound(max_distance, "max_distance", 0, strict = TRUE)
    ties <- vx_ties(ties, missing_ties, eps, nn_search)
    self <- exclude == "self"
    out <- vx_sharded_all_knn(index, k, vx_shard_search(eps, search, threads, vx_exclusion(zero = !self, self = self),
                                                       max_distance, metric, ties))
    out <- vx_name_answers(out, index$rownames)
    if (max_distance == vx_far_distance && vx_short_answers(out, k)) {
        # Each row's others at distance 0, which the zero rule left out.
        zeros <- if (!self) vx_sharded_self_radius(index, 0, 0L, TRUE, vx_shard_search(0, search, threads, NULL))
        vx_warn_capped(out, k, exclude, zeros)
    }
    out
}
