# nn_query() and nn_search() on one process against a local PSOCK cluster of
# two workers, one thread each: uniform 3-D data, k = 10, 10^6 reference
# rows and 10^6 query rows. Wall-clock seconds of the whole call (sending
# the queries, the workers' searches, the results coming back; nn_query()'s
# first call also sends the index, which the workers keep and build once,
# and nn_search() sends the rows and builds every call), medians of 3.
#
#   R_LIBS=build/Rlib Rscript bench/cluster.R [n]

library(Veltharix)
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args)) as.numeric(args[1L]) else 1e6
set.seed(1)
x <- matrix(runif(3 * n), ncol = 3)
q <- matrix(runif(3 * n), ncol = 3)
cl <- parallel::makePSOCKcluster(2L)
parallel::clusterCall(cl, function(paths) invisible(.libPaths(paths)), .libPaths())
parallel::clusterCall(cl, function() invisible(loadNamespace("Veltharix")))
timed <- function(f) median(replicate(3L, system.time(f())[["elapsed"]]))
index <- nn_index(x)
invisible(nn_query(index, q[1:10, ], k = 10))  # the tree is built
rows <- list(
    c("nn_query, 1 process", timed(function() nn_query(index, q, k = 10))),
    c("nn_query, 2 workers", timed(function() nn_query(index, q, k = 10, cluster = cl))),
    c("nn_search, 1 process", timed(function() nn_search(x, k = 10))),
    c("nn_search, 2 workers", timed(function() nn_search(x, k = 10, cluster = cl))))
stopifnot(identical(nn_query(index, q, k = 10, cluster = cl), nn_query(index, q, k = 10)))
cat(sprintf("n = %g, d = 3, k = 10, 1 thread per process\n", n))
for (r in rows) cat(sprintf("%-22s %7.2f s\n", r[1], as.numeric(r[2])))
parallel::stopCluster(cl)
