# Ctrl-C (SIGINT) during a long search lands promptly on every road, as an
# R "interrupt" condition, and the session answers the next call right.
# Among a million rows whose squared distances all underflow to 0 one row
# costs milliseconds under the zero rule (every other row is at distance 0
# and never a neighbour, so each search scans them all); the check is paced by that
# work, not by rows. (Rows exactly equal would be searched once and their
# answer copied, in no time.) The jobs take minutes to hours
# uninterrupted; the bound asserted is a few seconds. One of them draws its
# progress bar meanwhile, which must not hold the check up.

test_that("SIGINT stops a long search on every road, and the next call works", {
    skip_on_cran()
    skip_on_os("windows")
    out <- tempfile()
    script <- child_script(c(
        "equal <- matrix(0.5, 1e6, 4); equal[, 1] <- seq_len(1e6) * 1e-200",
        "set.seed(3); uniform <- matrix(runif(3e5 * 8), ncol = 8)",
        "jobs <- list(",
        "  nn_search_equal = function() nn_search(equal, k = 1, columns = 1:3, threads = 2, exclude = 'zero',",
        "                                               max_distance = sqrt(999999.99)),",
        "  nn_search_uniform = function() nn_search(uniform, k = 60, progress = TRUE),",
        "  get_NN_equal = function() .C('get_NN', equal, c(1L, 1L, 1L), 3L, 1L, 4L, 1000000L,",
        "                                integer(1e6), double(1e6), PACKAGE = 'Veltharix'),",
        "  nn_query_equal = function() nn_query(equal_index, equal, k = 1, exclude = 'zero', threads = 2),",
        "  nn_radius_equal = function() nn_radius(equal_index, radius = 0, count = TRUE),",
        "  nn_graph_equal = function() nn_graph(equal, k = 1, columns = 1:3, threads = 2, exclude = 'zero',",
        "                                               max_distance = sqrt(999999.99)),",
        "  nn_graph_index_equal = function() nn_graph(equal_index, k = 1, symmetrize = 'union', exclude = 'zero'))",
        "equal_index <- nn_index(equal)",
        "say('pid ', Sys.getpid())",
        "for (name in names(jobs)) {",
        "  say('start ', name)",
        "  outcome <- tryCatch({ jobs[[name]](); 'finished' }, interrupt = function(e) 'interrupt',",
        "                      error = function(e) paste('error', conditionMessage(e)))",
        "  say('end ', name, ' ', outcome, ' ', now())",
        "}",
        "r <- nn_search(matrix(c(0, 1, 3, 7), 4, 1), k = 2)",
        "say('after ', paste(r$index, collapse = ' '), ' ', paste(r$distance, collapse = ' '))"))
    system2(rscript(), c(script, shQuote(child_library()), shQuote(out)), wait = FALSE, stdout = FALSE,
            stderr = FALSE)
    pid_line <- wait_for_line(out, "pid ")
    expect_false(is.na(pid_line))
    pid <- as.integer(sub("pid ", "", pid_line))
    on.exit(tools::pskill(pid, tools::SIGKILL), add = TRUE)
    for (name in c("nn_search_equal", "nn_search_uniform", "get_NN_equal", "nn_query_equal", "nn_radius_equal",
                   "nn_graph_equal", "nn_graph_index_equal")) {
        expect_false(is.na(wait_for_line(out, paste("start", name))), info = name)
        Sys.sleep(3)  # past the tree's construction, into the searches
        sent <- as.numeric(Sys.time())
        tools::pskill(pid, tools::SIGINT)
        end <- wait_for_line(out, paste("end", name), seconds = 60)
        expect_false(is.na(end), info = paste(name, "never ended"))
        fields <- strsplit(end, " ")[[1]]
        expect_identical(fields[3], "interrupt", info = name)
        expect_lt(as.numeric(fields[4]) - sent, 3, label = paste(name, "seconds from SIGINT to the condition"))
    }
    after <- wait_for_line(out, "after ", seconds = 30)
    expect_identical(after, "after 2 1 2 3 3 3 1 2 1 1 2 4 3 2 3 6")
})

# The tree's construction answers too: 10^7 uniform points in 2-D take
# about ten seconds to build on one thread here, one row a leaf, and the
# interrupt comes two seconds in, on one thread (nn_index) and on four
# (nn_search builds its tree on the threads that search). A later build
# and search in the same process agree with brute force.
test_that("SIGINT stops a long tree construction on one and several threads, and the next call works", {
    skip_on_cran()
    skip_on_os("windows")
    out <- tempfile()
    script <- child_script(c(
        "set.seed(5); big <- matrix(runif(2e7), ncol = 2)",
        "jobs <- list(",
        "  nn_index_one_thread = function() nn_index(big, bucket_size = 1, threads = 1),",
        "  nn_search_four_threads = function() nn_search(big, k = 1, threads = 4, search = 'standard'),",
        "  nn_index_bd = function() nn_index(big, tree = 'bd', split = 'fair', shrink = 'centroid', threads = 3))",
        "say('pid ', Sys.getpid())",
        "for (name in names(jobs)) {",
        "  say('start ', name)",
        "  outcome <- tryCatch({ jobs[[name]](); 'finished' }, interrupt = function(e) 'interrupt',",
        "                      error = function(e) paste('error', conditionMessage(e)))",
        "  say('end ', name, ' ', outcome, ' ', now())",
        "}",
        "rm(big); small <- matrix(runif(3000 * 2), ncol = 2)",
        "d <- as.matrix(dist(small)); diag(d) <- Inf",
        "want <- unname(t(apply(d, 1, order))[, 1:3])",
        "got <- nn_query(nn_index(small, threads = 4), small, k = 3, exclude = 'zero')",
        "found <- nn_search(small, k = 3, threads = 4)",
        "say('after ', identical(unname(got$index), want), ' ', identical(unname(found$index), want), ' ',",
        "    isTRUE(all.equal(found$distance, t(apply(d, 1, sort))[, 1:3], check.attributes = FALSE)))"))
    system2(rscript(), c(script, shQuote(child_library()), shQuote(out)), wait = FALSE, stdout = FALSE,
            stderr = FALSE)
    pid_line <- wait_for_line(out, "pid ")
    expect_false(is.na(pid_line))
    pid <- as.integer(sub("pid ", "", pid_line))
    on.exit(tools::pskill(pid, tools::SIGKILL), add = TRUE)
    for (name in c("nn_index_one_thread", "nn_search_four_threads", "nn_index_bd")) {
        expect_false(is.na(wait_for_line(out, paste("start", name))), info = name)
        Sys.sleep(2)  # into the construction
        sent <- as.numeric(Sys.time())
        tools::pskill(pid, tools::SIGINT)
        end <- wait_for_line(out, paste("end", name), seconds = 60)
        expect_false(is.na(end), info = paste(name, "never ended"))
        fields <- strsplit(end, " ")[[1]]
        expect_identical(fields[3], "interrupt", info = name)
        expect_lt(as.numeric(fields[4]) - sent, 3, label = paste(name, "seconds from SIGINT to the condition"))
    }
    after <- wait_for_line(out, "after ", seconds = 60)
    expect_identical(after, "after TRUE TRUE TRUE")
})
