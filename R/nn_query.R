# Searches of an index: the k nearest indexed rows of other points, and the
# indexed rows within a radius.

nn_query <- function(index, query, k = 1, eps = 0, search = c("auto", "standard", "priority", "brute"),
                     threads = getOption("Veltharix.threads", 1L), exclude = c("none", "zero"), max_distance = Inf,
                     cluster = NULL,
                     progress = getOption("Veltharix.progress", interactive()),
                     metric = c("euclidean", "manhattan", "maximum", "minkowski"), p = 2,
                     ties = c("tree", "row", "all"), na = c("fail", "omit"), exclude_zero) {
    sharded <- inherits(index, "nn_cluster_index")
    if (sharded) vx_check_cluster_index(index) else vx_check_index(index)
    metric <- vx_metric(metric, p, missing(metric), missing(p), nn_query, vx_index_metric(index))
    query <- vx_query_table(index, query)
    coords <- vx_query_coordinates(index, query, metric, vx_na(na, missing(na)))
    n <- index$size
    k <- vx_whole_number(k, "k", 1, n, sprintf("1 and the index's %d rows", n))
    vx_check_size(nrow(query), index$dim, k, "nrow(query)")
    eps <- vx_eps(eps)
    search <- vx_choice(search, "search", missing(search), nn_query)
    search <- vx_resolve_search(search, n, index$dim, eps, cluster)
    threads <- vx_threads(threads)
    exclude_zero <- vx_query_exclude(exclude, missing(exclude), exclude_zero, missing(exclude_zero)) == "zero"
    max_distance <- vx_bound(max_distance, "max_distance", 0, strict = TRUE)
    progress <- vx_progress_delay(progress)
    ties <- vx_ties(ties, missing(ties), eps, nn_query)
    if (vx_row_count(coords) == 0L) {
        out <- if (ties == "all") list(index = list(), distance = list())
               else list(index = matrix(NA_integer_, 0L, k), distance = matrix(NA_real_, 0L, k))
    } else if (sharded) {
        vx_no_cluster(cluster)
        out <- vx_sharded_knn(index, vx_coordinate_matrix(coords), k,
                              vx_shard_search(eps, search, threads, vx_exclusion(zero = exclude_zero, self = FALSE),
                                              max_distance, metric, ties))
    } else if (!is.null(cluster)) {
        vx_check_cluster(cluster)
        out <- vx_query_cluster(cluster, index, coords, k, eps, search, threads,
                                vx_exclusion(zero = exclude_zero, self = FALSE), max_distance, metric, ties)
    } else {
        out <- vx_call_index_knn(index$tree_pointer, coords, k = k, eps = eps, search = search,
                                 threads = threads, exclusion = vx_exclusion(zero = exclude_zero, self = FALSE),
                                 max_distance = max_distance, progress = progress, metric = metric, ties = ties)
    }
    out <- vx_name_answers(out, coords$rownames)
    vx_place_knn_rows(vx_renumber_knn(out, index$rows), coords$kept, coords$nrow, coords$all_rownames)
}

# Row names on a k-nearest answer: the matrices' rows, or the lists'
# elements (ties = "all").
vx_name_answers <- function(out, rownames) {
    if (is.null(rownames)) return(out)
    if (is.list(out$index)) names(out$index) <- names(out$distance) <- rownames
    else rownames(out$index) <- rownames(out$distance) <- rownames
    out
}

nn_radius <- function(index, query = NULL, radius, max = NULL, count = FALSE, eps = 0,
                      search = c("auto", "standard", "priority", "brute"), threads = getOption("Veltharix.threads", 1L),
                      cluster = NULL,
                      progress = getOption("Veltharix.progress", interactive()),
                      metric = c("euclidean", "manhattan", "maximum", "minkowski"), p = 2,
                      boundary = c("closed", "open"), na = c("fail", "omit"), exclude = NULL) {
    sharded <- inherits(index, "nn_cluster_index")
    if (sharded) vx_check_cluster_index(index) else vx_check_index(index)
    na <- vx_na(na, missing(na))
    metric <- vx_metric(metric, p, missing(metric), missing(p), nn_radius, vx_index_metric(index))
    if (is.null(query)) {
        # The indexed rows; those nn_index(na = "omit") left out are answered
        # with NA, in place.
        coords <- list(data = NULL, columns = NULL, rownames = index$rownames, kept = index$rows, nrow = index$nrow,
                       all_rownames = index$all_rownames)
    } else {
        query <- vx_query_table(index, query)
        coords <- vx_query_coordinates(index, query, metric, na)
    }
    if (missing(radius)) vx_stop("`radius` is missing: give the largest distance of a neighbour")
    radius <- vx_radii(radius, if (!is.null(coords$kept)) coords$nrow else if (is.null(query)) index$size
                               else nrow(query))
    if (!is.null(coords$kept) && length(radius) > 1L) radius <- radius[coords$kept]
    cap <- if (is.null(max)) 0L else vx_whole_number(max, "max", 1, .Machine$integer.max - 1)
    count <- vx_flag(count, "count")
    eps <- vx_eps(eps)
    search <- vx_choice(search, "search", missing(search), nn_radius)
    search <- vx_resolve_search(search, index$size, index$dim, eps, cluster)
    threads <- vx_threads(threads)
    progress <- vx_progress_delay(progress)
    boundary <- vx_choice(boundary, "boundary", missing(boundary), nn_radius)
    zero <- vx_radius_exclude(exclude, is.null(query)) == "zero"
    if (!is.null(query) && vx_row_count(coords) == 0L) {
        out <- if (count) integer(0) else list(index = list(), distance = list())
    } else if (sharded) {
        vx_no_cluster(cluster)
        if (boundary != "closed" || length(radius) != 1L)
            vx_stop("a cluster index searches one closed radius for all queries")
        settings <- vx_shard_search(eps, search, threads, vx_exclusion(zero = zero, self = FALSE), metric = metric)
        out <- if (is.null(query)) vx_sharded_self_radius(index, radius, cap, count, settings)
               else vx_sharded_radius(index, vx_coordinate_matrix(coords), radius, cap, count, settings)
    } else if (!is.null(cluster)) {
        vx_check_cluster(cluster)
        if (boundary != "closed" || length(radius) != 1L)
            vx_stop("`cluster` searches one closed radius for all queries: leave `cluster` out")
        out <- vx_radius_cluster(cluster, index, coords, radius, cap, count, eps, search, threads,
                                 metric, zero)
    } else {
        out <- vx_call_index_radius(index$tree_pointer, coords, radius = radius, max = cap, count = count, eps = eps,
                                    search = search, threads = threads,
                                    exclusion = vx_exclusion(zero = zero, self = is.null(query)), progress = progress,
                                    metric = metric, open = boundary == "open")
    }
    if (!is.null(coords$rownames)) {
        if (count) names(out) <- coords$rownames else names(out$index) <- names(out$distance) <- coords$rownames
    }
    out <- vx_place_radius_rows(vx_renumber_radius(out, index$rows), coords$kept, coords$nrow, count)
    if (!is.null(coords$kept) && !is.null(coords$all_rownames)) {
        if (count) names(out) <- coords$all_rownames
        else names(out$index) <- names(out$distance) <- coords$all_rownames
    }
    out
}

# nn_radius()'s `exclude`: the indexed rows' own searches (`self_search`)
# leave out each row's own entry ("self", the default) or every row at
# distance 0 ("zero"); a query's, as nn_query()'s, none ("none", the
# default) or those at distance 0.
vx_radius_exclude <- function(exclude, self_search) {
    if (!self_search) return(vx_query_exclude(if (is.null(exclude)) "none" else exclude, FALSE, NULL, TRUE))
    if (is.null(exclude)) return("self")
    choices <- function(exclude = c("self", "zero")) NULL
    if (identical(exclude, "none"))
        vx_stop(paste("`exclude = \"none\"` applies to a `query`: the indexed rows' own searches leave out each",
                      "row's own entry (\"self\") or every row at distance 0 (\"zero\")"))
    vx_choice(exclude, "exclude", FALSE, choices)
}

# A query given as one point, a plain vector of the index's dimension, as
# a one-row matrix (its names, when it has them, its column names).
vx_query_table <- function(index, query) {
    if (!is.null(dim(query)) || !is.atomic(query) || is.object(query) || !(is.numeric(query) || is.logical(query)))
        return(query)
    if (length(query) != index$dim)
        vx_stop(sprintf(paste("`query` as a vector is one point, and must have the index's %d coordinates, not",
                              "%d: give several points as the rows of a matrix"), index$dim, length(query)))
    matrix(query, nrow = 1L, dimnames = list(NULL, names(query)))
}

# The query's coordinates in the index's column order: matched by name when
# the index and the query have column names, else by position.
vx_query_coordinates <- function(index, query, metric = vx_euclidean, na = "fail") {
    read <- function(selected) {
        if (na == "omit") vx_complete_coordinates(query, selected, "query", refuse_all = FALSE, metric = metric)
        else vx_column_data(query, selected, "query", metric)
    }
    vx_check_table(query, "query")
    wanted <- index$columns
    named <- !is.null(wanted) && all(!is.na(wanted) & nzchar(wanted)) && !anyDuplicated(wanted)
    if (named) {
        have <- colnames(query)
        # A matrix without column names (as matrix-based searches take it)
        # is read by position when it has the index's number of columns.
        if (is.null(have) && ncol(query) == index$dim) return(read(seq_len(index$dim)))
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
    read(selected)
}

# nn_query()'s `exclude`: the query points are not the indexed rows, so
# there is no row of their own to leave out; "none" reports indexed rows
# equal to a query point (at distance 0), "zero" leaves them out.
# `exclude_zero`, its earlier name as a flag, is still taken, with a warning.
vx_query_exclude <- function(exclude, missing_exclude, exclude_zero, missing_exclude_zero) {
    if (!missing_exclude_zero) {
        if (!missing_exclude) vx_stop("give `exclude` or `exclude_zero`, not both (`exclude_zero` is its old name)")
        zero <- vx_flag(exclude_zero, "exclude_zero")
        cond <- structure(class = c("veltharix_warning", "deprecatedWarning", "warning", "condition"), list(
            message = sprintf("`exclude_zero` is deprecated: give `exclude = \"%s\"` instead",
                              if (zero) "zero" else "none"), call = NULL))
        warning(cond)
        return(if (zero) "zero" else "none")
    }
    if (identical(exclude, "self"))
        vx_stop(paste("`exclude = \"self\"` leaves out a row's own entry in the rows' own searches (nn_search(),",
                      "nn_radius() without `query`); query points are not indexed rows: give \"none\" or \"zero\""))
    vx_choice(exclude, "exclude", missing_exclude, nn_query)
}
