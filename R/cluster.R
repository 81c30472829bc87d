# Searches spread over the workers of a `parallel` cluster: the query rows
# are cut into one contiguous slice per worker, each worker searches its
# slice against its own copy of the reference points (on its own threads)
# and the slices come back in order. Every query's answer is the one a
# single process gives it, so the result is identical.

vx_check_cluster <- function(cluster) {
    if (!inherits(cluster, "cluster") || length(cluster) < 1L)
        vx_stop("`cluster` must be NULL or a cluster made by parallel::makeCluster(), not ", vx_describe(cluster))
}

# Runs fun(range, shared) on one worker per slice of rows 1..n, range being
# the slice's first row (0-based) and its length, and returns the slices'
# results in row order. `shared` goes to each worker once. fun must be a
# function of the package's namespace, so that it travels as a name and
# not with an environment of data.
vx_cluster_slices <- function(cluster, n, fun, shared) {
    slices <- Filter(length, parallel::splitIndices(n, length(cluster)))
    ranges <- lapply(slices, function(rows) c(rows[1L] - 1L, length(rows)))
    workers <- cluster[seq_along(ranges)]
    parts <- tryCatch(parallel::clusterApply(workers, ranges, vx_worker_slice, fun, shared), error = function(e) {
        vx_check_workers(workers)
        stop(e)
    })
    refused <- Find(function(part) inherits(part, "veltharix_error"), parts)
    if (!is.null(refused)) stop(refused)
    parts
}

# A slice on its worker. A refusal there comes back as the slice's value,
# so that the caller raises it with its class (a worker's error reaches
# the caller as a plain one).
vx_worker_slice <- function(range, fun, shared) tryCatch(fun(range, shared), veltharix_error = function(e) e)

# Refuses, naming it, a worker that cannot load the package: its searches
# then fail with R's own note that a routine is not available, which does
# not say why.
vx_check_workers <- function(cluster) {
    probe <- function() list(loaded = requireNamespace("Veltharix", quietly = TRUE), paths = .libPaths(),
                             host = Sys.info()[["nodename"]])
    # Sent with the base environment, which every worker has.
    environment(probe) <- baseenv()
    found <- tryCatch(parallel::clusterCall(cluster, probe), error = function(e) NULL)
    lacking <- which(!vapply(found, function(f) isTRUE(f$loaded), NA))
    if (!length(lacking)) return(invisible())
    worker <- found[[lacking[1L]]]
    vx_stop(sprintf(paste("worker %d of the cluster (on %s) cannot load Veltharix: it is not installed in the",
                          "worker's library paths %s; install it there, or give the workers this session's paths",
                          "with parallel::clusterCall(cl, function(p) .libPaths(p), .libPaths())"),
                    lacking[1L], worker$host, paste(encodeString(worker$paths, quote = "\""), collapse = ", ")))
}

# The coordinates vx_coordinates() or vx_query_coordinates() found, as a
# double matrix of the selected columns only (what a worker needs).
vx_coordinate_matrix <- function(coords) {
    if (is.list(coords$data) && !is.matrix(coords$data))
        return(matrix(unlist(coords$data[coords$columns], use.names = FALSE), ncol = length(coords$columns)))
    coords$data[, coords$columns, drop = FALSE]
}

vx_bind_knn <- function(parts) {
    list(index = do.call(rbind, lapply(parts, `[[`, "index")),
         distance = do.call(rbind, lapply(parts, `[[`, "distance")))
}

# nn_search() on a cluster: each worker builds the tree over all rows and
# answers its slice of the rows' own searches. With count_zeros the result
# also holds `zeros` (see vx_call_all_knn) when some slot is NA: a slice
# that filled every slot counts none, and its rows (which had enough
# others) count 0.
vx_all_knn_cluster <- function(cluster, coords, k, threads, eps, settings, search, exclude, max_distance,
                               count_zeros = FALSE) {
    self <- exclude == "self"
    shared <- list(X = vx_coordinate_matrix(coords), k = k, eps = eps, tree = settings,
                   priority = search == "priority", threads = threads,
                   exclusion = vx_exclusion(zero = !self, self = self),
                   # The bound as one process applies it: get_NN's own on its road, else
                   # the one given, squared as the index's search squares it.
                   sq_cap = if (!self && max_distance == vx_far_distance) vx_far_squared else max_distance^2,
                   count_zeros = count_zeros)
    parts <- vx_cluster_slices(cluster, nrow(shared$X), vx_all_knn_slice, shared)
    out <- vx_bind_knn(parts)
    if (count_zeros && anyNA(out$index))
        out$zeros <- unlist(lapply(parts, function(p) if (is.null(p$zeros)) integer(nrow(p$index)) else p$zeros))
    if (!is.null(coords$rownames)) rownames(out$index) <- rownames(out$distance) <- coords$rownames
    out
}

vx_all_knn_slice <- function(range, s) {
    vx_call_all_knn_rows(list(data = s$X, columns = seq_len(ncol(s$X))), tree = s$tree, k = s$k, eps = s$eps,
                         priority = s$priority, threads = s$threads, exclusion = s$exclusion,
                         sq_max_distance = s$sq_cap, first = range[1L], count = range[2L],
                         count_zeros = s$count_zeros)
}

# nn_query() on a cluster: the index (its coordinates) and the queries go
# to each worker once; a worker answers its slice.
vx_query_cluster <- function(cluster, index, coords, k, eps, priority, threads, exclusion, max_distance) {
    shared <- list(index = index, Q = vx_coordinate_matrix(coords), k = k, eps = eps, priority = priority,
                   threads = threads, exclusion = exclusion, max_distance = max_distance)
    vx_bind_knn(vx_cluster_slices(cluster, nrow(shared$Q), vx_query_slice, shared))
}

vx_query_slice <- function(range, s) {
    rows <- range[1L] + seq_len(range[2L])
    vx_call_index_knn(s$index$tree_pointer, list(data = s$Q[rows, , drop = FALSE], columns = seq_len(ncol(s$Q))),
                      k = s$k, eps = s$eps, priority = s$priority, threads = s$threads, exclusion = s$exclusion,
                      max_distance = s$max_distance)
}

# nn_radius() on a cluster. A NULL query (the indexed rows themselves) is
# sliced on each worker from its own copy of the rows, each slice telling
# the search its first row, so that each row leaves itself out as in one
# process.
vx_radius_cluster <- function(cluster, index, coords, radius, cap, count, eps, priority, threads) {
    self <- is.null(coords$data)
    shared <- list(index = index, Q = if (!self) vx_coordinate_matrix(coords), radius = radius, cap = cap,
                   count = count, eps = eps, priority = priority, threads = threads)
    parts <- vx_cluster_slices(cluster, if (self) index$size else nrow(shared$Q), vx_radius_slice, shared)
    if (count) return(unlist(parts, use.names = FALSE))
    list(index = unlist(lapply(parts, `[[`, "index"), recursive = FALSE),
         distance = unlist(lapply(parts, `[[`, "distance"), recursive = FALSE))
}

vx_radius_slice <- function(range, s) {
    rows <- range[1L] + seq_len(range[2L])
    self <- is.null(s$Q)
    query <- if (self) vx_index_points(s$index)[rows, , drop = FALSE] else s$Q[rows, , drop = FALSE]
    vx_call_index_radius(s$index$tree_pointer, list(data = query, columns = seq_len(ncol(query))),
                         radius = s$radius, max = s$cap, count = s$count, eps = s$eps, priority = s$priority,
                         threads = s$threads, exclusion = vx_exclusion(zero = FALSE, self = self),
                         first_row = if (self) range[1L] else -1L)
}
