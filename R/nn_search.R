# The k nearest other rows of every row of a matrix or data frame.

nn_search <- function(x, k = 1, columns = NULL, threads = getOption("Veltharix.threads", 1L), eps = 0,
                      tree = c("kd", "bd"), split = c("sl_midpt", "kd", "midpt", "fair", "sl_fair"),
                      shrink = c("simple", "none", "centroid"), bucket_size = 1,
                      search = c("auto", "standard", "priority", "brute"),
                      exclude = c("self", "zero"), max_distance = Inf, cluster = NULL,
                      progress = getOption("Veltharix.progress", interactive()),
                      metric = c("euclidean", "manhattan", "maximum", "minkowski"), p = 2,
                      ties = c("tree", "row", "all"), na = c("fail", "omit")) {
    if (inherits(x, "nn_cluster_index")) {
        given <- c(columns = !missing(columns), tree = !missing(tree), split = !missing(split),
                   shrink = !missing(shrink), bucket_size = !missing(bucket_size), cluster = !is.null(cluster),
                   na = !missing(na))
        return(vx_search_cluster_index(x, k, threads, eps, search, missing(search), exclude, missing(exclude),
                                       max_distance, names(given)[given],
                                       vx_metric(metric, p, missing(metric), missing(p), nn_search,
                                                 vx_index_metric(x)), ties, missing(ties)))
    }
    metric <- vx_metric(metric, p, missing(metric), missing(p), nn_search)
    coords <- vx_coordinates(x, columns, metric, vx_na(na, missing(na)))
    # The rows searched: with na = "omit", those without a missing coordinate.
    n <- if (is.null(coords$kept)) nrow(x) else length(coords$kept)
    k <- vx_whole_number(k, "k", 1, n, if (is.null(coords$kept)) sprintf("1 and nrow(x) = %d", n)
                                       else sprintf("1 and the %d rows of `x` without a missing coordinate", n))
    vx_check_size(n, length(coords$columns), k)
    threads <- vx_threads(threads)
    eps <- vx_eps(eps)
    ties <- vx_ties(ties, missing(ties), eps, nn_search)
    settings <- vx_tree_settings(tree, split, shrink, bucket_size, missing(tree), missing(split), missing(shrink),
                                 nn_search)
    search <- vx_choice(search, "search", missing(search), nn_search)
    exclude <- vx_choice(exclude, "exclude", missing(exclude), nn_search)
    progress <- vx_progress_delay(progress)
    auto <- search == "auto"
    tree_given <- !(missing(tree) && missing(split) && missing(shrink) && missing(bucket_size))
    search <- vx_resolve_search(search, n, length(coords$columns), eps, cluster, tree_given = tree_given)
    settings <- vx_auto_tree(settings, search, auto, tree_given, eps)
    max_distance <- vx_bound(max_distance, "max_distance", 0, strict = TRUE)
    # Only get_NN's own bound, asked for by name, warns of the slots it empties.
    asked_cap <- max_distance == vx_far_distance

    zeros <- NULL
    if (!is.null(cluster)) {
        vx_check_cluster(cluster)
        vx_euclidean_only(metric, "cluster")
        out <- vx_all_knn_cluster(cluster, coords, k, threads, eps, settings, search, exclude, max_distance,
                                  count_zeros = asked_cap && exclude == "zero", ties = ties)
        zeros <- out$zeros
        out$zeros <- NULL
    } else {
        # get_NN's job, under any exclusion rule, cap, metric and tie rule;
        # what the capped-slot warning needs comes with it: each row's
        # others at distance 0.
        out <- vx_call_all_knn(coords, tree = settings, k = k, eps = eps, search = search,
                               threads = threads, progress = progress, count_zeros = asked_cap && exclude == "zero",
                               exclusion = vx_exclusion(zero = exclude == "zero", self = exclude == "self"),
                               max_distance = max_distance, metric = metric, ties = ties)
        zeros <- out$zeros
        out$zeros <- NULL
        out <- vx_name_answers(out, coords$rownames)
    }
    if (asked_cap && vx_short_answers(out, k)) vx_warn_capped(out, k, exclude, zeros)
    vx_place_knn_rows(vx_renumber_knn(out, coords$kept), coords$kept, coords$nrow, coords$all_rownames)
}

# Whether some row has fewer than k neighbours: NA slots, or (ties = "all")
# a shorter list.
vx_short_answers <- function(out, k) {
    if (is.list(out$index)) any(lengths(out$index) < k) else anyNA(out$index)
}

# The cluster's searches measure Euclidean distance only.
vx_euclidean_only <- function(metric, arg) {
    if (metric$name != "euclidean")
        vx_stop(sprintf("`%s` searches Euclidean distance only, not metric = \"%s\": leave `%s` out", arg,
                        metric$name, arg))
}

# get_NN's distance bound, FAR_DISTANCE: a squared distance, and in
# Euclidean units the `max_distance` that, with exclude = "zero", gives
# get_NN's answers (the manual spells it out as sqrt(999999.99)).
vx_far_squared <- 999999.99
vx_far_distance <- sqrt(vx_far_squared)

# Warns, once, when slots are NA only because of get_NN's bound: a row
# whose list is shorter than the rows it could list (the other rows, less
# those at distance 0 when they are left out) had some beyond the bound.
# `zeros` counts each row's others at distance 0, as the search counted
# them on its own tree when it left those out.
vx_warn_capped <- function(out, k, exclude, zeros) {
    lists <- is.list(out$index)
    n <- if (lists) length(out$index) else nrow(out$index)
    others <- rep(n - 1L, n)
    if (exclude == "zero") others <- others - zeros
    found <- if (lists) pmin(lengths(out$index), k) else rowSums(!is.na(out$index))
    capped <- sum(pmin(k, others) - found)
    if (capped > 0) {
        cond <- structure(class = c("veltharix_warning", "warning", "condition"), list(message = sprintf(paste(
            if (lists) "%d of the %.0f neighbours asked for are missing" else "%d of the %d result slots are NA",
            "because those neighbours lie farther than sqrt(%s)",
            "(about %.0f), get_NN's bound given as `max_distance`: scale the columns (e.g. with scale()) or",
            "leave `max_distance` at its default, Inf"), capped, if (lists) as.double(n) * k else length(out$index),
            format(vx_far_squared, digits = 8L), vx_far_distance),
            call = NULL))
        warning(cond)
    }
}

# A result matrix holds at most .Machine$integer.max slots (R refuses to
# allocate a larger one from compiled code); refused here with the reason.
# The coordinates themselves may be as many as R holds.
vx_check_size <- function(n, dim, k, rows = "nrow(x)") {
    limit <- .Machine$integer.max
    if (as.double(n) * k > limit)
        vx_stop(sprintf("`k` = %d is too large for %s = %d: the result would have %.0f slots, more than %d",
                        k, rows, n, as.double(n) * k, limit))
}
