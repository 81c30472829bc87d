# One wrapper per .Call routine, and the package's only .Calls: the R
# functions call these with named arguments, and each hands the routine its
# data and, where it takes options, one named list of them (the routine
# checks every option again, so a direct call cannot crash it). The test
# build's own routine (src/r/test_hooks.cpp) is the tests' to call.
# `coords` is what vx_coordinates() or vx_query_coordinates() found (NULL
# data: the indexed rows themselves); `tree` is vx_tree_settings()'s list;
# `search` is the search resolved, "standard", "priority" or, where a
# routine offers it, "brute".

# Codes of the library's splitting and shrinking rules.
vx_split_codes <- c(kd = 0L, midpt = 1L, fair = 2L, sl_midpt = 5L, sl_fair = 4L)
vx_shrink_codes <- c(none = 0L, simple = 1L, centroid = 2L)

vx_tree_options <- function(tree) {
    list(bd_tree = tree$tree == "bd", split = vx_split_codes[[tree$split]], shrink = vx_shrink_codes[[tree$shrink]],
         bucket_size = tree$bucket_size)
}

# The position in coords$columns of the first column holding a value that is
# not finite or beyond `largest`, or 0 when every one is fit.
vx_call_first_unfit_column <- function(coords, largest) {
    .Call("VX_first_unfit_column", coords$data, coords$columns, as.double(largest), PACKAGE = "Veltharix")
}

# get_NN's job over the rows: every row's k nearest other rows, by default
# at a non-zero Euclidean distance within get_NN's bound; `exclusion` as
# vx_exclusion()'s, max_distance in `metric` (vx_metric()'s). With
# count_zeros, when slots are empty, also `zeros`, each row's number of
# other rows at distance 0 (else NULL). `ties` is one of vx_tie_codes'
# names; "all" answers lists, as nn_radius().
vx_call_all_knn <- function(coords, tree, k, eps, search, threads, progress, count_zeros = FALSE,
                            exclusion = vx_exclusion(zero = TRUE, self = FALSE), max_distance = vx_far_distance,
                            metric = vx_euclidean, ties = "tree") {
    .Call("VX_all_knn", coords$data, coords$columns,
          c(vx_tree_options(tree), list(k = k, eps = eps, search = search, threads = threads,
                                        progress = progress, count_zeros = count_zeros,
                                        report_zero = exclusion$report_zero, drop_self = exclusion$drop_self,
                                        max_distance = max_distance, metric = metric$name, p = metric$p,
                                        ties = vx_tie_codes[[ties]])),
          PACKAGE = "Veltharix")
}

# Rows first + 1 .. first + count of the rows' own searches, on a tree over
# all rows, Euclidean, under max_distance as vx_call_all_knn() takes it;
# `zeros` as vx_call_all_knn's.
vx_call_all_knn_rows <- function(coords, tree, k, eps, search, threads, exclusion, max_distance, first, count,
                                 count_zeros = FALSE, ties = "tree") {
    .Call("VX_all_knn_rows", coords$data, coords$columns,
          c(vx_tree_options(tree), list(k = k, eps = eps, search = search, threads = threads,
                                        report_zero = exclusion$report_zero, max_distance = max_distance,
                                        drop_self = exclusion$drop_self, count_zeros = count_zeros,
                                        ties = vx_tie_codes[[ties]])),
          first, count, PACKAGE = "Veltharix")
}

# An index's tree statistics, its dump text, and an index read from dump
# text (list(pointer, shape)); the tree of one loaded from a file is built
# again first.
vx_call_index_stats <- function(pointer) .Call("VX_index_stats", pointer, PACKAGE = "Veltharix")
vx_call_index_dump <- function(pointer) .Call("VX_index_dump", pointer, PACKAGE = "Veltharix")
vx_call_index_read_dump <- function(text) .Call("VX_index_read_dump", text, PACKAGE = "Veltharix")

# The indexed rows' coordinates of an index made by nn_index(), NULL for
# one read from a dump.
vx_call_index_points <- function(pointer) .Call("VX_index_points", pointer, PACKAGE = "Veltharix")

# What an index's tree reports of itself (its points, dimensions, tree kind,
# bucket size and rules), against which vx_check_index() checks its fields.
vx_call_index_shape <- function(pointer) .Call("VX_index_shape", pointer, PACKAGE = "Veltharix")

# An index's external pointer; `progress` as vx_progress_delay() gives it.
vx_call_index_build <- function(coords, tree, threads, progress = -1) {
    .Call("VX_index_build", coords$data, coords$columns,
          c(vx_tree_options(tree), list(threads = threads, progress = progress)), PACKAGE = "Veltharix")
}

# `metric` is vx_metric()'s; max_distance is in that metric.
# `ties` is one of vx_tie_codes' names; "all" answers lists, as nn_radius().
vx_call_index_knn <- function(pointer, coords, k, eps, search, threads, exclusion, max_distance, progress = -1,
                              metric = vx_euclidean, ties = "tree") {
    .Call("VX_index_knn", pointer, coords$data, coords$columns,
          list(k = k, eps = eps, search = search, threads = threads,
               report_zero = exclusion$report_zero, max_distance = max_distance, drop_self = exclusion$drop_self,
               progress = progress, metric = metric$name, p = metric$p, ties = vx_tie_codes[[ties]]),
          PACKAGE = "Veltharix")
}

# The routines' codes of the tie rules (src/r/tie_rule.h).
vx_tie_codes <- c(tree = 0L, row = 1L, all = 2L)

# `max` 0 for no cap. A query of indexed rows (NULL coords$data: all of
# them; else those from first_row on, 0-based) can leave each row itself out.
# `radius` is one distance in `metric` (vx_metric()'s) or one per query row;
# `open` leaves out the points at exactly the radius.
vx_call_index_radius <- function(pointer, coords, radius, max, count, eps, search, threads, exclusion,
                                 progress = -1, first_row = -1L, metric = vx_euclidean, open = FALSE) {
    .Call("VX_index_radius", pointer, coords$data, coords$columns,
          list(radius = radius, max = max, count = count, eps = eps, search = search,
               threads = threads, drop_self = exclusion$drop_self, report_zero = exclusion$report_zero,
               progress = progress, first_row = first_row,
               metric = metric$name, p = metric$p, open = open),
          PACKAGE = "Veltharix")
}

# What a search leaves out of a point's neighbours: `zero`, every point at
# distance 0 (get_NN's rule: the row itself and its exact duplicates);
# `self`, the row itself only, where the query points are the indexed rows.
# Radius searches report distance 0 unless `zero`.
vx_exclusion <- function(zero, self) list(report_zero = !zero, drop_self = self)

# The neighbour graph of nn_graph(), as list(p, i, x) of its
# compressed-column matrix or list(from, to, value) of its edges; `graph`
# is vx_graph_codes()'s list. vx_call_graph_knn searches as
# vx_call_all_knn() does, vx_call_index_graph an index's own rows (k = 0:
# those within `radius`).
vx_call_graph_knn <- function(coords, tree, k, eps, search, threads, progress, graph,
                              exclusion = vx_exclusion(zero = TRUE, self = FALSE), max_distance = vx_far_distance,
                              metric = vx_euclidean) {
    .Call("VX_graph_knn", coords$data, coords$columns,
          c(vx_tree_options(tree), list(k = k, eps = eps, search = search, threads = threads, progress = progress,
                                        report_zero = exclusion$report_zero, drop_self = exclusion$drop_self,
                                        max_distance = max_distance, metric = metric$name, p = metric$p),
            graph),
          PACKAGE = "Veltharix")
}

# The graph of neighbour lists made elsewhere (a cluster index's shards):
# row r's counts[r] neighbours, 1-based rows, and their distances, one
# row's after the other.
vx_call_graph_lists <- function(counts, rows, distances, threads, progress, graph) {
    .Call("VX_graph_lists", as.integer(counts), as.integer(rows), as.double(distances),
          c(list(threads = threads, progress = progress), graph), PACKAGE = "Veltharix")
}

vx_call_index_graph <- function(pointer, k, radius, eps, search, threads, exclusion, max_distance, progress, graph,
                                metric = vx_euclidean, ties = "tree") {
    .Call("VX_index_graph", pointer,
          c(list(k = k, radius = radius, eps = eps, search = search, threads = threads, progress = progress,
                 report_zero = exclusion$report_zero, drop_self = exclusion$drop_self, max_distance = max_distance,
                 metric = metric$name, p = metric$p, ties = vx_tie_codes[[ties]]),
            graph),
          PACKAGE = "Veltharix")
}
