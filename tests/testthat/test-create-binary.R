test_that("create_binary gives the low bits, most significant first", {
    cases <- list(
        list(5, 4, c(0L, 1L, 0L, 1L)),
        list(5, 2, c(0L, 1L)),
        list(-1, 4, c(1L, 1L, 1L, 1L)),
        list(-2, 3, c(1L, 1L, 0L)),
        list(7, 0, integer(0)),
        list(2147483647, 32, c(0L, rep(1L, 31))),
        list(-2147483647, 32, c(1L, rep(0L, 30), 1L))
    )
    for (case in cases)
        expect_identical(create_binary(case[[1]], case[[2]]), case[[3]],
                         label = sprintf("create_binary(%s, %s)", case[[1]], case[[2]]))
})

test_that("create_binary agrees with intToBits for every width", {
    set.seed(20241)
    values <- c(0L, 1L, -1L, .Machine$integer.max, -.Machine$integer.max,
                as.integer(round(runif(40, -.Machine$integer.max, .Machine$integer.max))))
    reference <- function(v, nbits) rev(as.integer(intToBits(v))[seq_len(nbits)])
    for (v in values)
        expect_identical(lapply(0:32, function(nbits) create_binary(v, nbits)),
                         lapply(0:32, function(nbits) reference(v, nbits)),
                         label = sprintf("seed 20241, value %d, nbits 0 to 32", v))
})
