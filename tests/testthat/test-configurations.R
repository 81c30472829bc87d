# The configurable search: threads, error bound, tree, rules, bucket size and
# search order.

configuration_cases <- list(
    list(tree = "kd", split = "kd"), list(tree = "kd", split = "midpt"), list(tree = "kd", split = "fair"),
    list(tree = "kd", split = "sl_fair"), list(tree = "kd", bucket_size = 7),
    list(tree = "kd", search = "priority"),
    list(tree = "bd"), list(tree = "bd", shrink = "centroid", split = "kd"), list(tree = "bd", shrink = "none"),
    list(tree = "bd", shrink = "simple", split = "fair", bucket_size = 3, search = "priority")
)

test_that("threads give exactly the single-thread result, default configuration included", {
    set.seed(7)
    x <- matrix(runif(3000 * 3), ncol = 3)
    x[1:40, ] <- x[41:80, ]  # duplicates
    base <- nn_search(x, k = 6)
    for (threads in list(2, 7L, 0, NA)) {
        expect_identical(nn_search(x, k = 6, threads = threads), base, label = sprintf("threads = %s", threads))
    }
    old_options <- options(Veltharix.threads = 3L)
    on.exit(options(old_options))
    expect_identical(nn_search(x, k = 6), base)
    for (case in configuration_cases) {
        one <- do.call(nn_search, c(list(x, k = 6, threads = 1), case))
        many <- do.call(nn_search, c(list(x, k = 6, threads = 4), case))
        expect_identical(many, one, label = paste(names(case), unlist(case), collapse = ", "))
    }
})

test_that("every tree, rule, bucket size and search finds the exact neighbours", {
    data <- list(iris = as.matrix(iris[1:4]), quakes = scale(quakes), grid = as.matrix(expand.grid(1:6, 1:6, 1:3)))
    for (name in names(data)) {
        X <- data[[name]]
        storage.mode(X) <- "double"
        for (case in configuration_cases) {
            result <- do.call(nn_search, c(list(X, k = 5, threads = 2), case))
            expect_matches_reference(result, X, 5, paste(name, paste(names(case), unlist(case), collapse = ", ")))
        }
    }
})

test_that("eps > 0 keeps every distance within 1 + eps of the true one of its rank", {
    X <- scale(quakes)
    exact <- nn_search(X, k = 8)
    for (search in c("standard", "priority")) {
        for (eps in c(0.1, 0.5, 2)) {
            approx <- nn_search(X, k = 8, eps = eps, search = search, threads = 2)
            expect_true(all(approx$distance <= (1 + eps) * exact$distance * (1 + 1e-12)),
                        label = sprintf("%s search, eps = %g", search, eps))
            expect_true(all(approx$distance >= exact$distance * (1 - 1e-12)))
        }
    }
})

test_that("row names and NA slots carry over in the configurable search", {
    far <- nn_search(state.x77, k = 4, tree = "bd", threads = 2)
    expect_identical(rownames(far$index), rownames(state.x77))
    expect_identical(is.na(far$index), is.na(nn_search(state.x77, k = 4)$index))
})

test_that("the new arguments are checked and named in their errors", {
    bad <- list(
        list(args = list(threads = -1), msg = "`threads` must be a whole number between 0 \\(every core\\) and 1024"),
        list(args = list(threads = 1.5), msg = "`threads`"),
        list(args = list(threads = "all"), msg = "`threads`"),
        list(args = list(eps = -0.1), msg = "`eps` must be a single finite number of at least 0, not -0.1"),
        list(args = list(eps = NA), msg = "`eps`"),
        list(args = list(eps = Inf), msg = "`eps`"),
        list(args = list(eps = c(0, 1)), msg = "`eps`"),
        list(args = list(tree = "ball"), msg = "`tree` must be one of \"kd\", \"bd\", not \"ball\""),
        list(args = list(split = "median"), msg = "`split` must be one of"),
        list(args = list(split = NA_character_), msg = "`split`"),
        list(args = list(tree = "bd", shrink = "always"), msg = "`shrink` must be one of"),
        list(args = list(shrink = "simple"), msg = "`shrink` applies to bd-trees only"),
        list(args = list(bucket_size = 0), msg = "`bucket_size` must be a whole number between 1 and"),
        list(args = list(bucket_size = 2.5), msg = "`bucket_size`"),
        list(args = list(search = "best"), msg = "`search` must be one of \"standard\", \"priority\"")
    )
    for (case in bad) {
        expect_error(do.call(nn_search, c(list(iris, k = 2, columns = 1:4), case$args)), case$msg,
                     class = "veltharix_error")
    }
})
