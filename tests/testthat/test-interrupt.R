# Ctrl-C (SIGINT) during a long build or search lands on every road, in
# the phase it came in, as an R "interrupt" condition, and the session
# answers the next call right. The signal is sent at a moment the child
# reports, never after a guessed delay: with the option
# Veltharix.phase_report the n-th interrupt check of the phase under test
# writes the phase's name and waits for the signal, which a later check of
# that same phase must then find (it writes "interrupted <phase>"). How
# fast either process runs changes nothing.
#
# Among a million rows whose squared distances all underflow to 0 one row
# costs milliseconds under the zero rule (every other row is at distance 0 and never a
# neighbour, so each search scans them all): those searches take minutes
# to hours uninterrupted. (Rows exactly equal would be searched once and
# their answer copied, in no time.) One of them draws its progress bar
# meanwhile, which must not hold the check up.

# Runs the jobs (named R expressions in the child's script) one after the
# other in a child; for each, waits for the report of its phase (a list of
# phase and check number, by job), signals, and expects the interrupt to
# land in that phase. Then the line the child writes with prefix "after ".
interrupt_each <- function(setup, jobs, phases, after) {
    out <- tempfile()
    script <- child_script(c(
        setup,
        paste0("jobs <- list(", paste0(names(jobs), " = function() ", jobs, collapse = ",\n"), ")"),
        paste0("checks <- c(", paste0(names(jobs), " = ", vapply(phases, `[[`, 1, 2), collapse = ", "), ")"),
        paste0("phases <- c(", paste0(names(jobs), " = '", vapply(phases, `[[`, "", 1), "'", collapse = ", "), ")"),
        "say('pid ', Sys.getpid())",
        "for (name in names(jobs)) {",
        "  options(Veltharix.phase_report = list(file = paste0(args[2], '.', name), phase = phases[[name]],",
        "                                        check = checks[[name]]))",
        "  outcome <- tryCatch({ jobs[[name]](); 'finished' }, interrupt = function(e) 'interrupt',",
        "                      error = function(e) paste('error', conditionMessage(e)))",
        "  options(Veltharix.phase_report = NULL)",
        "  say('end ', name, ' ', outcome)",
        "}",
        after))
    system2(rscript(), c(script, shQuote(child_library()), shQuote(out)), wait = FALSE, stdout = FALSE,
            stderr = FALSE)
    pid_line <- wait_for_line(out, "pid ")
    if (is.na(pid_line)) stop("the child never started: ", paste(child_lines(out), collapse = "\n"))
    pid <- as.integer(sub("pid ", "", pid_line))
    on.exit(tools::pskill(pid, tools::SIGKILL), add = TRUE)
    for (i in seq_along(jobs)) {
        name <- names(jobs)[i]
        phase <- phases[[i]][[1]]
        report <- paste0(out, ".", name)
        # A job that never reports its phase ends instead.
        expect_identical(wait_for_line(report, phase, seconds = 300, unless = c(out, paste("end", name))), phase,
                         info = name)
        tools::pskill(pid, tools::SIGINT)
        expect_identical(wait_for_line(out, paste("end", name), seconds = 300), paste("end", name, "interrupt"))
        expect_identical(child_lines(report), c(phase, paste("interrupted", phase)), info = name)
    }
    wait_for_line(out, "after ", seconds = 300)
}

test_that("SIGINT stops a long search on every road, and the next call works", {
    skip_on_cran()
    skip_on_os("windows")
    searching <- list("searching", 1)
    after <- interrupt_each(
        setup = c("equal <- matrix(0.5, 1e6, 4); equal[, 1] <- seq_len(1e6) * 1e-200",
                  "set.seed(3); uniform <- matrix(runif(3e5 * 8), ncol = 8)",
                  "equal_index <- nn_index(equal)"),
        jobs = c(nn_search_equal = paste("nn_search(equal, k = 1, columns = 1:3, threads = 2, exclude = 'zero',",
                                         "max_distance = sqrt(999999.99))"),
                 nn_search_uniform = "nn_search(uniform, k = 60, progress = TRUE)",
                 get_NN_equal = paste("invisible(.C('get_NN', equal, c(1L, 1L, 1L), 3L, 1L, 4L, 1000000L,",
                                      "integer(1e6), double(1e6), PACKAGE = 'Veltharix'))"),
                 nn_query_equal = "nn_query(equal_index, equal, k = 1, exclude = 'zero', threads = 2)",
                 nn_radius_equal = "nn_radius(equal_index, radius = 0, count = TRUE)",
                 nn_graph_equal = paste("nn_graph(equal, k = 1, columns = 1:3, threads = 2, exclude = 'zero',",
                                        "max_distance = sqrt(999999.99))"),
                 nn_graph_index_equal = "nn_graph(equal_index, k = 1, symmetrize = 'union', exclude = 'zero')"),
        phases = rep(list(searching), 7),
        after = c("r <- nn_search(matrix(c(0, 1, 3, 7), 4, 1), k = 2)",
                  "say('after ', paste(r$index, collapse = ' '), ' ', paste(r$distance, collapse = ' '))"))
    expect_identical(after, "after 2 1 2 3 3 3 1 2 1 1 2 4 3 2 3 6")
})

# The tree's construction answers too, deep in its recursion (its third
# check: the first two come before the first cell is cut), on one thread
# (nn_index), on four (nn_search builds its tree on the threads that
# search), for a bd-tree, and for the rebuild of a saved index on its first
# use. A later build and search in the same process agree with brute force,
# and the saved index, built again, answers as a fresh one.
test_that("SIGINT stops a long tree construction on one and several threads, and the next call works", {
    skip_on_cran()
    skip_on_os("windows")
    building <- list("building tree", 3)
    after <- interrupt_each(
        setup = c("set.seed(5); big <- matrix(runif(2e7), ncol = 2)",
                  "mid <- big[seq_len(2e6), ]",
                  "saved <- unserialize(serialize(nn_index(mid), NULL))"),
        jobs = c(nn_index_one_thread = "nn_index(big, bucket_size = 1, threads = 1)",
                 nn_search_four_threads = "nn_search(big, k = 1, threads = 4, search = 'standard')",
                 nn_index_bd = "nn_index(big, tree = 'bd', split = 'fair', shrink = 'centroid', threads = 3)",
                 nn_query_saved = "nn_query(saved, mid[1:5, ], k = 2)"),
        phases = rep(list(building), 4),
        after = c("rm(big); small <- matrix(runif(3000 * 2), ncol = 2)",
                  "d <- as.matrix(dist(small)); diag(d) <- Inf",
                  "want <- unname(t(apply(d, 1, order))[, 1:3])",
                  "got <- nn_query(nn_index(small, threads = 4), small, k = 3, exclude = 'zero')",
                  "found <- nn_search(small, k = 3, threads = 4)",
                  "q <- mid[c(1, 10, 1e6), ] + 1e-4",
                  "again <- identical(nn_query(saved, q, k = 3), nn_query(nn_index(mid), q, k = 3))",
                  "say('after ', identical(unname(got$index), want), ' ', identical(unname(found$index), want), ' ',",
                  "    isTRUE(all.equal(found$distance, t(apply(d, 1, sort))[, 1:3], check.attributes = FALSE)), ' ',",
                  "    again)"))
    expect_identical(after, "after TRUE TRUE TRUE TRUE")
})
