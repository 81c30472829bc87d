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
