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
                   search = search, threads = threads,
                   exclusion = vx_exclusion(zero = !self, self = self),
                   max_distance = max_distance,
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
                         search = s$search, threads = s$threads, exclusion = s$exclusion,
                         max_distance = s$max_distance, first = range[1L], count = range[2L],
                         count_zeros = s$count_zeros)
}

# An index's pointer carries the name under which cluster workers keep a
# copy of the index (an attribute of the pointer, which every copy of the
# index shares and a saved index keeps).
vx_keyed <- function(pointer) {
    attr(pointer, "vx_key") <- vx_new_key()
    pointer
}

vx_index_key <- function(index) attr(index$tree_pointer, "vx_key", exact = TRUE)

# nn_query() and nn_radius() of a local index on a cluster: the index (its
# coordinates) goes to each worker once and stays there under its key, so
# that a later call sends each worker its slice of the query rows only;
# the worker builds its tree at its first search. An index without a key
# (saved before indexes had one) travels with every call and is not kept.
vx_replicated <- function(cluster, index, n, fun, payload) {
    slices <- Filter(length, parallel::splitIndices(n, length(cluster)))
    workers <- seq_along(slices)
    key <- vx_index_key(index)
    payloads <- lapply(slices, function(rows) {
        p <- payload(rows)
        if (is.null(key)) p$index <- index else p$key <- key
        p
    })
    traffic <- vx_replica_traffic
    replies <- vx_exchange(cluster, workers, fun, payloads, traffic)
    lacking <- which(vapply(replies, inherits, NA, "vx_not_held"))
    if (length(lacking)) {
        vx_exchange(cluster, workers[lacking], vx_replica_keep, rep(list(list(key = key, index = index)),
                                                                     length(lacking)), traffic)
        vx_held_on(key, lapply(cluster[workers[lacking]], `[[`, "con"), index$tree_pointer)
        replies[lacking] <- vx_exchange(cluster, workers[lacking], fun, payloads[lacking], traffic)
    }
    replies
}

vx_replica_keep <- function(p) {
    assign(p$key, p$index, envir = vx_worker_store)
    invisible(NULL)
}

# The index a call names, or a note that this worker does not hold it yet.
vx_replica <- function(p) {
    if (!is.null(p$index)) return(p$index)
    get0(p$key, envir = vx_worker_store, inherits = FALSE)
}

vx_query_cluster <- function(cluster, index, coords, k, eps, search, threads, exclusion, max_distance,
                             metric = vx_euclidean) {
    Q <- vx_coordinate_matrix(coords)
    vx_bind_knn(vx_replicated(cluster, index, nrow(Q), vx_query_slice, function(rows)
        list(Q = Q[rows, , drop = FALSE], k = k, eps = eps, search = search, threads = threads,
             exclusion = exclusion, max_distance = max_distance, metric = metric)))
}

vx_query_slice <- function(s) {
    index <- vx_replica(s)
    if (is.null(index)) return(structure(list(), class = "vx_not_held"))
    vx_call_index_knn(index$tree_pointer, list(data = s$Q, columns = seq_len(ncol(s$Q))), k = s$k, eps = s$eps,
                      search = s$search, threads = s$threads, exclusion = s$exclusion,
                      max_distance = s$max_distance, metric = s$metric)
}

# nn_radius() on a cluster. A NULL query (the indexed rows themselves) is
# sliced on each worker from its own copy of the rows, each slice telling
# the search its first row, so that each row leaves itself out as in one
# process.
vx_radius_cluster <- function(cluster, index, coords, radius, cap, count, eps, search, threads,
                              metric = vx_euclidean) {
    self <- is.null(coords$data)
    Q <- if (!self) vx_coordinate_matrix(coords)
    parts <- vx_replicated(cluster, index, if (self) index$size else nrow(Q), vx_radius_slice, function(rows)
        list(rows = if (self) c(rows[1L], length(rows)), Q = if (!self) Q[rows, , drop = FALSE], radius = radius,
             cap = cap, count = count, eps = eps, search = search, threads = threads, metric = metric))
    if (count) return(unlist(parts, use.names = FALSE))
    list(index = unlist(lapply(parts, `[[`, "index"), recursive = FALSE),
         distance = unlist(lapply(parts, `[[`, "distance"), recursive = FALSE))
}

vx_radius_slice <- function(s) {
    index <- vx_replica(s)
    if (is.null(index)) return(structure(list(), class = "vx_not_held"))
    self <- is.null(s$Q)
    query <- if (self) vx_index_points(index)[s$rows[1L] - 1L + seq_len(s$rows[2L]), , drop = FALSE] else s$Q
    vx_call_index_radius(index$tree_pointer, list(data = query, columns = seq_len(ncol(query))),
                         radius = s$radius, max = s$cap, count = s$count, eps = s$eps, search = s$search,
                         threads = s$threads, exclusion = vx_exclusion(zero = FALSE, self = self),
                         first_row = if (self) s$rows[1L] - 1L else -1L, metric = s$metric)
}
