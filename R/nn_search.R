# The k nearest other rows of every row of a matrix or data frame.

nn_search <- function(x, k = 1, columns = NULL, threads = getOption("Veltharix.threads", 1L), eps = 0,
                      tree = c("kd", "bd"), split = c("sl_midpt", "kd", "midpt", "fair", "sl_fair"),
                      shrink = c("simple", "none", "centroid"), bucket_size = 1,
                      search = c("auto", "standard", "priority", "brute"),
                      exclude = c("zero", "self"), max_distance = sqrt(999999.99), cluster = NULL,
                      progress = getOption("Veltharix.progress", interactive()),
                      metric = c("euclidean", "manhattan", "maximum", "minkowski"), p = 2) {
    if (inherits(x, "nn_cluster_index")) {
        given <- c(columns = !missing(columns), tree = !missing(tree), split = !missing(split),
                   shrink = !missing(shrink), bucket_size = !missing(bucket_size), cluster = !is.null(cluster))
        return(vx_search_cluster_index(x, k, threads, eps, search, missing(search), exclude, missing(exclude),
                                       max_distance, missing(max_distance), names(given)[given],
                                       vx_metric(metric, p, missing(metric), missing(p), nn_search,
                                                 vx_index_metric(x))))
    }
    coords <- vx_coordinates(x, columns)
    n <- nrow(x)
    k <- vx_whole_number(k, "k", 1, n, sprintf("1 and nrow(x) = %d", n))
    vx_check_size(n, length(coords$columns), k)
    threads <- vx_threads(threads)
    eps <- vx_eps(eps)
    settings <- vx_tree_settings(tree, split, shrink, bucket_size, missing(tree), missing(split), missing(shrink),
                                 nn_search)
    search <- vx_choice(search, "search", missing(search), nn_search)
    exclude <- vx_choice(exclude, "exclude", missing(exclude), nn_search)
    progress <- vx_progress_delay(progress)
    auto <- search == "auto"
    tree_given <- !(missing(tree) && missing(split) && missing(shrink) && missing(bucket_size))
    search <- vx_resolve_search(search, n, length(coords$columns), eps, cluster, tree_given = tree_given)
    settings <- vx_auto_tree(settings, search, auto, tree_given, eps)
    default_cap <- missing(max_distance)
    max_distance <- vx_bound(max_distance, "max_distance", 0, strict = TRUE)
    metric <- vx_metric(metric, p, missing(metric), missing(p), nn_search)

    zeros <- NULL
    if (!is.null(cluster)) {
        vx_check_cluster(cluster)
        vx_euclidean_only(metric, "cluster")
        out <- vx_all_knn_cluster(cluster, coords, k, threads, eps, settings, search, exclude, max_distance,
                                  count_zeros = default_cap && exclude == "zero")
        zeros <- out$zeros
        out$zeros <- NULL
    } else {
        # get_NN's job, under any exclusion rule, cap and metric; what the
        # capped-slot warning needs comes with it: each row's others at
        # distance 0.
        out <- vx_call_all_knn(coords, tree = settings, k = k, eps = eps, search = search,
                               threads = threads, progress = progress, count_zeros = default_cap && exclude == "zero",
                               exclusion = vx_exclusion(zero = exclude == "zero", self = exclude == "self"),
                               max_distance = max_distance, metric = metric)
        zeros <- out$zeros
        out$zeros <- NULL
        if (!is.null(coords$rownames)) rownames(out$index) <- rownames(out$distance) <- coords$rownames
    }
    if (default_cap && anyNA(out$index)) vx_warn_capped(out, k, exclude, zeros)
    out
}

# The cluster's searches measure Euclidean distance only.
vx_euclidean_only <- function(metric, arg) {
    if (metric$name != "euclidean")
        vx_stop(sprintf("`%s` searches Euclidean distance only, not metric = \"%s\": leave `%s` out", arg,
                        metric$name, arg))
}

# get_NN's distance bound, FAR_DISTANCE: a squared distance, and in
# Euclidean units nn_search()'s default `max_distance` (which its formals
# spell out for the reader of the manual).
vx_far_squared <- 999999.99
vx_far_distance <- sqrt(vx_far_squared)

# Warns, once, when slots are NA only because of the default bound: a row
# whose list is shorter than the rows it could list (the other rows, less
# those at distance 0 when they are left out) had some beyond the bound.
# `zeros` counts each row's others at distance 0, as the search counted
# them on its own tree when it left those out.
vx_warn_capped <- function(out, k, exclude, zeros) {
    n <- nrow(out$index)
    others <- rep(n - 1L, n)
    if (exclude == "zero") others <- others - zeros
    capped <- sum(pmin(k, others) - rowSums(!is.na(out$index)))
    if (capped > 0) {
        cond <- structure(class = c("veltharix_warning", "warning", "condition"), list(message = sprintf(paste(
            "%d of the %d result slots are NA because those neighbours lie farther than sqrt(%s)",
            "(about %.0f), the default `max_distance`: scale the columns (e.g. with scale()) or give",
            "`max_distance = Inf`"), capped, length(out$index), format(vx_far_squared, digits = 8L), vx_far_distance),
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
