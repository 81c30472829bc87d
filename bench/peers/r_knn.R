# The R layer: all k nearest neighbours through the package, on the same
# data file. usage: Rscript r_knn.R DATA K
# Times the call R users make; nn_search() when the package has it,
# otherwise the .C("get_NN") call underneath.
args <- commandArgs(trailingOnly = TRUE)
path <- args[1]
k <- as.integer(args[2])
suppressPackageStartupMessages(library(Veltharix))

con <- file(path, "rb")
header <- readBin(con, "integer", n = 2, size = 8)
n <- header[1]
d <- header[2]
x <- matrix(readBin(con, "double", n = n * d), nrow = n, ncol = d, byrow = TRUE)
close(con)

# The process's CPU time (user + sys) beside the wall clock.
cpu_now <- function() sum(proc.time()[c("user.self", "sys.self")])

use_nn_search <- exists("nn_search", envir = asNamespace("Veltharix"), inherits = FALSE)
if (use_nn_search) {
    t0 <- proc.time()[["elapsed"]]
    c0 <- cpu_now()
    res <- Veltharix::nn_search(x, k)
    t1 <- proc.time()[["elapsed"]]
    c1 <- cpu_now()
    idx <- res$index
    dist <- res$distance
    variant <- "nn_search"
} else {
    # get_NN never reads the last column.
    m <- cbind(x, 0)
    t0 <- proc.time()[["elapsed"]]
    c0 <- cpu_now()
    res <- .C("get_NN", m, rep(1L, d), as.integer(d), k, as.integer(d + 1), as.integer(n),
              nnIndex = integer(n * k), nnDist = double(n * k), PACKAGE = "Veltharix")
    t1 <- proc.time()[["elapsed"]]
    c1 <- cpu_now()
    idx <- res$nnIndex
    dist <- res$nnDist
    variant <- ".C get_NN"
}
far <- sqrt(999999.99)
unfilled <- sum(is.na(idx) | idx == 0)
dist[is.na(dist)] <- far
idx[is.na(idx)] <- 0
cat(sprintf(paste0('{"lib": "R", "variant": "%s", "threads": 1, "n": %d, "d": %d, "k": %d, "build_s": 0, ',
                   '"query_s": %.6f, "build_cpu_s": 0, "query_cpu_s": %.6f, "dist_sum": %.12e, "idx_sum": %.1f, ',
                   '"unfilled": %d}\n'),
            variant, n, d, k, t1 - t0, c1 - c0, sum(dist), sum(as.numeric(idx)), unfilled))
