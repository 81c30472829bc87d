# Brute-force reference for nn_search(): every pair of rows, squared
# distances, the exclusions of get_NN's rules (distance 0, squared distance
# above 999999.99) or of nn_search()'s defaults (the row itself only).

far_distance <- 999999.99

# nn_search() under get_NN's rules, which its defaults are one argument
# away from.
get_nn_rules <- list(exclude = "zero", max_distance = sqrt(far_distance))
nn_search_get_nn <- function(...) nn_search(..., exclude = "zero", max_distance = sqrt(far_distance))

# The problems found in `result` (a list of index and distance matrices) for
# coordinates X (a double matrix) and k, as a character vector; empty when
# it agrees with the reference. Distances are compared with the reference's
# k smallest; each reported row must lie at its reported distance, so rows
# tied at one distance may come in any order. `defaults`: the rules of
# nn_search()'s defaults (every other row, at any distance) instead of
# get_NN's.
reference_problems <- function(result, X, k, defaults = FALSE) {
    problems <- character(0)
    note <- function(i, what) problems <<- c(problems, sprintf("row %d: %s", i, what))
    n <- nrow(X)
    if (!identical(dim(result$index), as.integer(c(n, k))) || !identical(dim(result$distance), as.integer(c(n, k))))
        return("result matrices are not nrow(x) x k")
    if (!is.integer(result$index) || !is.double(result$distance)) return("index not integer or distance not double")
    tX <- t(X)
    for (i in seq_len(n)) {
        d2 <- unname(colSums((tX - X[i, ])^2))
        eligible <- if (defaults) seq_len(n)[-i] else which(d2 > 0 & d2 <= far_distance)
        nearest <- eligible[order(d2[eligible])][seq_len(min(k, length(eligible)))]
        m <- length(nearest)
        idx <- result$index[i, ]
        dst <- result$distance[i, ]
        if (!identical(is.na(idx), seq_len(k) > m)) {
            note(i, sprintf("%d filled slots, expected %d", sum(!is.na(idx)), m))
            next
        }
        if (!identical(is.na(dst), is.na(idx))) note(i, "NA slots differ between index and distance")
        if (m == 0L) next
        got <- idx[seq_len(m)]
        if (!isTRUE(all.equal(dst[seq_len(m)], sqrt(d2[nearest]), tolerance = 1e-12)))
            note(i, sprintf("distances %s, expected %s", toString(signif(dst, 8)),
                            toString(signif(sqrt(d2[nearest]), 8))))
        else if (any(got < 1L | got > n) || anyDuplicated(got) || i %in% got)
            note(i, sprintf("bad row numbers %s", toString(got)))
        else if (!isTRUE(all.equal(sqrt(d2[got]), dst[seq_len(m)], tolerance = 1e-12)))
            note(i, sprintf("rows %s are not at their reported distances", toString(got)))
    }
    problems
}

# How many of nn_search()'s slots for X and k are empty only because of the
# distance bound: per row, the slots up to the number of rows at a non-zero
# distance that the rows within the bound leave empty.
capped_slots <- function(X, k) {
    tX <- t(X)
    sum(vapply(seq_len(nrow(X)), function(i) {
        d2 <- colSums((tX - X[i, ])^2)
        min(k, sum(d2 > 0)) - min(k, sum(d2 > 0 & d2 <= far_distance))
    }, 0))
}

# Evaluates an nn_search() call with get_NN's bound and checks that it warns, with
# the count, exactly when capped_slots() finds such slots (with exact =
# FALSE, an approximate search, only that it warns when it should).
expect_capped_warning <- function(call, X, k, label, exact = TRUE) {
    capped <- capped_slots(X, k)
    warned <- NULL
    result <- withCallingHandlers(call, veltharix_warning = function(w) {
        warned <<- conditionMessage(w)
        invokeRestart("muffleWarning")
    })
    if (capped > 0) {
        expect(!is.null(warned) && (!exact || startsWith(warned, sprintf("%d of the", capped))),
               sprintf("%s: expected a warning of %d capped slots, got %s", label, capped, format(warned)))
    } else {
        expect(is.null(warned), sprintf("%s: warned without a capped slot: %s", label, format(warned)))
    }
    result
}

expect_matches_reference <- function(result, X, k, label, defaults = FALSE) {
    problems <- reference_problems(result, X, k, defaults)
    expect(length(problems) == 0L,
           sprintf("%s, k = %d: %d rows disagree with brute force, first: %s", label, k,
                   length(problems), paste(head(problems, 3L), collapse = "; ")))
    invisible(result)
}

# A raw get_NN call on a whole matrix: the last column is never a
# coordinate, mask has ncol(m) - 1 entries.
raw_get_nn <- function(m, mask, k) {
    n <- nrow(m)
    out <- .C("get_NN", as.double(m), as.integer(mask), sum(mask == 1L), as.integer(k), ncol(m), n,
              index = integer(n * k), distance = double(n * k), PACKAGE = "Veltharix")
    list(index = matrix(out$index, n, k, byrow = TRUE), distance = matrix(out$distance, n, k, byrow = TRUE))
}
