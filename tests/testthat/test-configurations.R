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
            label <- paste(name, paste(names(case), unlist(case), collapse = ", "))
            result <- do.call(nn_search, c(list(X, k = 5, threads = 2), case))
            expect_matches_reference(result, X, 5, label, defaults = TRUE)
            result <- do.call(nn_search, c(list(X, k = 5, threads = 2), case, get_nn_rules))
            expect_matches_reference(result, X, 5, paste(label, "(get_NN's rules)"))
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
    expect_warning(far <- nn_search_get_nn(state.x77, k = 4, tree = "bd", threads = 2), class = "veltharix_warning")
    expect_identical(rownames(far$index), rownames(state.x77))
    expect_identical(is.na(far$index), is.na(suppressWarnings(nn_search_get_nn(state.x77, k = 4))$index))
})
