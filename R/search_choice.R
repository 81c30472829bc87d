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
# index, move both the same way and are left out. An approximate search
# (eps > 0) is the tree's to make, and so is a cluster's (its workers
# search slices of the rows on their own trees).
vx_scan_pays <- function(n, dim, k, eps) {
    eps == 0 && (dim >= 16L || (dim >= 12L && n <= 2e5))
}

# "auto" resolved; `tree_given`: nn_search() was given a tree argument,
# whose tie order it then keeps.
vx_resolve_search <- function(search, n, dim, k, eps, cluster = NULL, tree_given = FALSE) {
    if (search == "brute" && !is.null(cluster))
        vx_stop("`search = \"brute\"` runs in this R process only: leave out `cluster`, or give another `search`")
    if (search != "auto") return(search)
    if (is.null(cluster) && !tree_given && vx_scan_pays(n, dim, k, eps)) "brute" else "standard"
}
