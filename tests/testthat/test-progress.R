# The progress bar of a long job: drawn on standard error from R's thread,
# one line redrawn after each "\r" and ended by a newline. Here the delay
# before it shows is 0 s (an internal option), so that any job shows it.

test_that("a bar asked for shows the phases, ends at 100% on its own line and changes no result", {
    old <- options(Veltharix.progress_delay = 0)
    on.exit(options(old))
    set.seed(11)
    x <- matrix(runif(20000 * 3), ncol = 3)
    cases <- list(list(threads = 1L), list(threads = 3L), list(threads = 2L, tree = "bd", search = "priority"))
    # get_NN's rules and the defaults take the same job: one routine, one bar.
    for (case in c(lapply(cases, c, get_nn_rules), cases)) {
        label <- paste(names(case), case, collapse = " ")
        silent <- capture.output(quiet <- do.call(nn_search, c(list(x, k = 4, progress = FALSE), case)),
                                 type = "message")
        expect_identical(silent, character(0), info = label)
        shown <- capture.output(loud <- do.call(nn_search, c(list(x, k = 4, progress = TRUE), case)),
                                type = "message")
        expect_identical(loud, quiet, info = label)
        expect_length(shown, 1)  # one line: every frame after a "\r", one newline at the end
        frames <- progress_frames(shown)
        expect_match(frames[1], "^building tree", info = label)
        expect_match(frames[length(frames)], "^searching +\\[={30}\\] 100%  [0-9]+ s$", info = label)
        searching <- frames[startsWith(frames, "searching")]
        # Each frame: the bar, the percentage, the seconds so far and, once
        # the pace tells, the seconds left (a slow machine shows them here).
        expect_true(all(grepl("^searching +\\[[=> ]{30}\\] +[0-9]+%  [0-9]+ s(, about [0-9]+ s left)?$", searching)),
                    info = paste(label, paste(searching, collapse = " | ")))
        percent <- as.integer(sub(".*\\] +([0-9]+)%.*", "\\1", searching))
        expect_false(is.unsorted(percent), info = label)
    }
})

test_that("nn_query and nn_radius show the bar of their queries too", {
    old <- options(Veltharix.progress_delay = 0)
    on.exit(options(old))
    set.seed(12)
    x <- matrix(runif(20000 * 3), ncol = 3)
    q <- matrix(runif(15000 * 3), ncol = 3)
    index <- nn_index(x)
    roads <- list(
        nn_query = function(progress) nn_query(index, q, k = 3, threads = 2L, progress = progress),
        nn_radius = function(progress) nn_radius(index, q, radius = 0.03, progress = progress),
        nn_radius_rows_count = function(progress) nn_radius(index, radius = 0.03, count = TRUE, progress = progress))
    for (road in names(roads)) {
        expect_identical(capture.output(quiet <- roads[[road]](FALSE), type = "message"), character(0), info = road)
        shown <- capture.output(loud <- roads[[road]](TRUE), type = "message")
        expect_identical(loud, quiet, info = road)
        expect_length(shown, 1)
        frames <- progress_frames(shown)
        expect_match(frames[length(frames)], "^searching +\\[={30}\\] 100%  [0-9]+ s$", info = road)
        expect_true(all(startsWith(frames, "searching")), info = road)
    }
    # nn_index() shows its build, as every function that can take long.
    expect_identical(capture.output(quiet <- nn_index(x, progress = FALSE), type = "message"), character(0))
    shown <- capture.output(loud <- nn_index(x, progress = TRUE), type = "message")
    expect_length(shown, 1)
    expect_match(progress_frames(shown), "^building tree +[0-9]+ s$")
    expect_identical(nn_query(loud, q[1:50, ], k = 3), nn_query(quiet, q[1:50, ], k = 3))
    expect_error(nn_index(x, progress = "yes"), "`progress` must be TRUE or FALSE", class = "veltharix_error")
    expect_error(nn_query(index, q, progress = NA), "`progress` must be TRUE or FALSE", class = "veltharix_error")
    expect_error(nn_radius(index, radius = 1, progress = 1), "`progress` must be TRUE or FALSE",
                 class = "veltharix_error")
})

test_that("nothing is drawn unless asked: not by default outside an interactive session, nor when turned off", {
    old <- options(Veltharix.progress_delay = 0)
    on.exit(options(old))
    x <- matrix(as.double(1:40), 20, 2)
    expect_false(interactive())
    for (setting in list(NULL, FALSE)) {
        options(Veltharix.progress = setting)
        expect_identical(capture.output(found <- nn_search(x, k = 2), type = "message"), character(0))
    }
    expect_identical(capture.output(found <- nn_search(x, k = 2, progress = FALSE), type = "message"), character(0))
    options(Veltharix.progress = TRUE)
    expect_match(paste(capture.output(found <- nn_search(x, k = 2), type = "message"), collapse = ""), "100%")
    options(Veltharix.progress_delay = 3600)  # a job shorter than the delay shows nothing
    expect_identical(capture.output(found <- nn_search(x, k = 2), type = "message"), character(0))
})
