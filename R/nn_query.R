# Searches of an index: the k nearest indexed rows of other points, and the
# indexed rows within a radius.

nn_query <- function(index, query, k = 1, eps = 0, search = c("auto", "standard", "priority", "brute"),
                     threads = getOption("Veltharix.threads", 1L), exclude_zero = FALSE, max_distance = Inf,
                     cluster = NULL,
                     progress = getOption("Veltharix.progress", interactive()),
                     metric = c("euclidean", "manhattan", "maximum", "minkowski"), p = 2) {
    sharded <- inherits(index, "nn_cluster_index")
    if (sharded) vx_check_cluster_index(index) else vx_check_index(index)
    coords <- vx_query_coordinates(index, query)
    n <- index$size
    k <- vx_whole_number(k, "k", 1, n, sprintf("1 and the index's %d rows", n))
    vx_check_size(nrow(query), index$dim, k, "nrow(query)")
    eps <- vx_eps(eps)
    search <- vx_choice(search, "search", missing(search), nn_query)
    search <- vx_resolve_search(search, n, index$dim, eps, cluster)
    threads <- vx_threads(threads)
    exclude_zero <- vx_flag(exclude_zero, "exclude_zero")
    max_distance <- vx_bound(max_distance, "max_distance", 0, strict = TRUE)
    progress <- vx_progress_delay(progress)
    metric <- vx_metric(metric, p, missing(metric), missing(p), nn_query, vx_index_metric(index))
    if (sharded) {
        vx_no_cluster(cluster)
        out <- vx_sharded_knn(index, vx_coordinate_matrix(coords), k,
                              vx_shard_search(eps, search, threads, vx_exclusion(zero = exclude_zero, self = FALSE),
                                              max_distance, metric))
    } else if (!is.null(cluster)) {
        vx_check_cluster(cluster)
        out <- vx_query_cluster(cluster, index, coords, k, eps, search, threads,
                                vx_exclusion(zero = exclude_zero, self = FALSE), max_distance, metric)
    } else {
        out <- vx_call_index_knn(index$tree_pointer, coords, k = k, eps = eps, search = search,
                                 threads = threads, exclusion = vx_exclusion(zero = exclude_zero, self = FALSE),
                                 max_distance = max_distance, progress = progress, metric = metric)
    }
    if (!is.null(coords$rownames)) rownames(out$index) <- rownames(out$distance) <- coords$rownames
    out
}

nn_radius <- function(index, query = NULL, radius, max = NULL, count = FALSE, eps = 0,
                      search = c("auto", "standard", "priority", "brute"), threads = getOption("Veltharix.threads", 1L),
                      cluster = NULL,
                      progress = getOption("Veltharix.progress", interactive()),
                      metric = c("euclidean", "manhattan", "maximum", "minkowski"), p = 2,
                      boundary = c("closed", "open")) {
    sharded <- inherits(index, "nn_cluster_index")
    if (sharded) vx_check_cluster_index(index) else vx_check_index(index)
    if (is.null(query)) {
        coords <- list(data = NULL, columns = NULL, rownames = index$rownames)
    } else {
        coords <- vx_query_coordinates(index, query)
    }
    if (missing(radius)) vx_stop("`radius` is missing: give the largest distance of a neighbour")
    radius <- vx_radii(radius, if (is.null(query)) index$size else nrow(query))
    cap <- if (is.null(max)) 0L else vx_whole_number(max, "max", 1, .Machine$integer.max - 1)
    count <- vx_flag(count, "count")
    eps <- vx_eps(eps)
    search <- vx_choice(search, "search", missing(search), nn_radius)
    search <- vx_resolve_search(search, index$size, index$dim, eps, cluster)
    threads <- vx_threads(threads)
    progress <- vx_progress_delay(progress)
    metric <- vx_metric(metric, p, missing(metric), missing(p), nn_radius, vx_index_metric(index))
    boundary <- vx_choice(boundary, "boundary", missing(boundary), nn_radius)
    if (sharded) {
        vx_no_cluster(cluster)
        if (boundary != "closed" || length(radius) != 1L)
            vx_stop("a cluster index searches one closed radius for all queries")
        settings <- vx_shard_search(eps, search, threads, vx_exclusion(zero = FALSE, self = FALSE), metric = metric)
        out <- if (is.null(query)) vx_sharded_self_radius(index, radius, cap, count, settings)
               else vx_sharded_radius(index, vx_coordinate_matrix(coords), radius, cap, count, settings)
    } else if (!is.null(cluster)) {
        vx_check_cluster(cluster)
        if (boundary != "closed" || length(radius) != 1L)
            vx_stop("`cluster` searches one closed radius for all queries: leave `cluster` out")
        out <- vx_radius_cluster(cluster, index, coords, radius, cap, count, eps, search, threads,
                                 metric)
    } else {
        out <- vx_call_index_radius(index$tree_pointer, coords, radius = radius, max = cap, count = count, eps = eps,
                                    search = search, threads = threads,
                                    exclusion = vx_exclusion(zero = FALSE, self = is.null(query)), progress = progress,
                                    metric = metric, open = boundary == "open")
    }
    if (!is.null(coords$rownames)) {
        if (count) names(out) <- coords$rownames else names(out$index) <- names(out$distance) <- coords$rownames
    }
    out
}

# The query's coordinates in the index's column order: matched by name when
# the index and the query have column names, else by position.
vx_query_coordinates <- function(index, query) {
    vx_check_table(query, "query")
    wanted <- index$columns
    named <- !is.null(wanted) && all(!is.na(wanted) & nzchar(wanted)) && !anyDuplicated(wanted)
    if (named) {
        have <- colnames(query)
        # A matrix without column names (as matrix-based searches take it)
        # is read by position when it has the index's number of columns.
        if (is.null(have) && ncol(query) == index$dim) return(vx_column_data(query, seq_len(index$dim), "query"))
        if (is.null(have))
            vx_stop(sprintf(paste("`query` has no column names and %d columns, but the index's columns are %s:",
                                  "name the query's columns, or give exactly the index's %d in its order"),
                            ncol(query), paste(encodeString(wanted, quote = "\""), collapse = ", "), index$dim))
        missing_names <- setdiff(wanted, have)
        if (length(missing_names))
            vx_stop(sprintf("`query` has no column %s, which the index was built on",
                            paste(encodeString(missing_names, quote = "\""), collapse = ", ")))
        repeated <- intersect(wanted, have[duplicated(have)])
        if (length(repeated))
            vx_stop(sprintf("`query` has several columns named %s", encodeString(repeated[1L], quote = "\"")))
        selected <- match(wanted, have)
    } else {
        if (ncol(query) != index$dim)
            vx_stop(sprintf("`query` must have the index's %d columns (the index has no column names to match), not %d",
                            index$dim, ncol(query)))
        selected <- seq_len(index$dim)
    }
    vx_column_data(query, selected, "query")
}
