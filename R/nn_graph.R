# Neighbour graphs: every row's neighbours as an n x n sparse matrix or an
# edge list, built in compiled code from the searches' own answers.

nn_graph <- function(x, k = NULL, radius = NULL, ..., symmetrize = c("none", "union", "mutual"),
                     weight = c("distance", "connectivity", "snn"), output = c("sparse", "edges"), jaccard = FALSE) {
    symmetrize <- vx_choice(symmetrize, "symmetrize", missing(symmetrize), nn_graph)
    weight <- vx_choice(weight, "weight", missing(weight), nn_graph)
    output <- vx_choice(output, "output", missing(output), nn_graph)
    sparse <- if (output == "sparse") vx_sparse_class()
    jaccard <- vx_flag(jaccard, "jaccard")
    if (jaccard && weight != "snn")
        vx_stop(sprintf("`jaccard` applies to weight = \"snn\" only, not weight = \"%s\"", weight))
    if (is.null(k) == is.null(radius))
        vx_stop(if (is.null(k)) "give `k` (the neighbours of each row) or `radius` (their largest distance)"
                else "give `k` or `radius`, not both")
    from_index <- inherits(x, "nn_index")
    from_shards <- inherits(x, "nn_cluster_index")
    given <- vx_graph_arguments(list(...), from_index || from_shards)
    a <- given$values
    if (from_index) vx_check_index(x) else if (from_shards) vx_check_cluster_index(x)
    metric <- vx_metric(a$metric, a$p, !"metric" %in% given$named, !"p" %in% given$named, nn_search,
                        if (from_index || from_shards) vx_index_metric(x) else vx_euclidean)
    if (from_index || from_shards) {
        n <- x$size
        rownames <- x$rownames
        # The rows nn_index(na = "omit") left out, which have no edges.
        omitted <- if (!is.null(x$rows)) list(kept = x$rows, nrow = x$nrow, all_rownames = x$all_rownames)
    } else {
        coords <- vx_coordinates(x, a$columns, metric, vx_na(a$na, !"na" %in% given$named))
        n <- vx_row_count(coords)
        rownames <- coords$rownames
        omitted <- if (!is.null(coords$kept)) coords[c("kept", "nrow", "all_rownames")]
    }
    if (!is.null(k)) k <- vx_whole_number(k, "k", 1, n, if (is.null(omitted)) sprintf("1 and nrow(x) = %d", n)
                                          else sprintf("1 and the %d rows without a missing coordinate", n))
    if (!is.null(radius)) radius <- vx_bound(radius, "radius", 0)
    threads <- vx_threads(a$threads)
    eps <- vx_eps(a$eps)
    search <- vx_choice(a$search, "search", !"search" %in% given$named, nn_search)
    # The graph takes the tree's neighbours, ties in the tree's order
    # unless `ties` asks for a rule: "auto" is its standard search.
    if (search == "brute")
        vx_stop("nn_graph() searches a tree: give `search = \"standard\"` or `\"priority\"`, not \"brute\"")
    if (search == "auto") search <- "standard"
    exclude <- vx_choice(a$exclude, "exclude", !"exclude" %in% given$named, nn_search)
    progress <- vx_progress_delay(a$progress)
    max_distance <- vx_bound(a$max_distance, "max_distance", 0, strict = TRUE)
    ties <- vx_ties(a$ties, !"ties" %in% given$named, eps, nn_search)
    if (!is.null(radius) && "ties" %in% given$named)
        vx_stop("`ties` applies to k-nearest graphs; a radius graph holds every row within `radius`")
    if (!is.null(radius)) {
        if ("max_distance" %in% given$named)
            vx_stop("`max_distance` applies to k-nearest graphs; a radius graph is bounded by `radius`")
        max_distance <- Inf
    }
    graph <- vx_graph_codes(symmetrize, weight, jaccard, output)
    exclusion <- vx_exclusion(zero = exclude == "zero", self = exclude == "self")

    if (from_shards) {
        out <- vx_cluster_graph(x, k, radius, eps, search, threads, exclude, max_distance, progress, graph, metric)
    } else if (from_index) {
        out <- vx_call_index_graph(x$tree_pointer, k = if (is.null(k)) 0L else k, radius = radius, eps = eps,
                                   search = search, threads = threads, exclusion = exclusion,
                                   max_distance = max_distance, progress = progress, graph = graph, metric = metric,
                                   ties = ties)
    } else {
        settings <- vx_tree_settings(a$tree, a$split, a$shrink, a$bucket_size, !"tree" %in% given$named,
                                     !"split" %in% given$named, !"shrink" %in% given$named, nn_search)
        if (!is.null(k) && ties == "tree") {
            # nn_search()'s own road, whatever the exclusion, cap and metric;
            # a tie rule completes an index's answers.
            out <- vx_call_graph_knn(coords, tree = settings, k = k, eps = eps, search = search,
                                     threads = threads, progress = progress, graph = graph, exclusion = exclusion,
                                     max_distance = max_distance, metric = metric)
        } else {
            index <- vx_call_index_build(coords, tree = settings, threads = threads, progress = progress)
            out <- vx_call_index_graph(index, k = if (is.null(k)) 0L else k, radius = radius, eps = eps,
                                       search = search, threads = threads, exclusion = exclusion,
                                       max_distance = max_distance, progress = progress, graph = graph,
                                       metric = metric, ties = ties)
        }
    }
    capped <- attr(out, "capped")
    if (max_distance == vx_far_distance && !is.null(capped) && capped > 0) vx_warn_graph_capped(capped, n, k)
    if (!is.null(omitted)) {
        out <- vx_place_graph_rows(out, omitted$kept, omitted$nrow)
        n <- omitted$nrow
        rownames <- omitted$all_rownames
    }
    if (output == "edges") {
        edges <- list(from = out$from, to = out$to, value = out$value)
        names(edges)[3L] <- if (weight == "distance") "distance" else "weight"
        return(structure(edges, class = "data.frame", row.names = .set_row_names(length(out$from))))
    }
    new(sparse, i = out$i, p = out$p, x = out$x, Dim = c(n, n), Dimnames = list(rownames, rownames))
}

# The class of the sparse graph, Matrix's dgCMatrix, its namespace loaded
# for it. Matrix is not loaded with the package: its classes and methods
# take some 150 MB of the R session that loads them, which only those who
# ask for a sparse graph should pay. It comes with R as a recommended
# package; an R without it can still have the edges.
vx_sparse_class <- function() {
    if (!requireNamespace("Matrix", quietly = TRUE))
        vx_stop("output = \"sparse\" needs the Matrix package, which this R does not have: install it, or give",
                " output = \"edges\"")
    methods::getClass("dgCMatrix", where = asNamespace("Matrix"))
}

# Warns, as nn_search() does of its NA slots, that get_NN's bound, given as
# `max_distance`, kept `capped` of the rows' neighbours out of the graph.
vx_warn_graph_capped <- function(capped, n, k) {
    cond <- structure(class = c("veltharix_warning", "warning", "condition"), list(message = sprintf(paste(
        "%.0f of the %.0f neighbours (k = %d for each of %d rows) are missing from the graph because they lie",
        "farther than sqrt(%s) (about %.0f), get_NN's bound given as `max_distance`: scale the columns (e.g. with",
        "scale()) or leave `max_distance` at its default, Inf"), capped, as.double(n) * k, k, n, format(vx_far_squared, digits = 8L),
        vx_far_distance), call = NULL))
    warning(cond)
}

# The largest graph nn_graph() makes: a dgCMatrix's entries (and a data
# frame's rows) are indexed by R's integers.
vx_graph_max_entries <- .Machine$integer.max

# The graph routines' options for the graph asked for.
vx_graph_codes <- function(symmetrize, weight, jaccard, output) {
    list(symmetrize = match(symmetrize, c("none", "union", "mutual")) - 1L,
         weight = if (weight == "snn") 2L + jaccard else match(weight, c("distance", "connectivity")) - 1L,
         output = match(output, c("sparse", "edges")) - 1L, max_entries = vx_graph_max_entries)
}

# The search arguments nn_graph() passes on (`...`): nn_search()'s, by
# name, with nn_search()'s defaults for those not given; an index brings
# its own columns and tree. Returns the values and the names given. An
# argument nn_search() has and nn_graph() does not hand to its routines
# yet is refused by name rather than ignored.
vx_graph_passed <- c("columns", "threads", "eps", "tree", "split", "shrink", "bucket_size", "search", "exclude",
                     "max_distance", "progress", "metric", "p", "ties", "na")

vx_graph_arguments <- function(dots, from_index) {
    taken <- intersect(names(formals(nn_search)), vx_graph_passed)
    if (from_index) taken <- setdiff(taken, c("columns", "tree", "split", "shrink", "bucket_size", "na"))
    named <- names(dots)
    if (length(dots) && (is.null(named) || any(!nzchar(named))))
        vx_stop("the search arguments in `...` must be named (e.g. threads = 2)")
    unknown <- setdiff(named, taken)
    if (length(unknown)) {
        tree_args <- intersect(unknown, c("columns", "tree", "split", "shrink", "bucket_size", "na"))
        if (from_index && length(tree_args))
            vx_stop(sprintf("`%s` is the index's own: nn_graph() of an index searches the tree nn_index() built",
                            tree_args[1L]))
        vx_stop(sprintf("nn_graph() does not take `%s`; the search arguments it passes on are %s", unknown[1L],
                        paste0("`", taken, "`", collapse = ", ")))
    }
    if (anyDuplicated(named)) vx_stop(sprintf("`%s` is given twice", named[anyDuplicated(named)]))
    values <- lapply(formals(nn_search)[taken], eval, envir = environment(nn_search))
    values[named] <- dots
    list(values = values, named = if (is.null(named)) character(0) else named)
}
