# The k nearest other rows of every row of a matrix or data frame.

nn_search <- function(x, k = 1, columns = NULL, threads = getOption("Veltharix.threads", 1L), eps = 0,
                      tree = c("kd", "bd"), split = c("sl_midpt", "kd", "midpt", "fair", "sl_fair"),
                      shrink = c("simple", "none", "centroid"), bucket_size = 1, search = c("standard", "priority")) {
    coords <- vx_coordinates(x, columns)
    n <- nrow(x)
    k <- vx_whole_number(k, "k", 1, n, sprintf("1 and nrow(x) = %d", n))
    vx_check_size(n, length(coords$columns), k)
    threads <- vx_threads(threads)
    eps <- vx_eps(eps)
    tree <- vx_choice(tree, "tree", missing(tree))
    split <- vx_choice(split, "split", missing(split))
    if (tree == "kd" && !missing(shrink))
        vx_stop("`shrink` applies to bd-trees only; give `tree = \"bd\"` or leave `shrink` out")
    shrink <- vx_choice(shrink, "shrink", missing(shrink))
    bucket_size <- vx_whole_number(bucket_size, "bucket_size", 1, .Machine$integer.max)
    search <- vx_choice(search, "search", missing(search))

    vx_all_knn(coords, k, threads, eps, tree, split, shrink, bucket_size, search)
}

# Codes of the library's splitting and shrinking rules.
vx_split_codes <- c(kd = 0L, midpt = 1L, fair = 2L, sl_midpt = 5L, sl_fair = 4L)
vx_shrink_codes <- c(none = 0L, simple = 1L, centroid = 2L)

# The search behind nn_search(): get_NN's own work (the same tree, the same
# exact search per row, so with the default arguments the same result), run
# by a .Call routine that writes R's result matrices in place, answers on
# `threads` threads (0: every core) and can be interrupted. It reads the
# coordinates where `coords` (from vx_coordinates()) holds them. Empty slots
# come back as NA.
vx_all_knn <- function(coords, k, threads, eps, tree, split, shrink, bucket_size, search) {
    out <- .Call("VX_all_knn", coords$data, coords$columns, k, eps, tree == "bd", vx_split_codes[[split]],
                 vx_shrink_codes[[shrink]], bucket_size, search == "priority", threads, PACKAGE = "Veltharix")
    if (!is.null(coords$rownames)) rownames(out$index) <- rownames(out$distance) <- coords$rownames
    out
}

# A result matrix holds at most .Machine$integer.max slots (R refuses to
# allocate a larger one from compiled code); refused here with the reason.
# The coordinates themselves may be as many as R holds.
vx_check_size <- function(n, dim, k) {
    limit <- .Machine$integer.max
    if (as.double(n) * k > limit)
        vx_stop(sprintf("`k` = %d is too large for nrow(x) = %d: the result would have %.0f slots, more than %d",
                        k, n, as.double(n) * k, limit))
}
