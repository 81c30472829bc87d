# nn_search(x, k = 10, threads = 0) on the 10^7 points of the data file: the call's time (the R process's peak RSS is taken by growth.sh).
args <- commandArgs(trailingOnly = TRUE)
library(Veltharix)
con <- file(args[1], "rb"); hdr <- readBin(con, "integer", 4, size = 4); n <- hdr[1]; d <- hdr[3]
x <- matrix(readBin(con, "double", n * d), ncol = d, byrow = TRUE); close(con)
invisible(gc())
search <- if (length(args) > 1) args[2] else "auto"
t <- system.time(r <- nn_search(x, k = 10, threads = 0, search = search))
cat(sprintf("search %s: %.2f s elapsed, %.2f s cpu, sum of distances %.6e\n", search, t[["elapsed"]],
            t[["user.self"]] + t[["sys.self"]], sum(r$distance)))
