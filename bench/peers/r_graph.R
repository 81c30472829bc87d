# Neighbour graphs from R, on the benchmark's data file, one road per run
# (so that each run's peak memory is its own).
# usage: Rscript r_graph.R DATA K THREADS ROAD
#   ROAD: nn_search         nn_search(x, k) alone (the searches a graph needs)
#         graph_none        nn_graph(x, k, symmetrize = "none")
#         graph_union       nn_graph(x, k, symmetrize = "union")
#         by_hand_union     nn_search(), then Matrix::sparseMatrix() of its
#                           triplets and their union with the transpose
#                           (pmax(G, t(G)) would make the matrix dense: a
#                           pair found from both sides holds the same
#                           distance twice, which G * (t(G) != 0) takes out)
# Prints one JSON line: wall and CPU seconds of the call, the result's
# size, and the process's peak resident memory above what it held before
# the call (its high-water mark is reset first, /proc/self/clear_refs),
# less the result: what the call needed beyond what it returned.
args <- commandArgs(trailingOnly = TRUE)
path <- args[1]
k <- as.integer(args[2])
threads <- as.integer(args[3])
road <- args[4]
suppressPackageStartupMessages({
    library(Veltharix)
    library(Matrix)
})

con <- file(path, "rb")
header <- readBin(con, "integer", n = 2, size = 8)
n <- header[1]
d <- header[2]
x <- matrix(readBin(con, "double", n = n * d), nrow = n, ncol = d, byrow = TRUE)
close(con)

status_kb <- function(field) {
    line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
    as.numeric(strsplit(trimws(sub(".*:", "", line)), " +")[[1]][1])
}
cpu_now <- function() sum(proc.time()[c("user.self", "sys.self")])

run <- switch(road,
    nn_search = function() nn_search(x, k, threads = threads),
    graph_none = function() nn_graph(x, k, threads = threads),
    graph_union = function() nn_graph(x, k, threads = threads, symmetrize = "union"),
    by_hand_union = function() {
        r <- nn_search(x, k, threads = threads)
        G <- sparseMatrix(i = rep(seq_len(n), k), j = as.vector(r$index), x = as.vector(r$distance), dims = c(n, n))
        rm(r)
        Gt <- t(G)
        G + Gt - G * (Gt != 0)
    },
    stop("unknown road ", road))

invisible(gc())
writeLines("5", "/proc/self/clear_refs")  # the high-water mark starts again from here
before_kb <- status_kb("VmRSS")
t0 <- proc.time()[["elapsed"]]
c0 <- cpu_now()
res <- run()
t1 <- proc.time()[["elapsed"]]
c1 <- cpu_now()
peak_kb <- status_kb("VmHWM")
result_mb <- as.numeric(object.size(res)) / 2^20
if (is.list(res) && !is.object(res)) {
    entries <- length(res$index)
    checksum <- sum(res$distance, na.rm = TRUE)
} else {
    entries <- length(res@x)
    checksum <- sum(res@x)
}
cat(sprintf(paste0('{"lib": "R", "road": "%s", "threads": %d, "n": %d, "d": %d, "k": %d, "wall_s": %.4f, ',
                   '"cpu_s": %.4f, "entries": %.0f, "checksum": %.10e, "result_mb": %.2f, "peak_above_mb": %.2f, ',
                   '"extra_mb": %.2f}\n'),
            road, threads, n, d, k, t1 - t0, c1 - c0, entries, checksum, result_mb, (peak_kb - before_kb) / 1024,
            (peak_kb - before_kb) / 1024 - result_mb))
