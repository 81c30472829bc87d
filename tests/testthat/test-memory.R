# Running out of memory is a refusal like any other: an R error of class
# "veltharix_error" that says how much was asked for and what for, and the
# session goes on. Shown in a child process whose address space is limited
# (ulimit -v), with one BLAS and OpenMP thread, whose start-up alone would
# otherwise reserve more than the limit.

test_that("out of memory in the tree or the results is a veltharix_error that says how much", {
    skip_on_cran()
    skip_on_os("windows")
    skip_if(Sys.which("bash") == "", "no bash for ulimit")
    out <- tempfile()
    script <- child_script(c(
        "outcome <- function(expr) tryCatch({ expr; 'finished' },",
        "  veltharix_error = function(e) paste('veltharix_error:', conditionMessage(e)),",
        "  error = function(e) paste('other', class(e)[1], conditionMessage(e)))",
        "n <- 2e7; x <- runif(3 * n); dim(x) <- c(n, 3)",
        "say('tree ', outcome(nn_search(x, k = 1, search = 'standard')))",
        "rm(x); invisible(gc())",
        "y <- matrix(runif(3e6), ncol = 3)",
        "say('results ', outcome(nn_search(y, k = 400)))",
        "r <- nn_search(matrix(c(0, 1, 3, 7), 4, 1), k = 2)",
        "say('after ', paste(r$index, collapse = ' '))"))
    limit_kb <- 2.5e6
    command <- sprintf("ulimit -v %.0f && OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 exec %s %s %s %s", limit_kb,
                       shQuote(rscript()), shQuote(script), shQuote(child_library()), shQuote(out))
    status <- system2("bash", c("-c", shQuote(command)), stdout = FALSE, stderr = FALSE)
    lines <- child_lines(out)
    expect_identical(status, 0L, info = paste(lines, collapse = "\n"))
    line <- function(prefix) { hit <- lines[startsWith(lines, prefix)]; if (length(hit)) hit[1] else "(none)" }
    expect_match(line("tree "), "^tree veltharix_error: could not allocate [0-9.]+ [kMG]?B for the kd-tree over 20000000 points$")
    expect_match(line("results "),
                 "^results veltharix_error: could not allocate [0-9.]+ GB for the (index|distance) results of 1000000 rows by k = 400$")
    expect_identical(line("after "), "after 2 1 2 3 3 3 1 2")
})
