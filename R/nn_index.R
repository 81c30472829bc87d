# An index: a tree built once over the selected columns of a matrix or data
# frame, searched by nn_query() and nn_radius(). Its leaves hold up to 8
# points by default, not nn_search()'s 1: queries of 10 neighbours ran 9 to
# 30 % faster that way on uniform and clustered data in 2, 3 and 8
# dimensions (10^5 and 10^6 points), with a smaller tree.

nn_index <- function(x, columns = NULL, tree = c("kd", "bd"),
                     split = c("sl_midpt", "kd", "midpt", "fair", "sl_fair"),
                     shrink = c("simple", "none", "centroid"), bucket_size = 8,
                     threads = getOption("Veltharix.threads", 1L), cluster = NULL, parts = NULL,
                     recut = FALSE, metric = c("euclidean", "manhattan", "maximum", "minkowski"), p = 2,
                     progress = getOption("Veltharix.progress", interactive()), na = c("fail", "omit")) {
    na <- vx_na(na, missing(na))
    if (!is.null(cluster) || !is.null(parts)) {
        if (is.null(cluster)) vx_stop("`parts` are made by the workers of a cluster: give `cluster` too")
        if (!is.null(parts) && !missing(x)) vx_stop("give `x` or `parts`, not both")
        metric <- vx_metric(metric, p, missing(metric), missing(p), nn_index)
        settings <- vx_tree_settings(tree, split, shrink, bucket_size, missing(tree), missing(split),
                                     missing(shrink), nn_index)
        recut <- vx_flag(recut, "recut")
        if (recut && is.null(parts)) vx_stop("`recut` applies to `parts`: rows from `x` are cut by place already")
        if (na == "omit")
            vx_stop(paste("`na = \"omit\"` is not taken with `cluster`: leave out the rows with a missing coordinate",
                          "first (e.g. with stats::complete.cases())"))
        vx_progress_delay(progress)
        index <- vx_cluster_index(if (is.null(parts)) x, parts, columns, settings, vx_threads(threads), cluster,
                                  recut)
        if (metric$name != "euclidean") index$metric <- metric
        return(index)
    }
    if (!identical(recut, FALSE)) vx_stop("`recut` applies to `parts` on a cluster")
    metric <- vx_metric(metric, p, missing(metric), missing(p), nn_index)
    coords <- vx_coordinates(x, columns, metric, na)
    settings <- vx_tree_settings(tree, split, shrink, bucket_size, missing(tree), missing(split), missing(shrink),
                                 nn_index)
    threads <- vx_threads(threads)
    progress <- vx_progress_delay(progress)
    ptr <- vx_keyed(vx_call_index_build(coords, tree = settings, threads = threads, progress = progress))
    index <- list(tree_pointer = ptr, size = vx_row_count(coords), dim = length(coords$columns), columns = coords$names,
                  rownames = coords$rownames, tree = settings$tree, split = settings$split,
                  shrink = if (settings$tree == "bd") settings$shrink else NA_character_,
                  bucket_size = settings$bucket_size)
    # A Euclidean index is what it was before indexes had a metric.
    if (metric$name != "euclidean") index$metric <- metric
    # Rows left out (na = "omit"): the indexed rows' numbers in `x`, its
    # rows and row names, by which the answers are given.
    if (!is.null(coords$kept)) index[c("rows", "nrow", "all_rownames")] <- coords[c("kept", "nrow", "all_rownames")]
    structure(index, class = "nn_index")
}

# The metric an index's queries measure unless they name one; an index
# saved before indexes had one measures Euclidean distance.
vx_index_metric <- function(index) {
    metric <- index$metric
    if (is.null(metric)) return(vx_euclidean)
    if (!is.list(metric) || !identical(names(metric), c("name", "p")) || !is.character(metric$name) ||
        length(metric$name) != 1L || !(metric$name %in% c("euclidean", "manhattan", "maximum", "minkowski")) ||
        !is.numeric(metric$p) || length(metric$p) != 1L || is.na(metric$p) || metric$p < 1)
        vx_stop("`index` is damaged: its metric is not one nn_index() keeps")
    metric
}

# The tree arguments shared by nn_search() and nn_index() (`fun`, whose
# formals list the choices), checked.
vx_tree_settings <- function(tree, split, shrink, bucket_size, missing_tree, missing_split, missing_shrink, fun) {
    tree <- vx_choice(tree, "tree", missing_tree, fun)
    split <- vx_choice(split, "split", missing_split, fun)
    if (tree == "kd" && !missing_shrink)
        vx_stop("`shrink` applies to bd-trees only; give `tree = \"bd\"` or leave `shrink` out")
    shrink <- vx_choice(shrink, "shrink", missing_shrink, fun)
    bucket_size <- vx_whole_number(bucket_size, "bucket_size", 1, .Machine$integer.max)
    list(tree = tree, split = split, shrink = shrink, bucket_size = bucket_size)
}

# The tree statistics (the tree is built again first when the index was
# loaded from a file).
vx_index_stats <- function(index) vx_call_index_stats(index$tree_pointer)

vx_rules_text <- function(index) {
    kind <- if (index$tree == "bd") "bd-tree" else "kd-tree"
    if (is.na(index$split)) return(paste0(kind, " read from a dump, bucket size ", index$bucket_size))
    paste0(kind, ", split rule ", index$split, if (index$tree == "bd") paste0(", shrink rule ", index$shrink),
           ", bucket size ", index$bucket_size)
}

print.nn_index <- function(x, ...) {
    vx_check_index(x)
    stats <- vx_index_stats(x)
    cat(sprintf("<nn_index> %d rows in %d dimension%s\n", x$size, x$dim, if (x$dim == 1L) "" else "s"))
    if (!is.null(x$columns)) {
        shown <- if (length(x$columns) > 8L) c(x$columns[1:7], "...") else x$columns
        cat("columns:", paste(shown, collapse = ", "), "\n")
    }
    cat(sprintf("tree:    %s\n", vx_rules_text(x)))
    metric <- vx_index_metric(x)
    if (metric$name != "euclidean") cat(sprintf("metric:  %s\n", vx_metric_text(metric)))
    cat(sprintf("shape:   depth %d, %d leaves, %d splits%s\n", as.integer(stats[["depth"]]),
                as.integer(stats[["leaves"]]), as.integer(stats[["splits"]]),
                if (x$tree == "bd") sprintf(", %d shrinks", as.integer(stats[["shrinks"]])) else ""))
    cat(sprintf("memory:  about %s\n", format(structure(stats[["bytes"]], class = "object_size"), units = "auto")))
    invisible(x)
}

summary.nn_index <- function(object, ...) {
    vx_check_index(object)
    stats <- vx_index_stats(object)
    counts <- as.list(as.integer(stats[c("dim", "points", "bucket_size", "leaves", "trivial_leaves", "splits",
                                         "shrinks", "depth")]))
    names(counts) <- c("dim", "points", "bucket_size", "leaves", "trivial_leaves", "splits", "shrinks", "depth")
    structure(c(list(tree = object$tree, split = object$split, shrink = object$shrink), counts,
                list(aspect_ratio = stats[["aspect_ratio"]], bytes = stats[["bytes"]])),
              class = "summary.nn_index")
}

print.summary.nn_index <- function(x, ...) {
    labels <- c(tree = "tree", split = "split rule", shrink = "shrink rule", dim = "dimension",
                points = "points", bucket_size = "bucket size", leaves = "leaves",
                trivial_leaves = "empty leaves", splits = "split nodes", shrinks = "shrinking nodes",
                depth = "depth", aspect_ratio = "mean leaf aspect ratio", bytes = "memory (bytes)")
    values <- vapply(names(labels), function(n) format(x[[n]], digits = 4L), "")
    cat("Tree statistics of an nn_index\n")
    cat(paste0("  ", format(unname(labels)), "  ", values), sep = "\n")
    invisible(x)
}
