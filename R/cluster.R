# Searches spread over the workers of a `parallel` cluster: the query rows
# are cut into one contiguous slice per worker, each worker searches its
# slice against its own copy of the reference points (on its own threads)
# and the slices come back in order. Every query's answer is the one a
# single process gives it, so the result is identical.

vx_check_cluster <- function(cluster) {
    if (!inherits(cluster, "cluster") || length(cluster) < 1L)
        vx_stop("`cluster` must be NULL or a cluster made by parallel::makeCluster(), not ", vx_describe(cluster))
}

# The workers numbered `workers` as a cluster of the same kind: some
# clusters' own subsetting (mirai's) gives a plain list, which parallel no
# longer takes for a cluster.
vx_subcluster <- function(cluster, workers) {
    nodes <- .subset(cluster, workers)
    kept <- attributes(cluster)
    kept$names <- names(nodes)
    attributes(nodes) <- kept
    nodes
}

# Runs fun(p) on one worker per slice of rows 1..n, p being `shared` with
# the slice's `range` (its first row, 0-based, and its length), and returns
# the slices' results in row order. The round is vx_exchange()'s, so that a
# worker that is gone or fails is reported as it is for the indexes kept
# on the workers. fun must be a function of the package's namespace, so
# that it travels as a name and not with an environment of data.
vx_cluster_slices <- function(cluster, n, fun, shared) {
    slices <- Filter(length, parallel::splitIndices(n, length(cluster)))
    payloads <- lapply(slices, function(rows) c(shared, list(range = c(rows[1L] - 1L, length(rows)))))
    vx_exchange(cluster, seq_along(payloads), fun, payloads, vx_new_traffic())
}

# Refuses, naming it, a worker (of those numbered `workers`) that cannot
# load the package: its searches then fail with R's own note that a routine
# is not available, which does not say why. Each worker is asked on its
# own node, so that any cluster's nodes will do (a subset of some clusters,
# mirai's, is no longer a cluster to parallel).
vx_check_workers <- function(cluster, workers = seq_along(cluster)) {
    probe <- function() list(loaded = requireNamespace("Veltharix", quietly = TRUE), paths = .libPaths(),
                             host = Sys.info()[["nodename"]])
    # Sent with the base environment, which every worker has.
    environment(probe) <- baseenv()
    send <- vx_parallel("sendCall")
    receive <- vx_parallel("recvResult")
    found <- lapply(workers, function(w) tryCatch({
        send(cluster[[w]], probe, list())
        receive(cluster[[w]])
    }, error = function(e) NULL))
    lacking <- which(vapply(found, function(f) is.list(f) && identical(f$loaded, FALSE), NA))
    if (!length(lacking)) return(invisible())
    worker <- found[[lacking[1L]]]
    vx_stop(sprintf(paste("worker %d of the cluster (on %s) cannot load Veltharix: it is not installed in the",
                          "worker's library paths %s; install it there, or give the workers this session's paths",
                          "with parallel::clusterCall(cl, function(p) .libPaths(p), .libPaths())"),
                    workers[lacking[1L]], worker$host, paste(encodeString(worker$paths, quote = "\""), collapse = ", ")))
}

# The coordinates vx_coordinates() or vx_query_coordinates() found, as a
# double matrix of the selected columns only (what a worker needs).
vx_coordinate_matrix <- function(coords) {
    if (is.list(coords$data) && !is.matrix(coords$data))
        return(matrix(unlist(coords$data[coords$columns], use.names = FALSE), ncol = length(coords$columns)))
    coords$data[, coords$columns, drop = FALSE]
}

# The slices' answers in order: matrices bound by rows, or (ties = "all")
# lists joined.
vx_bind_knn <- function(parts) {
    join <- if (is.list(parts[[1L]]$index)) function(...) c(...) else rbind
    list(index = do.call(join, lapply(parts, `[[`, "index")),
         distance = do.call(join, lapply(parts, `[[`, "distance")))
}

# nn_search() on a cluster: each worker builds the tree over all rows and
# answers its slice of the rows' own searches. With count_zeros the result
# also holds `zeros` (see vx_call_all_knn) when some slot is NA: a slice
# that filled every slot counts none, and its rows (which had enough
# others) count 0.
vx_all_knn_cluster <- function(cluster, coords, k, threads, eps, settings, search, exclude, max_distance,
                               count_zeros = FALSE, ties = "tree") {
    self <- exclude == "self"
    shared <- list(X = vx_coordinate_matrix(coords), k = k, eps = eps, tree = settings,
                   search = search, threads = threads,
                   exclusion = vx_exclusion(zero = !self, self = self),
                   # The bound as the job takes it (vx_r::jobCap).
                   max_distance = max_distance,
                   count_zeros = count_zeros, ties = ties)
    parts <- vx_cluster_slices(cluster, nrow(shared$X), vx_all_knn_slice, shared)
    out <- vx_bind_knn(parts)
    if (count_zeros && vx_short_answers(out, k))
        out$zeros <- unlist(lapply(parts, function(p) if (is.null(p$zeros)) integer(NROW(p$index)) else p$zeros))
    vx_name_answers(out, coords$rownames)
}

vx_all_knn_slice <- function(s) {
    vx_call_all_knn_rows(list(data = s$X, columns = seq_len(ncol(s$X))), tree = s$tree, k = s$k, eps = s$eps,
                         search = s$search, threads = s$threads, exclusion = s$exclusion,
                         max_distance = s$max_distance, first = s$range[1L], count = s$range[2L],
                         count_zeros = s$count_zeros, ties = if (is.null(s$ties)) "tree" else s$ties)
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
        # The index comes with the call that it answers, for the worker to
        # keep: the answer is right whichever process takes the call (a
        # mirai cluster's node is any free daemon).
        kept <- lapply(payloads[lacking], function(p) c(p, list(index = index, keep = TRUE)))
        vx_held_on(key, vx_node_ties(cluster, workers[lacking]), index$tree_pointer)
        replies[lacking] <- vx_exchange(cluster, workers[lacking], fun, kept, traffic)
    }
    replies
}

# The index a call names, or a note that this worker does not hold it yet.
vx_replica <- function(p) {
    if (is.null(p$index)) return(get0(p$key, envir = vx_worker_store, inherits = FALSE))
    if (isTRUE(p$keep)) assign(p$key, p$index, envir = vx_worker_store)
    p$index
}

vx_query_cluster <- function(cluster, index, coords, k, eps, search, threads, exclusion, max_distance,
                             metric = vx_euclidean, ties = "tree") {
    Q <- vx_coordinate_matrix(coords)
    vx_bind_knn(vx_replicated(cluster, index, nrow(Q), vx_query_slice, function(rows)
        list(Q = Q[rows, , drop = FALSE], k = k, eps = eps, search = search, threads = threads,
             exclusion = exclusion, max_distance = max_distance, metric = metric, ties = ties)))
}

vx_query_slice <- function(s) {
    index <- vx_replica(s)
    if (is.null(index)) return(structure(list(), class = "vx_not_held"))
    vx_call_index_knn(index$tree_pointer, list(data = s$Q, columns = seq_len(ncol(s$Q))), k = s$k, eps = s$eps,
                      search = s$search, threads = s$threads, exclusion = s$exclusion,
                      max_distance = s$max_distance, metric = s$metric, ties = if (is.null(s$ties)) "tree" else s$ties)
}

# nn_radius() on a cluster. A NULL query (the indexed rows themselves) is
# sliced on each worker from its own copy of the rows, each slice telling
# the search its first row, so that each row leaves itself out as in one
# process.
vx_radius_cluster <- function(cluster, index, coords, radius, cap, count, eps, search, threads,
                              metric = vx_euclidean, zero = FALSE) {
    self <- is.null(coords$data)
    Q <- if (!self) vx_coordinate_matrix(coords)
    parts <- vx_replicated(cluster, index, if (self) index$size else nrow(Q), vx_radius_slice, function(rows)
        list(rows = if (self) c(rows[1L], length(rows)), Q = if (!self) Q[rows, , drop = FALSE], radius = radius,
             cap = cap, count = count, eps = eps, search = search, threads = threads, metric = metric,
             zero = zero))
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
                         threads = s$threads, exclusion = vx_exclusion(zero = isTRUE(s$zero), self = self),
                         first_row = if (self) s$rows[1L] - 1L else -1L, metric = s$metric)
}
