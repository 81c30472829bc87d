# Hostile input thrown at the package from R: extreme but valid input must
# give the exact answer on every road into the compiled code (see
# helper-roads.R); everything else is a refusal of class "veltharix_error",
# never a crash, a hang or a silent wrong answer. Plainly bad arguments of
# the R functions: test-refusals.R.

largest <- function(dim) Veltharix:::vx_largest_coordinate(dim)

test_that("coordinates up to the largest magnitude give the exact answer on every road", {
    set.seed(41)
    n <- 60
    base <- matrix(runif(n * 2, -1, 1), n, 2)
    # Rows at the bound's extremes: their squared differences are the
    # largest any search adds up, and stay finite.
    edge <- base
    edge[31:60, ] <- sample(c(-1, 1), 60, replace = TRUE) * largest(2)
    edge[46:60, 1] <- base[46:60, 1] * largest(2)
    tiny <- base * 1e-300  # every squared distance underflows to 0
    denormal <- matrix(sample(0:50, n * 2, replace = TRUE) * 5e-324, n, 2)
    cases <- list(list("at the bound", edge), list("tiny", tiny), list("denormal", denormal),
                  list("integer extremes", matrix(c(.Machine$integer.max, -.Machine$integer.max, 0L, 1L), 2)))
    for (road in names(roads)) {
        exact <- is.null(roads[[road]]$eps)
        for (case in cases) {
            k <- min(5, nrow(case[[2]]))
            X <- case[[2]]
            storage.mode(X) <- "double"
            result <- expect_capped_warning(do.call(search_on, c(list(road, case[[2]], k = k), get_nn_rules)), X, k,
                                            paste(road, case[[1]]), exact = exact)
            defaults <- search_on(road, case[[2]], k = k)
            if (exact) {
                expect_matches_reference(result, X, k, paste(road, case[[1]], "seed 41"))
                expect_matches_reference(defaults, X, k, paste(road, case[[1]], "seed 41, defaults"), defaults = TRUE)
            } else {
                expect_identical(dim(defaults$index), c(nrow(case[[2]]), as.integer(k)))
                expect_false(anyNA(defaults$index[, seq_len(min(k, nrow(X) - 1L))]))
                expect_identical(dim(result$index), c(nrow(case[[2]]), as.integer(k)))
                expect_true(all(is.finite(result$distance) | is.na(result$distance)))
            }
        }
    }
    expect_true(all(is.na(nn_search(tiny, k = 3, exclude = "zero")$index)))
    expect_true(all(is.na(nn_search(denormal, k = 3, exclude = "zero")$index)))
    far <- nn_query(nn_index(edge), edge[1:5, ] * 0, k = 60, max_distance = Inf)
    expect_true(all(is.finite(far$distance)))
})

test_that("coordinates whose squared differences could overflow are refused everywhere, saying to scale", {
    beyond <- function(dim) largest(dim) * (1 + 1e-12)
    x <- cbind(x = c(0, 1e155, 5))
    expect_error(nn_search(x, k = 2, max_distance = Inf), "column 1 (\"x\") of `x` holds 1e+155 in row 2", fixed = TRUE,
                 class = "veltharix_error")
    X <- cbind(a = c(0, 1, 2, 3), b = c(3, 1, 2, 0))
    index <- nn_index(X)
    for (value in c(beyond(2), -beyond(2), 1e300, .Machine$double.xmax)) {
        bad <- X
        bad[3, 2] <- value
        calls <- list(
            search = quote(nn_search(bad, k = 2)),
            self = quote(nn_search(bad, k = 2, exclude = "self")),
            frame = quote(nn_search(as.data.frame(bad), k = 1, tree = "bd")),
            index = quote(nn_index(bad)),
            query = quote(nn_query(index, bad, k = 2)),
            radius = quote(nn_radius(index, bad, radius = 1)),
            raw = quote(.Call("VX_all_knn", bad, 1:2, list(k = 1L, eps = 0, bd_tree = FALSE, split = 5L, shrink = 1L,
                                                            bucket_size = 1L, search = "standard",
                                                            threads = 1L, progress = -1, count_zeros = FALSE,
                                                            report_zero = FALSE, drop_self = FALSE, max_distance = Inf,
                                                            metric = "euclidean", p = 2),
                              PACKAGE = "Veltharix")))
        for (name in names(calls))
            expect_error(eval(calls[[name]]), "row 3, beyond .* over 2 dimensions cannot overflow: scale the data",
                         class = "veltharix_error", info = paste(name, format(value)))
    }
    # The bound shrinks with the dimension: sqrt(DBL_MAX / (4 dim)), less a margin for rounding.
    expect_equal(largest(c(1, 2, 3)), c(6.7e153, 4.7e153, 3.9e153), tolerance = 0.01)
    expect_error(nn_search(cbind(beyond(1), 1:3), k = 1), "over 2 dimensions", class = "veltharix_error")
    expect_silent(nn_search(cbind(c(largest(1), -largest(1), 0)), k = 1, max_distance = Inf))
})

test_that("the raw routines refuse what the R functions refuse, with the same messages", {
    x <- matrix(as.double(c(0, 1, 3, 4, 6, 0, 1, 3, 4, 6)), 5, 2)
    p <- nn_index(x)$tree_pointer
    knn <- function(k = 2L, eps = 0, search = "standard", threads = 1L, zero = TRUE, cap = Inf, self = FALSE,
                    query = x, columns = 1:2, metric = "euclidean", power = 2)
        .Call("VX_index_knn", p, query, columns, list(k = k, eps = eps, search = search,
                                                      threads = threads, report_zero = zero, max_distance = cap,
                                                      drop_self = self, progress = -1, metric = metric, p = power),
              PACKAGE = "Veltharix")
    radius <- function(r = 1, max = 0L, count = FALSE, eps = 0, threads = 1L, self = FALSE, metric = "euclidean",
                       power = 2, open = FALSE)
        .Call("VX_index_radius", p, NULL, NULL, list(radius = r, max = max, count = count, eps = eps,
                                                     search = "standard", threads = threads, drop_self = self,
                                                     report_zero = TRUE, progress = -1, first_row = -1L,
                                                     metric = metric, p = power, open = open),
              PACKAGE = "Veltharix")
    build <- function(x = get("x", parent.frame()), bd = FALSE, split = 5L, shrink = 1L, bucket = 1L, threads = 1L)
        .Call("VX_index_build", x, 1:2, list(bd_tree = bd, split = split, shrink = shrink, bucket_size = bucket,
                                             threads = threads, progress = -1), PACKAGE = "Veltharix")
    rows <- function(k = 2L, eps = 0, cap = sqrt(999999.99), first = 0L, count = 5L, self = TRUE, search = "standard")
        .Call("VX_all_knn_rows", x, 1:2, list(k = k, eps = eps, bd_tree = FALSE, split = 5L, shrink = 1L,
                                              bucket_size = 1L, search = search, threads = 1L, report_zero = self,
                                              max_distance = cap, drop_self = self, count_zeros = FALSE),
              first, count,
              PACKAGE = "Veltharix")
    cases <- list(
        list(quote(knn(eps = NaN)), "`eps` must be a single finite number of at least 0, not NaN"),
        list(quote(knn(eps = -1)), "`eps` must be a single finite number of at least 0, not -1"),
        list(quote(knn(cap = -1)), "`max_distance` must be a single number above 0 (Inf allowed), not -1"),
        list(quote(knn(cap = NaN)), "`max_distance` must be a single number above 0 (Inf allowed), not NaN"),
        list(quote(knn(cap = 0)), "`max_distance` must be a single number above 0"),
        list(quote(knn(k = 0L)), "`k` must be a whole number between 1 and the index's 5 rows, not 0"),
        list(quote(knn(k = 6L)), "`k` must be a whole number between 1 and the index's 5 rows, not 6"),
        list(quote(knn(threads = -1L)), "`threads` must be a whole number between 0 (every CPU the process may use) and 1024"),
        list(quote(knn(zero = NA)), "`report_zero` must be TRUE or FALSE, not NA"),
        list(quote(knn(self = "yes")), "`drop_self` must be TRUE or FALSE, not \"yes\""),
        list(quote(knn(search = 1L)), "`search` must be one of \"standard\", \"priority\", \"brute\", not 1"),
        list(quote(rows(search = "brute")), "`search` must be one of \"standard\", \"priority\" (a tree's search), not \"brute\""),
        # A call handed over as a value is shown, not run.
        list(quote(knn(eps = quote(stop("evaluated")))), "`eps` must be a single finite number of at least 0, not a"),
        list(quote(knn(query = x[, 1, drop = FALSE], columns = 1L)), "`query` must have the index's 2 columns, not 1"),
        list(quote(knn(columns = c(1L, NA))), "column number NA is not a column of `query`"),
        list(quote(knn(query = replace(x, 7, NaN))), "column 2 of `query` must hold finite numbers, but row 2 is NaN"),
        list(quote(knn(query = replace(x, 7, 1e155))), "column 2 of `query` holds 1e+155 in row 2"),
        list(quote(knn(columns = c(1, 2))), "the columns of `query` to search must be column numbers"),
        list(quote(radius(r = -1)), "`radius` must be a single number of at least 0 (Inf allowed), not -1"),
        list(quote(radius(r = NaN)), "`radius` must be a single number of at least 0 (Inf allowed), not NaN"),
        list(quote(radius(max = -1L)), "`max` must be a whole number between 0 and 2147483646, not -1"),
        list(quote(radius(max = .Machine$integer.max)), "`max` must be a whole number between 0 and 2147483646"),
        list(quote(radius(count = NA)), "`count` must be TRUE or FALSE, not NA"),
        list(quote(radius(eps = NaN)), "`eps` must be a single finite number of at least 0, not NaN"),
        list(quote(radius(r = c(1, NA, 1, 1, 1))), "`radius` must hold numbers of at least 0 (Inf allowed), but element 2 is NA"),
        list(quote(radius(r = c(1, 1, 1, 1, -2))), "but element 5 is negative"),
        list(quote(radius(r = c(1, 2))), "`radius` must be one number or one per query row (5), not 2 numbers"),
        list(quote(radius(open = NA)), "`open` must be TRUE or FALSE, not NA"),
        list(quote(radius(metric = "cosine")), "`metric` must be one of \"euclidean\", \"manhattan\", \"maximum\", \"minkowski\", not \"cosine\""),
        list(quote(knn(metric = NA_character_)), "`metric` must be one of"),
        list(quote(knn(metric = "minkowski", power = 0.5)), "`p` must be a single number of at least 1 (Inf allowed), not 0.5"),
        list(quote(knn(metric = "minkowski", power = NaN)), "`p` must be a single number of at least 1 (Inf allowed), not NaN"),
        list(quote(knn(metric = "maximum", power = 3)), "`p` applies to metric = \"minkowski\" only, not \"maximum\""),
        list(quote(.Call("VX_index_radius", p, x, 1:2, list(radius = 1, max = 0L, count = FALSE, eps = 0,
                                                              search = "standard", threads = 1L, drop_self = TRUE,
                                                              report_zero = TRUE, progress = -1, first_row = 3L,
                                                              metric = "euclidean",
                                                              p = 2, open = FALSE),
                         PACKAGE = "Veltharix")),
             "`first_row` = 3 leaves no room for the query's 5 rows among the index's 5"),
        list(quote(build(split = 99L)), "`split` must be a whole number between 0 and 5, not 99"),
        list(quote(build(shrink = -1L)), "`shrink` must be a whole number between 0 and 3, not -1"),
        list(quote(build(bucket = 0L)), "`bucket_size` must be a whole number between 1 and 2147483647, not 0"),
        list(quote(build(bd = NA)), "`bd_tree` must be TRUE or FALSE, not NA"),
        list(quote(build(threads = 2000L)), "`threads` must be a whole number between 0 (every CPU the process may use) and 1024, not 2000"),
        list(quote(build(x = replace(x, 3, Inf))), "column 1 of `x` must hold finite numbers, but row 3 is Inf"),
        list(quote(rows(cap = -1)), "`max_distance` must be a single number above 0"),
        list(quote(rows(eps = NaN)), "`eps` must be a single finite number of at least 0, not NaN"),
        list(quote(rows(k = 0L)), "`k` must be a whole number between 1 and nrow(x) = 5, not 0"),
        list(quote(rows(first = -1L)), "`first` must be a whole number between 0 and 4, not -1"),
        list(quote(rows(first = 3L, count = 3L)), "`count` must be a whole number between 0 and 2, not 3"),
        list(quote(.Call("VX_index_read_dump", NA_character_, PACKAGE = "Veltharix")), "the dump must be one string"),
        list(quote(.Call("VX_index_knn", p, NULL, NULL, list(k = 1L), PACKAGE = "Veltharix")),
             "VX_index_knn: the options have no `progress`"),
        list(quote(.Call("VX_index_build", x, 1:2, c(threads = 1), PACKAGE = "Veltharix")),
             "VX_index_build: the options must be a named list, not"),
        list(quote(.Call("VX_index_build", x, 1:2, list(bd_tree = FALSE, split = 5L, shrink = 1L, bucket_size = 1L,
                                                        threads = 1L, progress = -1, thread = 2L),
                         PACKAGE = "Veltharix")),
             "VX_index_build: the options have `thread`, which it does not take"),
        list(quote(.Call("VX_index_points", new.env(), PACKAGE = "Veltharix")), "`index` is not a Veltharix index"),
        list(quote(.Call("VX_index_stats", x, PACKAGE = "Veltharix")), "its tree pointer is not an external pointer")
    )
    for (case in cases)
        expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, class = "veltharix_error", info = shown(case[[1]]))
    # And they still answer what they are asked.
    expect_identical(knn(), nn_query(nn_index(x), x, k = 2))
})

test_that("a foreign, null or damaged pointer in an index is refused or rebuilt, in a child process", {
    skip_on_cran()
    out <- tempfile()
    script <- child_script(c(
        "index <- nn_index(faithful)",
        "foreign <- index",
        "foreign$tree_pointer <- stats:::C_Cdqrls$address",
        "dumped <- nn_read_dump({f <- tempfile(); nn_write_dump(index, f); f})",
        "dumped_foreign <- dumped",
        "dumped_foreign$tree_pointer <- foreign$tree_pointer",
        "uses <- list(",
        "  print = function(i) print(i), summary = function(i) summary(i), plot = function(i) plot(i),",
        "  nn_write_dump = function(i) nn_write_dump(i, tempfile()), nn_query = function(i) nn_query(i, faithful),",
        "  nn_radius = function(i) nn_radius(i, radius = 1), nn_radius_count = function(i) nn_radius(i, radius = 1, count = TRUE),",
        "  cluster_points = function(i) Veltharix:::vx_index_points(i))",
        "pdf(NULL)",
        "for (what in list(list('foreign', foreign), list('dumped foreign', dumped_foreign))) {",
        "  for (use in names(uses)) {",
        "    got <- tryCatch({ uses[[use]](what[[2]]); 'answered' }, veltharix_error = function(e) conditionMessage(e),",
        "                    error = function(e) paste('plain error:', conditionMessage(e)))",
        "    say(what[[1]], ' ', use, ': ', got)",
        "  }",
        "}",
        "restored <- unserialize(serialize(index, NULL))",
        "say('restored: ', identical(nn_query(restored, faithful, k = 3), nn_query(index, faithful, k = 3)))",
        "say('done')"))
    lines <- run_child(script, out)
    expect_identical(lines[length(lines)], "done")
    refused <- lines[grepl("foreign", lines)]
    expect_length(refused, 16)
    for (line in refused)
        expect_match(line, ": `index` is not a Veltharix index: its tree pointer is another program's external pointer",
                     fixed = TRUE, info = line)
    expect_true("restored: TRUE" %in% lines)
})

test_that("a damaged saved index is refused naming what is wrong", {
    X <- cbind(a = c(12345.5, 1, 2, 3, 4, 5), b = c(0, 4, 1, 3, 2, 5))
    # One point per leaf, so that moving a point changes the leaf order.
    saved <- rawToChar(serialize(nn_index(X, bucket_size = 1), NULL, ascii = TRUE))
    damaged <- function(value) unserialize(charToRaw(sub("\n12345.5\n", paste0("\n", value, "\n"), saved, fixed = TRUE)))
    cases <- list(list("NA", "`index` is damaged: its saved points hold NA"),
                  list("1e+308", "`index` is damaged: its saved points hold 1e+308"),
                  list("-99999", "`index` is damaged: its points do not build the tree it was saved with"))
    for (case in cases) {
        index <- damaged(case[[1]])
        expect_error(nn_query(index, X), case[[2]], fixed = TRUE, class = "veltharix_error", info = case[[1]])
        expect_error(print(index), case[[2]], fixed = TRUE, class = "veltharix_error", info = case[[1]])
    }
    # Fields of the list that disagree with the tree are refused before the search.
    index <- nn_index(unname(X))
    index$dim <- 3L
    expect_error(nn_query(index, matrix(0, 2, 3)), "`index` is damaged: its `dim` is 3, but its tree has 2 dimensions",
                 fixed = TRUE, class = "veltharix_error")
})

test_that("an index whose fields disagree with its tree, or are missing or mistyped, is refused by every function", {
    x <- as.matrix(faithful)
    index <- nn_index(x, tree = "bd")
    other_tree <- function(y) nn_index(y, tree = "bd")$tree_pointer
    damaged <- function(...) {
        changes <- list(...)
        out <- index
        for (name in names(changes)) out[name] <- list(changes[[name]])
        out
    }
    without <- function(name) {
        out <- index
        out[[name]] <- NULL
        out
    }
    cases <- list(
        list(damaged(size = 273L), "its `size` is 273, but its tree holds 272 points"),
        list(damaged(tree_pointer = other_tree(rbind(x, 0))), "its `size` is 272, but its tree holds 273 points"),
        list(damaged(tree_pointer = other_tree(cbind(x, 0))), "its `dim` is 2, but its tree has 3 dimensions"),
        list(damaged(dim = 3L), "its `dim` is 3, but its tree has 2 dimensions"),
        list(damaged(size = "272"), "its `size` is \"272\", not a whole number"),
        list(damaged(dim = 2.5), "its `dim` is 2.5, not a whole number"),
        list(damaged(tree_pointer = NULL), "its `tree_pointer` is NULL, not the external pointer of its tree"),
        list(damaged(tree_pointer = 1), "its `tree_pointer` is 1, not the external pointer of its tree"),
        list(without("size"), "it has no `size`"),
        list(without("tree"), "it has no `tree`"),
        list(damaged(columns = "eruptions"), "its `columns` are \"eruptions\", not NULL or 2 column names"),
        list(damaged(rownames = letters), "its `rownames` are a character vector of length 26, not NULL or 272 row names"),
        list(damaged(tree = "kd"), "its `tree` is \"kd\", but its tree is a bd-tree"),
        list(damaged(bucket_size = 3L), "its `bucket_size` is 3, but its tree's leaves hold up to 8 points"),
        list(damaged(split = "fair"), "its `split` is \"fair\", but its tree was built with split rule \"sl_midpt\""),
        list(damaged(shrink = 1), "its `shrink` is 1, not a string"),
        list(damaged(metric = "manhattan"), "its metric is not one nn_index() keeps"))
    query <- function(i) matrix(0.5, 3, i$dim)
    uses <- list(
        print = function(i) print(i), summary = function(i) summary(i), plot = function(i) plot(i),
        nn_write_dump = function(i) nn_write_dump(i, tempfile()), nn_query = function(i) nn_query(i, query(i), k = 2),
        nn_radius = function(i) nn_radius(i, radius = 1),
        nn_radius_count = function(i) nn_radius(i, query(i), 1, count = TRUE),
        nn_graph = function(i) nn_graph(i, k = 2, output = "edges"))
    pdf(NULL)
    on.exit(grDevices::dev.off())
    # An index that left rows out (na = "omit") numbers its rows among
    # those of its data.
    holes <- x
    holes[c(3, 40), 1] <- NA
    omitted <- suppressWarnings(nn_index(holes, tree = "bd", na = "omit"))
    changed <- function(...) {
        changes <- list(...)
        for (name in names(changes)) omitted[name] <- list(changes[[name]])
        omitted
    }
    cases <- c(cases, list(
        list(changed(rows = rev(omitted$rows)), "its `rows` are an integer vector of length 270, not 270 increasing"),
        list(changed(rows = omitted$rows + 1L), "its `rows` are an integer vector of length 270, not 270 increasing"),
        list(changed(rows = as.double(omitted$rows)), "its `rows` are a double vector of length 270, not 270"),
        list(changed(nrow = NULL), "it has no `nrow`"),
        list(changed(all_rownames = "a"), "its `all_rownames` are \"a\", not NULL or 272 row names"),
        list(changed(rows = NULL), "it has `nrow` but no `rows`")))
    for (case in cases) {
        for (use in names(uses))
            expect_error(capture.output(uses[[use]](case[[1]])), paste("`index` is damaged:", case[[2]]), fixed = TRUE,
                         class = "veltharix_error", info = paste(use, case[[2]]))
    }
    # What every function takes: indexes as built, as read from a dump, and
    # as saved by an earlier build.
    file <- tempfile()
    on.exit(unlink(file), add = TRUE)
    nn_write_dump(index, file)
    sound <- list(index, nn_index(x, bucket_size = 1), nn_read_dump(file), unserialize(serialize(index, NULL)), omitted,
                  readRDS(test_path("fixtures", "index-untagged.rds")),
                  readRDS(test_path("fixtures", "dump-index-untagged.rds")))
    for (i in seq_along(sound)) {
        for (use in setdiff(names(uses), if (sound[[i]]$dim != 2L) "plot"))
            expect_error(capture.output(uses[[use]](sound[[i]])), NA, info = paste(use, "of sound index", i))
    }
})
