# The k nearest other rows of every row of a matrix or data frame.

nn_search <- function(x, k = 1, columns = NULL, threads = getOption("Veltharix.threads", 1L), eps = 0,
                      tree = c("kd", "bd"), split = c("sl_midpt", "kd", "midpt", "fair", "sl_fair"),
                      shrink = c("simple", "none", "centroid"), bucket_size = 1, search = c("standard", "priority")) {
    coords <- vx_coordinates(x, columns)
    n <- nrow(coords)
    k <- vx_whole_number(k, "k", 1, n, sprintf("1 and nrow(x) = %d", n))
    vx_check_size(n, ncol(coords), k)
    threads <- vx_threads(threads)
    eps <- vx_eps(eps)
    tree <- vx_choice(tree, "tree", missing(tree))
    split <- vx_choice(split, "split", missing(split))
    if (tree == "kd" && !missing(shrink))
        vx_stop("`shrink` applies to bd-trees only; give `tree = \"bd\"` or leave `shrink` out")
    shrink <- vx_choice(shrink, "shrink", missing(shrink))
    bucket_size <- vx_whole_number(bucket_size, "bucket_size", 1, .Machine$integer.max)
    search <- vx_choice(search, "search", missing(search))

    if (threads == 1L && eps == 0 && tree == "kd" && split == "sl_midpt" && bucket_size == 1L && search == "standard")
        return(vx_get_nn(coords, k))
    vx_all_knn(coords, k, threads, eps, tree, split, shrink, bucket_size, search)
}

# Codes of the library's splitting and shrinking rules.
vx_split_codes <- c(kd = 0L, midpt = 1L, fair = 2L, sl_midpt = 5L, sl_fair = 4L)
vx_shrink_codes <- c(none = 0L, simple = 1L, centroid = 2L)

# The configurable, multi-threaded search: one tree, every row's query on
# `threads` threads (0: every core). Empty slots come back as NA.
vx_all_knn <- function(coords, k, threads, eps, tree, split, shrink, bucket_size, search) {
    out <- .Call("VX_all_knn", coords, k, eps, tree == "bd", vx_split_codes[[split]], vx_shrink_codes[[shrink]],
                 bucket_size, search == "priority", threads, PACKAGE = "Veltharix")
    if (!is.null(rownames(coords))) rownames(out$index) <- rownames(out$distance) <- rownames(coords)
    out
}

# .C passes every vector in one piece with an int length, and get_NN
# indexes with int row and slot numbers: the data it gets (with the
# trailing column) and the two result vectors must stay within int range.
vx_check_size <- function(n, dim, k) {
    limit <- .Machine$integer.max
    if (as.double(n) * k > limit)
        vx_stop(sprintf("`k` = %d is too large for nrow(x) = %d: the result would have %.0f slots, more than %d",
                        k, n, as.double(n) * k, limit))
    if (as.double(n) * (dim + 1) > limit)
        vx_stop(sprintf("`x` is too large: %d rows and %d selected columns make more than %d values", n, dim, limit))
}

# Runs get_NN on a finite double matrix of coordinates, every column
# selected. get_NN never reads the last column of its matrix, so a column of
# zeros goes after the coordinates. Empty slots (row 0 and distance
# sqrt(999999.99)) become NA.
vx_get_nn <- function(coords, k) {
    n <- nrow(coords)
    dim <- ncol(coords)
    out <- .C("get_NN",
              data = c(coords, double(n)),
              mask = rep(1L, dim),
              dim = dim,
              k = k,
              ncol = dim + 1L,
              nrow = n,
              index = integer(n * k),
              distance = double(n * k),
              PACKAGE = "Veltharix")
    index <- matrix(out$index, nrow = n, ncol = k, byrow = TRUE)
    distance <- matrix(out$distance, nrow = n, ncol = k, byrow = TRUE)
    empty <- index == 0L
    index[empty] <- NA_integer_
    distance[empty] <- NA_real_
    if (!is.null(rownames(coords))) rownames(index) <- rownames(distance) <- rownames(coords)
    list(index = index, distance = distance)
}
