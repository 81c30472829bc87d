# nabor peer (CRAN's nabor, one thread): knn() timed as one call (it builds
# and searches), exact.
# usage: Rscript nabor_knn.R DATA K [QUERY]
#   without QUERY: every row's k nearest other rows (k + 1 asked, the
#   library's rule applied: zero distances dropped, the first k kept);
#   with QUERY: every row of QUERY's k nearest rows of DATA.
args <- commandArgs(trailingOnly = TRUE)
k <- as.integer(args[2])
suppressPackageStartupMessages(library(nabor))

read_points <- function(path) {
    con <- file(path, "rb")
    on.exit(close(con))
    header <- readBin(con, "integer", n = 2, size = 8)
    matrix(readBin(con, "double", n = header[1] * header[2]), nrow = header[1], ncol = header[2], byrow = TRUE)
}
x <- read_points(args[1])
query <- if (length(args) >= 3) read_points(args[3]) else NULL
want <- if (is.null(query)) min(k + 1L, nrow(x)) else k

# The process's CPU time (user + sys) beside the wall clock.
cpu_now <- function() sum(proc.time()[c("user.self", "sys.self")])
t0 <- proc.time()[["elapsed"]]
c0 <- cpu_now()
res <- if (is.null(query)) knn(x, k = want) else knn(x, query, k = want)
t1 <- proc.time()[["elapsed"]]
c1 <- cpu_now()

far <- 999999.99
dist <- res$nn.dists
idx <- res$nn.idx
keep <- is.finite(dist) & dist > 0 & dist^2 <= far
# A candidate counts when it is kept and among its row's first k kept ones;
# the running count goes column by column, so no per-row R loop is needed.
rank <- keep
if (ncol(keep) > 1) for (j in 2:ncol(keep)) rank[, j] <- rank[, j - 1] + keep[, j]
taken <- keep & rank <= k
unfilled <- nrow(dist) * k - sum(taken)
dist_sum <- sum(dist[taken]) + unfilled * sqrt(far)
idx_sum <- sum(as.numeric(idx[taken]))
n <- nrow(dist)
cat(sprintf(paste0('{"lib": "nabor", "variant": "knn()", "threads": 1, "n": %d, "d": %d, "k": %d, "build_s": 0, ',
                   '"query_s": %.6f, "build_cpu_s": 0, "query_cpu_s": %.6f, "dist_sum": %.12e, "idx_sum": %.1f, ',
                   '"unfilled": %d}\n'),
            n, ncol(x), k, t1 - t0, c1 - c0, dist_sum, idx_sum, as.integer(unfilled)))
