# The registered entry points called directly with sizes the library
# refuses: each refusal is an R condition (a warning where the library
# warns and returns, an error of class "veltharix_error" otherwise), nothing
# is written, nothing is printed, and the next call works.

m <- matrix(as.double(c(0, 1, 3, 5, 5, 5)), 3, 2)

get_nn <- function(mask = 1L, dim = 1L, k = 1L, ncol = 2L, nrow = 3L, slots = 3L)
    .C("get_NN", m, mask, dim, k, ncol, nrow, index = rep(-9L, slots), distance = rep(-9, slots),
       PACKAGE = "Veltharix")

warned <- "veltharix_warning"
refused <- "veltharix_error"
frame <- function(text) paste0("ZEL: WARNING----->", text, "; nothing written<-------------WARNING")

test_that("get_NN's refusals are R conditions and write nothing", {
    cases <- list(
        list("k = 0", list(k = 0L), warned, frame("get_NN: k must be at least 1")),
        list("k < 0", list(k = -1L), warned, frame("get_NN: k must be at least 1")),
        list("dim differs from the mask", list(dim = 2L), warned,
             frame("get_NN: dim differs from the number of mask entries equal to 1")),
        list("ncol = 0", list(ncol = 0L), warned, frame("get_NN: ncol must be at least 1")),
        list("nrow < 0", list(nrow = -3L), warned, frame("get_NN: nrow must not be negative")),
        list("nrow * ncol beyond a vector", list(ncol = 2000000000L, nrow = 2L), warned,
             frame("get_NN: nrow * ncol is more values than a vector passed by .C holds")),
        list("nrow * k beyond a vector", list(k = 100000L, nrow = 100000L), warned,
             frame("get_NN: nrow * k is more slots than a vector passed by .C holds")),
        list("k > nrow", list(k = 4L), refused,
             "ZEL: ERROR------->Requesting more near neighbors than data points<-------------ERROR"),
        # Refused before the 12 GB of work arrays would be asked for.
        list("k = 1e9", list(k = 1000000000L), refused, "Requesting more near neighbors than data points")
    )
    for (case in cases) {
        out <- NULL
        said <- capture.output(type = "message", {
            if (case[[3]] == warned)
                expect_warning(out <- do.call(get_nn, case[[2]]), case[[4]], fixed = TRUE, class = warned,
                               info = case[[1]])
            else
                expect_error(do.call(get_nn, case[[2]]), case[[4]], fixed = TRUE, class = refused,
                             info = case[[1]])
        })
        expect_identical(said, character(0), info = case[[1]])
        if (!is.null(out)) {
            expect_identical(out$index, rep(-9L, 3), info = case[[1]])
            expect_identical(out$distance, rep(-9, 3), info = case[[1]])
        }
    }
    expect_identical(get_nn()$index, c(2L, 1L, 2L))
})

test_that("createBinary refuses more bits than a value has, before writing", {
    for (nbits in c(33L, 100000L)) {
        expect_warning(out <- .C("createBinary", 6L, nbits, bits = rep(-9L, 5), PACKAGE = "Veltharix"),
                       frame("createBinary: nbits must be at most 32"), fixed = TRUE, class = warned)
        expect_identical(out$bits, rep(-9L, 5), info = paste("nbits", nbits))
    }
    expect_identical(.C("createBinary", 6L, 3L, bits = integer(3), PACKAGE = "Veltharix")$bits, c(1L, 1L, 0L))
})

test_that("with options(warn = 2) a refusal is an error and the session goes on", {
    old <- options(warn = 2)
    on.exit(options(old))
    expect_error(get_nn(k = 0L), "k must be at least 1")
    expect_error(.C("createBinary", 6L, 40L, bits = integer(5), PACKAGE = "Veltharix"), "at most 32")
    options(old)
    expect_identical(get_nn(k = 2L, slots = 6L)$index, c(2L, 3L, 1L, 3L, 2L, 1L))
})

test_that("the .Call routine refuses every size it cannot serve with a veltharix_error", {
    x <- matrix(as.double(1:10), 5, 2)
    kept <- x
    all_knn <- function(x = get("x", parent.frame()), columns = 1:2, k = 2L, eps = 0, bd = FALSE, split = 5L,
                        shrink = 3L, bucket = 1L, search = "standard", threads = 1L, progress = -1, count_zeros = FALSE,
                        report_zero = FALSE, drop_self = FALSE, max_distance = sqrt(999999.99), metric = "euclidean")
        .Call("VX_all_knn", x, columns, list(k = k, eps = eps, bd_tree = bd, split = split, shrink = shrink,
                                             bucket_size = bucket, search = search,
                                             threads = threads, progress = progress, count_zeros = count_zeros,
                                             report_zero = report_zero, drop_self = drop_self,
                                             max_distance = max_distance, metric = metric, p = 2),
              PACKAGE = "Veltharix")
    long <- matrix(0, 50000, 1)
    cases <- list(
        list(list(split = 99L), "`split` must be a whole number between 0 and 5, not 99"),
        list(list(split = -1L), "`split`"),
        list(list(shrink = 9L), "`shrink` must be a whole number between 0 and 3, not 9"),
        list(list(bucket = 0L), "`bucket_size` must be a whole number between 1 and"),
        list(list(k = 0L), "`k` must be a whole number between 1 and nrow(x) = 5, not 0"),
        list(list(k = 6L), "`k` must be a whole number between 1 and nrow(x) = 5, not 6"),
        list(list(k = NA_integer_), "`k` must be"),
        list(list(k = 2.5), "`k` must be"),
        list(list(eps = -1), "`eps` must be a single finite number of at least 0, not -1"),
        list(list(eps = NaN), "`eps` must be a single finite number of at least 0, not NaN"),
        list(list(threads = -1L), "`threads` must be a whole number between 0 (every CPU the process may use) and 1024, not -1"),
        list(list(progress = NA_real_), "progress must be a single number"),
        list(list(search = NA), "`search` must be one of \"standard\", \"priority\", \"brute\", not NA"),
        list(list(bd = c(TRUE, FALSE)), "`bd_tree` must be TRUE or FALSE"),
        list(list(max_distance = 0), "`max_distance` must be a single number above 0 (Inf allowed), not 0"),
        list(list(metric = "cosine"), "`metric` must be one of \"euclidean\", \"manhattan\""),
        list(list(drop_self = TRUE), "VX_all_knn: `drop_self` leaves out the row itself, which only `report_zero` reports"),
        list(list(columns = 3L), "column number 3 is not a column of `x`, which has 2"),
        list(list(columns = c(1, 2)), "the columns of `x` to search must be column numbers (an integer vector)"),
        list(list(columns = integer(0)), "the columns of `x` to search must be column numbers"),
        list(list(x = letters), "`x` must be a double matrix or a list of double columns"),
        list(list(x = list(1:3)), "column 1 of `x` must be a double vector"),
        list(list(x = list(c(1, 2, 3), c(1, 2))), "column 2 of `x` must be a double vector of nrow(x) values"),
        list(list(x = long, columns = 1L, k = 50000L), "`k` = 50000 is too large for nrow(x) = 50000")
    )
    for (case in cases) {
        expect_error(do.call(all_knn, case[[1]]), case[[2]], fixed = TRUE, class = "veltharix_error",
                     info = shown(case[[1]]))
    }
    expect_identical(x, kept)
    expect_identical(all_knn()$index, nn_search(x, k = 2, search = "standard")$index)
    expect_null(all_knn()$zeros)
    # Asked for, the rows at distance 0 of each come back once slots are
    # empty (here row 6 lies beyond get_NN's bound), counted on the search's
    # own tree: the capped-slot warning needs them.
    dup <- rbind(x, x[c(1, 1, 3), ], 5000)
    counts <- function(m) vapply(seq_len(nrow(m)), function(i) sum(colSums((t(m) - m[i, ])^2) == 0) - 1L, 0L)
    for (bd in c(FALSE, TRUE))
        expect_identical(do.call(all_knn, list(x = dup, k = 3L, bd = bd, count_zeros = TRUE))$zeros, counts(dup))
})
