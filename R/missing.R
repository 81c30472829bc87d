# na = "omit": rows with a missing coordinate (NA or NaN) in the searched
# columns are left out of the search and answered with NA rows; the rows
# keep the numbers they have in the caller's data, and one warning counts
# them.

# `na`, checked: "fail" (the default) or "omit".
vx_na <- function(na, missing_na) vx_choice(na, "na", missing_na, nn_search)

# The rows of `x` (a matrix or data frame) with NA or NaN in any of the
# columns `selected`. Columns that are not numbers are left to
# vx_column_data(), which refuses them.
vx_missing_rows <- function(x, selected) {
    missing <- logical(nrow(x))
    for (j in selected) {
        col <- if (is.data.frame(x)) x[[j]] else x[, j]
        if ((is.numeric(col) || is.logical(col)) && is.null(dim(col))) missing <- missing | is.na(col)
    }
    missing
}

# vx_column_data() of the rows of `x` without a missing coordinate in the
# columns `selected`; `kept` then holds their row numbers in `x`, `nrow`
# the rows of `x` and `all_rownames` its row names (`rownames` those of the
# rows kept, as the searches name their answers). The count left out is
# the one warning. Every row missing a coordinate is a refusal when
# `refuse_all` (the rows of `x`), and nothing to search otherwise (the
# rows of a query).
vx_complete_coordinates <- function(x, selected, arg, refuse_all = TRUE, metric = vx_euclidean) {
    missing <- vx_missing_rows(x, selected)
    if (!any(missing)) return(vx_column_data(x, selected, arg, metric))
    kept <- which(!missing)
    if (refuse_all && !length(kept))
        vx_stop(sprintf("every row of `%s` has a missing coordinate (NA or NaN) in the searched columns", arg))
    all_rownames <- if (is.data.frame(x)) { if (.row_names_info(x) > 0L) rownames(x) } else rownames(x)
    coords <- vx_column_data(x[kept, , drop = FALSE], selected, arg, metric, rows = kept)
    cond <- structure(class = c("veltharix_warning", "warning", "condition"), list(message = sprintf(paste(
        "%d of the %d rows of `%s` have a missing coordinate (NA or NaN) in the searched columns: they are left",
        "out, and their rows of the result are NA"), sum(missing), nrow(x), arg), call = NULL))
    warning(cond)
    c(coords, list(kept = kept, nrow = nrow(x), all_rownames = all_rownames))
}

# A k-nearest answer over the rows `kept` of `nrow` rows put back in place:
# the rows left out are NA rows. With `kept` NULL (none left out), `out`.
vx_place_knn_rows <- function(out, kept, nrow, rownames) {
    if (is.null(kept)) return(out)
    if (is.list(out$index)) {
        # ties = "all": lists, placed as a radius answer's are.
        placed <- vx_place_radius_rows(out, kept, nrow, count = FALSE)
        if (!is.null(rownames)) names(placed$index) <- names(placed$distance) <- rownames
        return(placed)
    }
    k <- ncol(out$index)
    index <- matrix(NA_integer_, nrow, k)
    distance <- matrix(NA_real_, nrow, k)
    index[kept, ] <- out$index
    distance[kept, ] <- out$distance
    if (!is.null(rownames)) rownames(index) <- rownames(distance) <- rownames
    list(index = index, distance = distance)
}

# A radius answer (lists, or counts) put back in place in the same way:
# a row left out is NA (a list element of one NA).
vx_place_radius_rows <- function(out, kept, nrow, count) {
    if (is.null(kept)) return(out)
    if (count) {
        counts <- rep(NA_integer_, nrow)
        counts[kept] <- out
        return(counts)
    }
    index <- rep(list(NA_integer_), nrow)
    distance <- rep(list(NA_real_), nrow)
    index[kept] <- out$index
    distance[kept] <- out$distance
    list(index = index, distance = distance)
}

# Neighbours numbered among the rows searched renumbered as the rows of
# the caller's data (`rows`, the numbers of the rows searched; NULL: the
# same numbers). NA stays NA.
vx_renumber_knn <- function(out, rows) {
    if (is.null(rows)) return(out)
    if (is.list(out$index)) return(vx_renumber_radius(out, rows))
    out$index[] <- rows[out$index]
    out
}

vx_renumber_radius <- function(out, rows) {
    if (is.null(rows) || !is.list(out)) return(out)
    out$index <- lapply(out$index, function(found) rows[found])
    out
}

# A graph over the rows `kept` of `nrow` rows (vx_graph_codes()'s output:
# a compressed-column matrix or edges) put back in place: the rows left out
# have no edges. `kept` increases, so every order the graph had stays.
vx_place_graph_rows <- function(out, kept, nrow) {
    if (is.null(kept)) return(out)
    if (!is.null(out$from)) {
        out$from <- kept[out$from]
        out$to <- kept[out$to]
        return(out)
    }
    counts <- integer(nrow)
    counts[kept] <- diff(out$p)
    out$p <- c(0L, cumsum(counts))
    out$i <- kept[out$i + 1L] - 1L
    out
}

# The rows coordinates hold (vx_column_data()'s or vx_complete_coordinates()'s).
vx_row_count <- function(coords) {
    if (!is.null(coords$kept)) return(length(coords$kept))
    if (is.matrix(coords$data)) nrow(coords$data) else length(coords$data[[1L]])
}
