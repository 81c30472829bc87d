# The k nearest other rows of every row of a matrix or data frame.

nn_search <- function(x, k = 1, columns = NULL, threads = getOption("Veltharix.threads", 1L), eps = 0,
                      tree = c("kd", "bd"), split = c("sl_midpt", "kd", "midpt", "fair", "sl_fair"),
                      shrink = c("simple", "none", "centroid"), bucket_size = 1, search = c("standard", "priority"),
                      exclude = c("zero", "self"), max_distance = sqrt(999999.99), cluster = NULL,
                      progress = getOption("Veltharix.progress", interactive())) {
    coords <- vx_coordinates(x, columns)
    n <- nrow(x)
    k <- vx_whole_number(k, "k", 1, n, sprintf("1 and nrow(x) = %d", n))
    vx_check_size(n, length(coords$columns), k)
    threads <- vx_threads(threads)
    eps <- vx_eps(eps)
    settings <- vx_tree_settings(tree, split, shrink, bucket_size, missing(tree), missing(split), missing(shrink))
    search <- vx_choice(search, "search", missing(search))
    exclude <- vx_choice(exclude, "exclude", missing(exclude))
    progress <- vx_progress_delay(progress)
    default_cap <- missing(max_distance)
    max_distance <- vx_bound(max_distance, "max_distance", 0, strict = TRUE)

    if (!is.null(cluster)) {
        vx_check_cluster(cluster)
        out <- vx_all_knn_cluster(cluster, coords, k, threads, eps, settings, search, exclude, max_distance)
    } else if (exclude == "zero" && max_distance == vx_far_distance) {
        out <- vx_all_knn(coords, k, threads, eps, settings$tree, settings$split, settings$shrink,
                          settings$bucket_size, search, progress)
    } else {
        # The rows' own queries on an index of them.
        index <- .Call("VX_index_build", coords$data, coords$columns, settings$tree == "bd",
                       vx_split_codes[[settings$split]], vx_shrink_codes[[settings$shrink]], settings$bucket_size,
                       threads, PACKAGE = "Veltharix")
        out <- .Call("VX_index_knn", index, NULL, NULL, k, eps, search == "priority", threads, exclude == "self",
                     max_distance, exclude == "self", progress, PACKAGE = "Veltharix")
        if (!is.null(coords$rownames)) rownames(out$index) <- rownames(out$distance) <- coords$rownames
    }
    if (default_cap && anyNA(out$index)) vx_warn_capped(out, coords, k, exclude)
    out
}

# get_NN's distance bound in Euclidean units.
vx_far_distance <- sqrt(999999.99)

# Warns, once, when slots are NA only because of the default bound: a row
# whose list is shorter than the rows it could list (the other rows, less
# those at distance 0 when they are left out) had some beyond the bound.
vx_warn_capped <- function(out, coords, k, exclude) {
    n <- nrow(out$index)
    others <- rep(n - 1L, n)
    if (exclude == "zero") {
        index <- .Call("VX_index_build", coords$data, coords$columns, FALSE, 5L, 1L, 1L, 1L, PACKAGE = "Veltharix")
        others <- others - .Call("VX_index_radius", index, NULL, NULL, 0, 0L, TRUE, 0, FALSE, 1L, TRUE, -1,
                                 PACKAGE = "Veltharix")
    }
    capped <- sum(pmin(k, others) - rowSums(!is.na(out$index)))
    if (capped > 0) {
        cond <- structure(class = c("veltharix_warning", "warning", "condition"), list(message = sprintf(paste(
            "%d of the %d result slots are NA because those neighbours lie farther than sqrt(999999.99)",
            "(about 1000), the default `max_distance`: scale the columns (e.g. with scale()) or give",
            "`max_distance = Inf`"), capped, length(out$index)), call = NULL))
        warning(cond)
    }
}

# Codes of the library's splitting and shrinking rules.
vx_split_codes <- c(kd = 0L, midpt = 1L, fair = 2L, sl_midpt = 5L, sl_fair = 4L)
vx_shrink_codes <- c(none = 0L, simple = 1L, centroid = 2L)

# The search behind nn_search(): get_NN's own work (the same tree, the same
# exact search per row, so with the default arguments the same result), run
# by a .Call routine that writes R's result matrices in place, answers on
# `threads` threads (0: every core) and can be interrupted; a progress bar
# shows once it has run `progress` seconds (negative: never). It reads the
# coordinates where `coords` (from vx_coordinates()) holds them. Empty slots
# come back as NA.
vx_all_knn <- function(coords, k, threads, eps, tree, split, shrink, bucket_size, search, progress = -1) {
    out <- .Call("VX_all_knn", coords$data, coords$columns, k, eps, tree == "bd", vx_split_codes[[split]],
                 vx_shrink_codes[[shrink]], bucket_size, search == "priority", threads, progress,
                 PACKAGE = "Veltharix")
    if (!is.null(coords$rownames)) rownames(out$index) <- rownames(out$distance) <- coords$rownames
    out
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
