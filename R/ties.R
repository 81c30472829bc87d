# The order of neighbours at equal distances (`ties`): "tree", the order
# the search's walk met them in (get_NN's); "row", by row number, the
# lowest-numbered rows tied at the k-th distance filling the last slots;
# "all", every row tied at the k-th distance as well, in lists (as
# nn_radius() answers). "row" and "all" give the same answer whatever
# tree, split rule, bucket size, search, threads or shards found it; an
# approximate search's answers are its tree's own, so they need eps = 0.
vx_ties <- function(ties, missing_ties, eps, fun) {
    ties <- vx_choice(ties, "ties", missing_ties, fun)
    if (ties != "tree" && eps > 0)
        vx_stop(sprintf(paste("`ties = \"%s\"` needs an exact search, and eps = %s makes it approximate (its answers",
                              "depend on the tree): give eps = 0, or ties = \"tree\""), ties, format(eps)))
    ties
}
