# nn_search() against the brute-force reference on datasets that ship with
# R, and the shape of what it returns.

reference_cases <- list(
    list(label = "iris, four measurements (one duplicate pair)", x = iris, columns = 1:4, k = 5),
    list(label = "iris, petals (many ties and duplicates)", x = iris, columns = c("Petal.Length", "Petal.Width"),
         k = 10),
    list(label = "iris, one column", x = iris, columns = 3, k = 20),
    list(label = "iris, k = nrow", x = iris, columns = 1:4, k = 150),
    list(label = "mtcars", x = mtcars, columns = NULL, k = 5),
    list(label = "scaled mtcars, k = nrow", x = scale(mtcars), columns = NULL, k = 32),
    list(label = "quakes", x = quakes, columns = NULL, k = 8),
    list(label = "faithful", x = faithful, columns = NULL, k = 3),
    list(label = "state.x77, beyond the distance bound", x = state.x77, columns = NULL, k = 4),
    list(label = "state.x77, income and area", x = state.x77, columns = c("Income", "Area"), k = 2),
    list(label = "islands, one column, far apart", x = cbind(area = islands), columns = NULL, k = 5),
    list(label = "USArrests, mask", x = USArrests, columns = c(1, 0, 1, 1), k = 3),
    list(label = "women, integer columns", x = women, columns = NULL, k = 1)
)

test_that("nn_search agrees with brute force on R's datasets", {
    for (case in reference_cases) {
        x <- case$x
        selected <- if (is.null(case$columns)) seq_len(ncol(x)) else case$columns
        if (is.numeric(selected) && length(selected) == ncol(x) && any(selected == 0)) selected <- which(selected == 1)
        X <- as.matrix(as.data.frame(x)[selected])
        storage.mode(X) <- "double"
        result <- expect_capped_warning(nn_search_get_nn(case$x, k = case$k, columns = case$columns), X, case$k,
                                        case$label)
        expect_matches_reference(result, X, case$k, case$label)
        # The defaults: every other row is a candidate, duplicates and far
        # rows too, and nothing warns.
        result <- expect_no_warning(nn_search(case$x, k = case$k, columns = case$columns))
        expect_matches_reference(result, X, case$k, paste(case$label, "(defaults)"), defaults = TRUE)
    }
})

test_that("the defaults answer every row of large-scale data; get_NN's bound is one argument away", {
    nn <- expect_no_warning(nn_search(state.x77, k = 1))
    expect_false(anyNA(nn$index))
    expect_false(anyNA(nn$distance))
    # The bound warns only when it is asked for.
    expect_no_warning(nn_search(state.x77, k = 1, max_distance = 5000))
    expect_warning(nn_search(state.x77, k = 1, max_distance = sqrt(far_distance)), "^46 of the 50 result slots",
                   class = "veltharix_warning")
})

test_that("slots no row filled are NA in both matrices, never 0 or the distance bound", {
    expect_warning(far <- nn_search_get_nn(state.x77, k = 4), class = "veltharix_warning")
    expect_true(any(is.na(far$index)))
    expect_identical(is.na(far$index), is.na(far$distance))
    expect_false(any(far$index == 0L, na.rm = TRUE))
    expect_true(all(far$distance < sqrt(far_distance), na.rm = TRUE))
    # Indexing with the result keeps one element per slot.
    expect_length(state.x77[far$index, "Area"], length(far$index))

    # A row is never its own neighbour: k = nrow leaves the last slot empty.
    for (rules in list(list(), get_nn_rules)) {
        full <- do.call(nn_search, c(list(iris, k = 150, columns = 1:4), rules))
        expect_true(all(is.na(full$index[, 150])))
        expect_false(anyNA(full$index[, 1:148]))
        one <- do.call(nn_search, c(list(matrix(c(1, 2), nrow = 1), k = 1), rules))
        expect_identical(one, list(index = matrix(NA_integer_, 1, 1), distance = matrix(NA_real_, 1, 1)))
    }

    # Rows 102 and 143 of iris are equal in all four measurements and never
    # list each other under get_NN's rules; by default each is the other's
    # nearest, at distance 0.
    nn <- nn_search_get_nn(iris, k = 149, columns = 1:4)
    expect_false(143L %in% nn$index[102, ])
    expect_false(102L %in% nn$index[143, ])
    expect_identical(sum(is.na(nn$index[102, ])), 1L)
    nn <- nn_search(iris, k = 149, columns = 1:4)
    expect_identical(nn$index[c(102, 143), 1], c(143L, 102L))
    expect_identical(nn$distance[c(102, 143), 1], c(0, 0))
    expect_identical(sum(is.na(nn$index[102, ])), 0L)
})

test_that("rows sit in order of distance, nearest first", {
    nn <- nn_search(quakes, k = 10)
    expect_true(all(apply(nn$distance, 1, function(d) !is.unsorted(d))))
})

test_that("row names carry over; automatic row names do not", {
    nn <- nn_search(USArrests, k = 2)
    expect_identical(rownames(nn$index), rownames(USArrests))
    expect_identical(rownames(nn$distance), rownames(USArrests))
    expect_null(colnames(nn$index))

    m <- nn_search(state.x77, k = 1)
    expect_identical(rownames(m$distance), rownames(state.x77))

    expect_null(rownames(nn_search(iris, columns = 1:4)$index))
    expect_null(dimnames(nn_search(unname(as.matrix(faithful)))$index))
})

test_that("every way of naming the same columns gives the same result", {
    reference <- nn_search(iris[, 2:3], k = 4)
    ways <- list(
        numbers = 2:3,
        numbers_reversed = c(3, 2),
        doubles = c(2.0, 3.0),
        names = c("Petal.Length", "Sepal.Width"),
        logical_mask = c(FALSE, TRUE, TRUE, FALSE, FALSE),
        binary_mask = create_binary(12, 5),
        double_mask = c(0, 1, 1, 0, 0)
    )
    for (way in names(ways))
        expect_identical(nn_search(iris, k = 4, columns = ways[[way]]), reference, label = way)

    # A matrix and a data frame with the same numbers agree, whatever the
    # storage type of the columns.
    expect_identical(nn_search(as.matrix(iris[, 2:3]), k = 4), reference)
    expect_identical(nn_search(ts(as.matrix(iris[, 2:3])), k = 4), reference)
    expect_identical(nn_search(women, k = 2), nn_search(as.matrix(women) + 0, k = 2))
    logical_df <- data.frame(a = c(TRUE, FALSE, TRUE, TRUE), b = c(1, 2, 4, 8))
    expect_identical(nn_search(logical_df, k = 2), nn_search(cbind(a = c(1, 0, 1, 1), b = c(1, 2, 4, 8)), k = 2))

    # All ones of length ncol(x) is the mask of every column.
    expect_identical(nn_search(women, columns = c(1, 1)), nn_search(women))
})

test_that("columns left out may hold anything", {
    messy <- data.frame(iris[1:4], label = iris$Species, note = "x", missing = NA, stringsAsFactors = FALSE)
    messy$list <- as.list(seq_len(nrow(messy)))
    expect_identical(nn_search(messy, k = 3, columns = 1:4), nn_search(iris[1:4], k = 3))
})

test_that("a raw get_NN call gives the wrapper's numbers, with 0 and sqrt(999999.99) in empty slots", {
    to_raw <- function(result) {
        empty <- is.na(result$index)
        result$index[empty] <- 0L
        result$distance[empty] <- sqrt(far_distance)
        lapply(result, unname)
    }
    # The last matrix column is never read, so it may be a real column.
    m <- as.matrix(mtcars)
    raw <- raw_get_nn(m, mask = c(0, 1, 0, 0, 1, 0, 0, 0, 0, 1), k = 6)
    expect_identical(raw, to_raw(nn_search_get_nn(mtcars, k = 6, columns = c("cyl", "drat", "gear"),
                                                  search = "standard")))
    # Mask entries other than 1 leave a column out, as 0 does.
    expect_identical(raw_get_nn(m, mask = c(0, 1, 2, -1, 1, 0, 0, 0, 0, 1), k = 6), raw)

    far <- raw_get_nn(cbind(state.x77, 0), mask = rep(1, 8), k = 5)
    expect_true(any(far$index == 0L))
    expect_warning(wrapped <- nn_search_get_nn(state.x77, k = 5), class = "veltharix_warning")
    expect_identical(far, to_raw(wrapped))
})

test_that("every exclusion, cap and metric of nn_search is the search of an index's own rows", {
    # The job over the rows answers as the rows' own queries on an index of
    # them: the same tree, so the same neighbours, distances and tie order.
    set.seed(21)
    x <- rbind(as.matrix(expand.grid(0:5, 0:5, 0:2)), as.matrix(expand.grid(0:5, 0:5, 0:2))[1:40, ],
               matrix(runif(60, 0, 5), 20))
    rows <- list(data = NULL, columns = NULL)
    for (metric in list(list(name = "euclidean", p = 2), list(name = "manhattan", p = 2),
                        list(name = "maximum", p = 2), list(name = "minkowski", p = 3)))
        for (exclude in c("zero", "self")) for (cap in c(sqrt(999999.99), Inf, 1.5))
            for (search in c("standard", "priority", "brute")) {
                label <- paste(metric$name, exclude, cap, search)
                args <- list(x, k = 7, exclude = exclude, max_distance = cap, search = search, metric = metric$name)
                if (metric$name == "minkowski") args$p <- metric$p
                got <- suppressWarnings(do.call(nn_search, args))
                settings <- Veltharix:::vx_tree_settings("kd", "sl_midpt", "simple", 1, TRUE, TRUE, TRUE, nn_search)
                coords <- Veltharix:::vx_coordinates(x, NULL)
                index <- Veltharix:::vx_call_index_build(coords, tree = settings, threads = 1L)
                want <- Veltharix:::vx_call_index_knn(index, rows, k = 7, eps = 0, search = search,
                                                      threads = 2L, max_distance = cap, metric = metric,
                                                      exclusion = Veltharix:::vx_exclusion(zero = exclude == "zero",
                                                                                           self = exclude == "self"))
                expect_identical(got$index, want$index, info = label)
                expect_identical(got$distance, want$distance, info = label)
            }
})
