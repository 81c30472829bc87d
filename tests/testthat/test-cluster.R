# Searches spread over a local two-worker PSOCK cluster equal the one-process
# answers exactly.

test_that("cluster = gives the one-process result of nn_search, nn_query and nn_radius", {
    skip_on_cran()
    cl <- parallel::makePSOCKcluster(2L)
    on.exit(parallel::stopCluster(cl))
    # The workers load the package from the library this session uses.
    parallel::clusterCall(cl, function(paths) invisible(.libPaths(paths)), .libPaths())

    set.seed(5)
    # Duplicates, ties and points beyond get_NN's bound.
    x <- rbind(round(matrix(runif(1500), ncol = 3), 1), matrix(runif(30, 0, 3000), ncol = 3))
    rownames(x) <- paste0("r", seq_len(nrow(x)))
    searches <- list(
        default = list(k = 5),
        get_nn = c(list(k = 5), get_nn_rules),
        threads = list(k = 3, threads = 2),
        self = list(k = 4, exclude = "self"),
        capped = list(k = 6, exclude = "zero", max_distance = 0.25),
        bd_priority = list(k = 2, tree = "bd", search = "priority", bucket_size = 4)
    )
    for (name in names(searches)) {
        args <- c(list(x), searches[[name]])
        # The far points leave slots NA under get_NN's bound: both warn.
        expect_identical(suppressWarnings(do.call(nn_search, c(args, list(cluster = cl)))),
                         suppressWarnings(do.call(nn_search, args)), label = paste("nn_search,", name))
    }
    # The far rows' empty slots are counted the same way, on the workers' trees.
    warning_of <- function(expr) tryCatch({ expr; NULL }, veltharix_warning = function(w) conditionMessage(w))
    capped <- warning_of(nn_search_get_nn(x, k = 5))
    expect_match(capped, "^[0-9]+ of the [0-9]+ result slots are NA")
    expect_identical(warning_of(nn_search_get_nn(x, k = 5, cluster = cl)), capped)
    expect_matches_reference(nn_search_get_nn(x[1:500, ], k = 5, cluster = cl), x[1:500, ], 5,
                             "nn_search on a cluster")
    expect_matches_reference(nn_search(x, k = 5, cluster = cl), x, 5, "nn_search on a cluster (defaults)",
                             defaults = TRUE)

    index <- nn_index(x)
    query <- data.frame(x[sample(nrow(x), 301), ] + 0.01)
    for (k in c(1, 7)) expect_identical(nn_query(index, query, k = k, cluster = cl), nn_query(index, query, k = k))
    expect_identical(nn_query(index, query, k = 3, exclude = "zero", eps = 0.5, cluster = cl),
                     nn_query(index, query, k = 3, exclude = "zero", eps = 0.5))
    # Fewer query rows than workers.
    expect_identical(nn_query(index, query[1, ], k = 2, cluster = cl), nn_query(index, query[1, ], k = 2))

    radius <- list(list(radius = 0.2), list(radius = 0.2, max = 2), list(radius = 0.3, count = TRUE),
                   list(radius = 0.2, max = 1, count = TRUE), list(radius = 0),
                   list(radius = 0.2, exclude = "zero"), list(radius = 0.2, max = 2, count = TRUE, exclude = "zero"))
    for (r in radius) {
        for (q in list(NULL, query)) {
            args <- c(list(index, q), r)
            expect_identical(do.call(nn_radius, c(args, list(cluster = cl))), do.call(nn_radius, args),
                             label = paste("nn_radius", if (is.null(q)) "of the rows" else "of a query",
                                           toString(unlist(r))))
        }
    }
    # An index read from a dump holds the dump's text, not a matrix.
    file <- tempfile()
    nn_write_dump(index, file)
    read <- nn_read_dump(file)
    expect_identical(nn_radius(read, radius = 0.2, max = 3, cluster = cl), nn_radius(read, radius = 0.2, max = 3))
})

test_that("cluster must be a parallel cluster", {
    index <- nn_index(faithful)
    expect_error(nn_query(index, faithful, cluster = "localhost"), "`cluster` must be NULL or a cluster",
                 class = "veltharix_error")
    expect_error(nn_search(faithful, cluster = list()), "`cluster` must be NULL", class = "veltharix_error")
})

test_that("a worker that cannot load the package is named with its library paths and the remedy", {
    skip_on_cran()
    empty <- tempfile("no_packages")
    dir.create(empty)
    on.exit(unlink(empty, recursive = TRUE))
    # The worker inherits the library paths of this process's environment.
    old <- Sys.getenv(c("R_LIBS", "R_LIBS_USER"), unset = NA)
    Sys.setenv(R_LIBS = empty, R_LIBS_USER = empty)
    cl <- tryCatch(parallel::makePSOCKcluster(1L), error = function(e) NULL)
    for (name in names(old)) if (is.na(old[[name]])) Sys.unsetenv(name) else do.call(Sys.setenv, as.list(old[name]))
    if (is.null(cl)) skip("parallel could not start a worker")
    on.exit(parallel::stopCluster(cl), add = TRUE)
    has_package <- parallel::clusterCall(cl, function() requireNamespace("Veltharix", quietly = TRUE))[[1L]]
    if (has_package) skip("the package is installed where every R process finds it")
    index <- nn_index(faithful)
    calls <- list(quote(nn_search(faithful, k = 2, cluster = cl)), quote(nn_query(index, faithful, cluster = cl)),
                  quote(nn_radius(index, radius = 1, cluster = cl)))
    for (call in calls)
        expect_error(eval(call), paste0("worker 1 of the cluster (on ", Sys.info()[["nodename"]],
                                        ") cannot load Veltharix: it is not installed in the worker's library paths \"",
                                        normalizePath(empty)),
                     fixed = TRUE, class = "veltharix_error", info = shown(call))
    expect_error(eval(calls[[1L]]), "parallel::clusterCall(cl, function(p) .libPaths(p), .libPaths())", fixed = TRUE,
                 class = "veltharix_error")
})

test_that("a refusal on a worker reaches the caller as a veltharix_error", {
    skip_on_cran()
    cl <- parallel::makePSOCKcluster(1L)
    on.exit(parallel::stopCluster(cl))
    parallel::clusterCall(cl, function(paths) invisible(.libPaths(paths)), .libPaths())
    foreign <- nn_index(faithful)
    foreign$tree_pointer <- stats:::C_Cdqrls$address
    expect_error(nn_query(foreign, faithful, cluster = cl), "`index` is not a Veltharix index", fixed = TRUE,
                 class = "veltharix_error")
})

# Every kind of cluster parallel takes, with two workers; mirai's nodes
# hand each call to any free daemon, so a cluster index (which keeps each
# shard in one process) is refused on it, and the copies of a local index
# must answer whichever daemon holds them.
cluster_kinds <- list(
    PSOCK = list(package = "parallel", make = function() parallel::makePSOCKcluster(2L), bound = TRUE),
    FORK = list(package = "parallel", make = function() parallel::makeForkCluster(2L), bound = TRUE),
    parallelly = list(package = "parallelly", make = function() parallelly::makeClusterPSOCK(2L, verbose = FALSE),
                      bound = TRUE),
    mirai = list(package = "mirai", make = function() mirai::make_cluster(2L), bound = FALSE))

for (kind in names(cluster_kinds)) test_that(paste("a", kind, "cluster serves every cluster road"), {
    skip_on_cran()
    skip_if_not_installed(cluster_kinds[[kind]]$package)
    if (kind == "FORK") skip_on_os("windows")
    cl <- cluster_kinds[[kind]]$make()
    on.exit(parallel::stopCluster(cl))
    parallel::clusterCall(cl, function(paths) invisible(.libPaths(paths)), .libPaths())
    set.seed(14)
    x <- matrix(runif(900), ncol = 3)
    q <- matrix(runif(60), ncol = 3)
    local <- nn_index(x)
    expect_identical(nn_search(x, k = 4, cluster = cl), nn_search(x, k = 4), info = kind)
    # Repeated, so that the copies of the index are met on every worker.
    for (i in 1:3) {
        expect_identical(nn_query(local, q, k = 3, cluster = cl), nn_query(local, q, k = 3), info = kind)
        expect_identical(nn_radius(local, radius = 0.1, cluster = cl), nn_radius(local, radius = 0.1), info = kind)
    }
    parts <- local({
        X <- x
        function(w) X[if (w == 1L) 1:100 else 101:300, ]
    })
    if (!cluster_kinds[[kind]]$bound) {
        for (call in list(quote(nn_index(x, cluster = cl)), quote(nn_index(parts = parts, cluster = cl, recut = TRUE))))
            expect_error(eval(call), "the nodes of a mirai cluster hand each call to any free daemon", fixed = TRUE,
                         class = "veltharix_error", info = shown(call))
        return()
    }
    for (sharded in list(nn_index(x, cluster = cl), nn_index(parts = parts, cluster = cl),
                         nn_index(parts = parts, cluster = cl, recut = TRUE))) {
        expect_identical(nn_query(sharded, q, k = 3)$distance, nn_query(local, q, k = 3)$distance, info = kind)
        expect_identical(nn_search(sharded, k = 3)$distance, nn_search(x, k = 3)$distance, info = kind)
        expect_identical(nn_radius(sharded, q, radius = 0.2, count = TRUE), nn_radius(local, q, radius = 0.2, count = TRUE),
                         info = kind)
    }
})

test_that("a worker lost before or during a cluster search, or a stopped cluster, is refused naming it", {
    skip_on_cran()
    skip_on_os("windows")
    set.seed(9)
    x <- matrix(runif(3000), ncol = 3)
    index <- nn_index(x)
    calls <- list(nn_search = quote(nn_search(x, k = 3, cluster = cl)),
                  nn_query = quote(nn_query(index, x, k = 2, cluster = cl)),
                  nn_radius = quote(nn_radius(index, radius = 0.1, cluster = cl)))
    gone <- "^worker 2 of the cluster \\(on [^)]+\\) is gone \\(.+\\); no result is returned"
    start <- function() {
        cl <- parallel::makePSOCKcluster(2L)
        parallel::clusterCall(cl, function(paths) invisible(.libPaths(paths)), .libPaths())
        cl
    }
    # stopCluster() stops at the first worker that is gone: the connections
    # are closed here instead.
    close_all <- function(cl) for (node in cl) try(close(node$con), silent = TRUE)

    # Worker 1's search never ends (as a long one would not), and worker
    # 2's process ends before the call (by its own hand: the end of its
    # connection is what the call then meets) or as its search starts. The
    # loss is reported at once; awaiting worker 1 first would report
    # instead that it did not answer within the timeout set here.
    routines <- c(nn_search = "vx_call_all_knn_rows", nn_query = "vx_call_index_knn", nn_radius = "vx_call_index_radius")
    on_search <- function(cl, routine, tracer) parallel::clusterCall(cl, function(routine, tracer) {
        suppressMessages(trace(routine, tracer, where = asNamespace("Veltharix"), print = FALSE))
        NULL
    }, routine, tracer)
    old <- options(Veltharix.cluster_timeout = 60)
    on.exit(options(old))
    for (when in c("before", "during")) {
        for (name in names(calls)) {
            cl <- start()
            stuck <- parallel::clusterCall(cl[1L], Sys.getpid)[[1L]]
            on_search(cl[1L], routines[[name]], quote(Sys.sleep(3600)))
            if (when == "before")
                expect_error(parallel::clusterCall(cl[2L], function() tools::pskill(Sys.getpid(), tools::SIGKILL)))
            else on_search(cl[2L], routines[[name]], quote(tools::pskill(Sys.getpid(), tools::SIGKILL)))
            expect_error(eval(calls[[name]]), gone, class = "veltharix_error", info = paste(name, when))
            tools::pskill(stuck, tools::SIGKILL)
            close_all(cl)
        }
    }

    cl <- start()
    parallel::stopCluster(cl)
    for (name in names(calls))
        expect_error(eval(calls[[name]]), "the cluster is stopped: the connection to worker 1 (on localhost) is closed",
                     fixed = TRUE, class = "veltharix_error", info = name)
})
