# What the tie rules cost: nn_search() (every row's k nearest other rows,
# get_NN's road: exclude = "zero", the default cap) and nn_query() (the n
# rows moved by 0.25 n^(-1/3) in every coordinate, against an index of
# them), k = 10, one thread, with
# ties = "tree" (the walk's order), "row" and "all", on the all-kNN data
# of the rows suite: uniform 3-D, a tied grid (every row with 6 others at
# its nearest distance), rows with 100 distinct values (3-D, each value
# n / 100 times; "all" left out there) and uniform 8-D (at n / 10). Wall seconds, the fastest of
# `runs`, with the load average before and after: the machine is shared.
#
#   R_LIBS=build/Rlib Rscript bench/ties.R [n] [runs]

library(Veltharix)
args <- as.numeric(commandArgs(trailingOnly = TRUE))
n <- if (length(args) >= 1L) args[1L] else 1e6
runs <- if (length(args) >= 2L) as.integer(args[2L]) else 3L
k <- 10L

load_average <- function() paste(strsplit(readLines("/proc/loadavg"), " ")[[1L]][1:3], collapse = " ")
fastest <- function(f) min(vapply(seq_len(runs), function(i) {
    invisible(gc())
    system.time(f())[["elapsed"]]
}, 0))

set.seed(1)
side <- round(n^(1 / 3))
sets <- list(
    "uniform 3-D" = matrix(runif(3 * n), ncol = 3),
    "grid 3-D" = as.matrix(expand.grid(seq_len(side), seq_len(side), seq_len(side))) + 0,
    "100 values 3-D" = matrix(runif(300), ncol = 3)[sample(100, n, replace = TRUE), ],
    "uniform 8-D" = matrix(runif(8 * n / 10), ncol = 8)
)
# The grid's rows in a random order, so that the tree's order and the
# rows' differ.
sets[["grid 3-D"]] <- sets[["grid 3-D"]][sample(nrow(sets[["grid 3-D"]])), ]

cat(sprintf("load average before: %s; n = %.0f, k = %d, one thread, fastest of %d\n", load_average(), n, k, runs))
cat(sprintf("%-16s %-10s %9s %9s %9s %8s %8s\n", "data", "call", "tree", "row", "all", "row/tree", "all/tree"))
for (name in names(sets)) {
    X <- sets[[name]]
    index <- nn_index(X)
    Q <- X + 0.25 / side
    calls <- list(
        nn_search = function(ties) nn_search(X, k = k, threads = 1, ties = ties, progress = FALSE),
        nn_query = function(ties) nn_query(index, Q, k = k, threads = 1, ties = ties, progress = FALSE)
    )
    for (call in names(calls)) {
        f <- calls[[call]]
        # Every row of the 100 values ties with n / 100 others at its
        # k-th distance: "all" would list 10^10 neighbours.
        rules <- if (name == "100 values 3-D") c("tree", "row") else c("tree", "row", "all")
        t <- vapply(c("tree", "row", "all"), function(ties)
            if (ties %in% rules) fastest(function() f(ties)) else NA_real_, 0)
        cat(sprintf("%-16s %-10s %9.3f %9.3f %9.3f %8.2f %8.2f\n", name, call, t[1], t[2], t[3], t[2] / t[1],
                    t[3] / t[1]))
    }
}
cat(sprintf("load average after: %s\n", load_average()))
