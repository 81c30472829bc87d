# A reference set spread over local PSOCK workers against one process
# holding it all, on the same cores: `workers` workers (one thread each)
# each make `per_worker` uniform 3-D rows through `parts` (worker i's rows
# fill the slab (i - 1) / workers <= x1 < i / workers of the unit cube, so
# that the union is uniform in the cube), then `queries` uniform query rows
# with k = 10; one process builds an index over the same rows on `workers`
# threads and answers the same queries on them (left out with
# one_process = 0, or when MemAvailable is short of about 130 bytes a row).
# With overlap = 1 every worker's rows fill the whole cube instead: parts
# that are not cut by place, which every query's search must visit; with
# recut = 1 as well, the parts are recut by place at build time.
# Reports build times, peak resident memory per worker (VmHWM) and the
# index's estimate, query time, shards visited per query and bytes sent
# per query, with the load average before and after: the machine is shared.
#
#   R_LIBS=build/Rlib Rscript bench/shards.R [per_worker] [queries] [workers] [one_process] [overlap] [recut]

library(Veltharix)
args <- as.numeric(commandArgs(trailingOnly = TRUE))
arg <- function(i, default) if (length(args) >= i) args[i] else default
per_worker <- arg(1L, 2.5e7)
nq <- arg(2L, 1e6)
workers <- as.integer(arg(3L, 4))
one_process <- arg(4L, 1) != 0
overlap <- arg(5L, 0) != 0
recut <- arg(6L, 0) != 0
k <- 10L

load_average <- function() paste(strsplit(readLines("/proc/loadavg"), " ")[[1L]][1:3], collapse = " ")
status_bytes <- function(field) {
    line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
    as.numeric(sub("^[^0-9]*([0-9]+) kB.*$", "\\1", line)) * 1024
}
available <- function() {
    line <- grep("^MemAvailable:", readLines("/proc/meminfo"), value = TRUE)
    as.numeric(sub("^[^0-9]*([0-9]+) kB.*$", "\\1", line)) * 1024
}
gb <- function(b) sprintf("%.2f GB", b / 2^30)
cat(sprintf("load average before: %s; MemAvailable %s; %d CPUs\n", load_average(), gb(available()),
            parallel::detectCores()))

parts <- function(i) {
    set.seed(i)
    n <- per_worker
    if (overlap) return(cbind(runif(n), runif(n), runif(n)))
    cbind(runif(n, (i - 1) / workers, i / workers), runif(n), runif(n))
}
environment(parts) <- list2env(list(per_worker = per_worker, workers = workers, overlap = overlap),
                               parent = globalenv())

cl <- parallel::makePSOCKcluster(workers)
invisible(parallel::clusterCall(cl, function(paths) invisible(.libPaths(paths)), .libPaths()))
invisible(parallel::clusterCall(cl, function() invisible(loadNamespace("Veltharix"))))
build <- system.time(index <- nn_index(parts = parts, cluster = cl, threads = 1, recut = recut))[["elapsed"]]
build_sent <- index$traffic$sent
peak <- unlist(parallel::clusterCall(cl, status_bytes, "VmHWM"))
resident <- unlist(parallel::clusterCall(cl, status_bytes, "VmRSS"))
print(index)

set.seed(99)
Q <- matrix(runif(3 * nq), ncol = 3)
traffic <- index$traffic
before <- c(sent = traffic$sent, queries = traffic$queries, visits = traffic$visits)
search <- system.time(sharded <- nn_query(index, Q, k = k, threads = 1))[["elapsed"]]
sent <- traffic$sent - before[["sent"]]
visits <- (traffic$visits - before[["visits"]]) / (traffic$queries - before[["queries"]])
again <- system.time(nn_query(index, Q, k = k, threads = 1))[["elapsed"]]
sent_again <- traffic$sent - before[["sent"]] - sent
rm(index)
parallel::stopCluster(cl)
invisible(gc())

cat(sprintf("\n%d workers x %g rows (%g in all), uniform 3-D %s through parts; %g queries, k = %d\n",
            workers, per_worker, workers * per_worker, paste0(if (overlap) "cubes (overlapping)" else "slabs", if (recut) ", recut"), nq, k))
cat(sprintf("build (parts made and trees built on the workers): %.1f s, %.0f bytes sent\n", build,
            build_sent))
cat(sprintf("peak resident memory per worker: %s (now %s)\n", paste(gb(peak), collapse = ", "),
            paste(gb(resident), collapse = ", ")))
cat(sprintf("queries: %.2f s (again: %.2f s), %.4f shards visited per query, %.1f bytes sent per query\n",
            search, again, visits, sent / nq))
cat(sprintf("repeated call sent %.0f bytes (%.1f per query)\n", sent_again, sent_again / nq))

rows <- workers * per_worker
if (one_process && available() > 130 * rows) {
    X <- do.call(rbind, lapply(seq_len(workers), parts))
    local_build <- system.time(local <- nn_index(X, threads = workers))[["elapsed"]]
    rm(X)
    invisible(gc())
    local_bytes <- summary(local)$bytes
    local_search <- system.time(one <- nn_query(local, Q, k = k, threads = workers))[["elapsed"]]
    cat(sprintf("one process, %d threads: build %.1f s, queries %.2f s, index about %s (%s per worker's share),",
                workers, local_build, local_search, gb(local_bytes), gb(local_bytes / workers)),
        sprintf("peak resident %s\n", gb(status_bytes("VmHWM"))))
    cat(sprintf("time of the sharded queries / one process: %.2f\n", search / local_search))
    cat(sprintf("distances identical to one process: %s\n", identical(sharded$distance, one$distance)))
} else {
    cat("one process: not run (left out, or MemAvailable too small)\n")
}
cat(sprintf("load average after: %s\n", load_average()))
