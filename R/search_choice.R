# Which search answers an R call: the one asked for, or for "auto" the scan
# of every point where it was measured faster than the tree's exact search
# (bench/README.md, "The scan and the tree"), the depth-first tree
# search otherwise. Both give the same distances; only rows at equal
# distances may come in another order (the scan's by row number).
#
# One thread, uniform data, k = 10, all-kNN: the tree's time / the scan's
# (a shared machine under a load of 5 to 10 on 15 cores):
#   n = 2e4: 8-D 1.2, 10-D 2.0, 12-D 5.1, 16-D 7 to 10
#   n = 1e5: 8-D 0.37, 10-D 1.0, 12-D 2.1, 16-D 8.1
# The scan's cost grows as n^2 d; at 12-D the tree's advantage shrinks by
# about 2.4 from 2e4 to 1e5, which puts the crossing near 3e5, so 12 to 15
# dimensions are scanned up to 2e5 rows. From 16 dimensions the tree
# visits nearly every point and the scan won by far at every n measured.
# Below 12 it won only at some sizes (10-D, 2e4 rows) and those stay on the
# tree, with the tree's order of ties. k, and the number of queries of an
# index, move both the same way, so the choice does not take them. An approximate search
# (eps > 0) is the tree's to make, and so is a cluster's (its workers
# search slices of the rows on their own trees).
vx_scan_pays <- function(n, dim, eps) {
    eps == 0 && (dim >= 16L || (dim >= 12L && n <= 2e5))
}

# "auto" resolved; `tree_given`: nn_search() was given a tree argument,
# whose tie order it then keeps.
vx_resolve_search <- function(search, n, dim, eps, cluster = NULL, tree_given = FALSE) {
    if (search == "brute" && !is.null(cluster))
        vx_stop("`search = \"brute\"` runs in this R process only: leave out `cluster`, or give another `search`")
    if (search != "auto") return(search)
    if (is.null(cluster) && !tree_given && vx_scan_pays(n, dim, eps)) "brute" else "standard"
}

# The leaves of the tree "auto" searches in nn_search() when no tree
# argument was given: 16 rows, where get_NN's tree has one. With one row a
# leaf a search steps through a split node for every row it passes; larger
# leaves trade those steps for distances, which cost little. All-kNN,
# uniform data unless said, k = 10, one thread, seconds, the fastest of
# the runs (bench/README.md, "Leaves for auto" and "Leaves of 16 in every
# dimension"):
#   leaves of                1     8     16    24    32
#   2-D, n = 1e6 (*)        1.94  1.28  1.27  1.23  1.28
#   3-D, n = 1e6 (*)        3.38  2.06  2.01  1.92  1.94
#   3-D clustered, 1e6 (*)  3.51  2.22  2.03  2.03  2.07
#   4-D, n = 1e5            0.61  0.34  0.29  0.28  0.28
#   6-D                     2.97  1.67  0.89  0.88  0.83
#   8-D                     6.26  3.11  2.26  2.12  2.20
#   10-D                    18.8  8.5   7.3   7.1   7.4
#   12-D                    49.7  24.8  22.9  25.8  21.7
# ((*) two runs on a quiet machine; the others 1 to 5 on a busy one.)
# From 16 on the gain flattens; 16 is also the smallest tree of those.
vx_auto_bucket <- 16L

# `settings` (vx_tree_settings()'s) for the search "auto" resolved to:
# unchanged unless "auto" chose the exact search of the tree and no tree
# argument was given (an approximate search's answers are its tree's own).
vx_auto_tree <- function(settings, search, auto, tree_given, eps) {
    if (auto && search == "standard" && !tree_given && eps == 0) settings$bucket_size <- vx_auto_bucket
    settings
}
