# Turning `x` and `columns` into the coordinate matrix that get_NN searches.

# The column numbers that `columns` selects from `x`, in increasing order.
# `columns` is NULL (every column), column numbers, column names, or a mask
# of length ncol(x): logical, or numeric holding only 0 and 1 (the form
# create_binary() gives). A numeric vector is a mask when it contains a 0
# (never a column number) or when it is all ones of length ncol(x).
vx_select_columns <- function(columns, x) {
    p <- ncol(x)
    if (is.null(columns)) return(seq_len(p))
    if (is.factor(columns) || is.object(columns) || !is.null(dim(columns)) ||
        !(is.numeric(columns) || is.character(columns) || is.logical(columns)))
        vx_stop("`columns` must be NULL, column numbers, column names or a 0/1 mask, not ",
                vx_describe(columns))
    if (length(columns) == 0L) vx_stop("`columns` selects no column of `x`: it is empty")
    if (anyNA(columns)) vx_stop("`columns` must not contain NA, not ", vx_describe(columns))

    if (is.logical(columns) || (is.numeric(columns) && (any(columns == 0) ||
                                                      (length(columns) == p && all(columns == 1))))) {
        if (length(columns) != p)
            vx_stop(sprintf("`columns` as a mask must have length ncol(x) = %d, not %d", p, length(columns)))
        bad <- which(!(columns == 0 | columns == 1))
        if (length(bad))
            vx_stop(sprintf("`columns` as a mask must hold only 0/1 or TRUE/FALSE, not %s at position %d",
                            vx_describe(columns[bad[1L]]), bad[1L]))
        selected <- which(columns == 1)
        if (length(selected) == 0L) vx_stop("`columns` selects no column of `x`: the mask is all zero")
        return(selected)
    }

    if (is.character(columns)) {
        names <- colnames(x)
        if (is.null(names)) vx_stop("`columns` names columns, but `x` has no column names")
        unknown <- setdiff(columns, names)
        if (length(unknown))
            vx_stop(sprintf("`columns` names %s, which %s not a column of `x`",
                            paste(encodeString(unknown, quote = "\""), collapse = ", "),
                            if (length(unknown) == 1L) "is" else "are"))
        ambiguous <- intersect(columns, names[duplicated(names)])
        if (length(ambiguous))
            vx_stop(sprintf("`columns` names %s, which several columns of `x` carry; use column numbers",
                            encodeString(ambiguous[1L], quote = "\"")))
        selected <- match(columns, names)
    } else if (all(columns < 0)) {
        # Negative numbers drop those columns, as in R's indexing.
        bad <- which(columns < -p | columns != trunc(columns))
        if (length(bad))
            vx_stop(sprintf(paste("`columns` must hold column numbers between 1 and ncol(x) = %d,",
                                  "or their negatives to drop columns, not %s"), p, vx_describe(columns[bad[1L]])))
        selected <- setdiff(seq_len(p), -as.integer(columns))
        if (length(selected) == 0L) vx_stop("`columns` selects no column of `x`: it drops every column")
        return(selected)
    } else {
        bad <- which(columns < 1 | columns > p | columns != trunc(columns))
        if (length(bad))
            vx_stop(sprintf("`columns` must hold column numbers between 1 and ncol(x) = %d, not %s%s", p,
                            vx_describe(columns[bad[1L]]),
                            if (columns[bad[1L]] < 0) " (negative numbers, which drop columns, cannot be mixed with positive ones)" else ""))
        selected <- as.integer(columns)
    }
    if (anyDuplicated(selected))
        vx_stop(sprintf("`columns` selects column %s more than once",
                        vx_column_label(x, selected[anyDuplicated(selected)])))
    sort(selected)
}

# What the search reads, without copying the coordinates: `data` is `x`
# itself when it is a double matrix (other matrices are turned double),
# else the list of the selected columns as double vectors; `columns` are
# the column numbers in `data` to search, `rownames` the names for the
# result's rows (NULL for none), `names` the selected columns' names (NULL
# when `x` has none). Every selected column is checked to hold finite
# numbers within vx_largest_coordinate() of `metric` (vx_metric()'s). With
# na = "omit" the rows with a missing coordinate are left out
# (vx_complete_coordinates()).
vx_coordinates <- function(x, columns, metric = vx_euclidean, na = "fail") {
    vx_check_table(x, "x")
    if (nrow(x) == 0L) vx_stop("`x` has no rows")
    if (ncol(x) == 0L) vx_stop("`x` has no columns")
    selected <- vx_select_columns(columns, x)
    if (na == "omit") return(vx_complete_coordinates(x, selected, "x", metric = metric))
    vx_column_data(x, selected, "x", metric)
}

vx_check_table <- function(x, arg) {
    if (!is.data.frame(x) && !(is.matrix(x) && (is.numeric(x) || is.logical(x))))
        vx_stop(sprintf("`%s` must be a numeric matrix or a data frame, not ", arg), vx_describe(x))
}

# The columns `selected` of `x` (named `arg` in messages), in the order
# given, as vx_coordinates() describes; `rows`: the numbers messages give
# the rows of `x` by (those of the caller's data it was taken from).
vx_column_data <- function(x, selected, arg, metric = vx_euclidean, rows = NULL) {
    row_number <- function(i) if (is.null(rows)) i else rows[i]
    if (is.data.frame(x)) {
        for (j in selected) {
            col <- x[[j]]
            if (!(is.numeric(col) || is.logical(col)) || !is.null(dim(col)))
                vx_stop(sprintf("column %s of `%s` must be numeric, not %s (choose the coordinates with `columns`)",
                                vx_column_label(x, j), arg, vx_describe(col)))
        }
        # Double columns are shared with `x`, not copied.
        data <- lapply(selected, function(j) { col <- x[[j]]; if (is.double(col)) unclass(col) else as.double(col) })
        # Data frames without row names of their own get none, as in as.matrix().
        out <- list(data = data, columns = seq_along(selected),
                    rownames = if (.row_names_info(x) > 0L) rownames(x))
        column_of <- function(i) data[[i]]
    } else {
        # Classed matrices (time series, tables) are read as their numbers.
        if (!is.double(x)) storage.mode(x) <- "double"
        out <- list(data = x, columns = selected, rownames = rownames(x))
        column_of <- function(i) x[, selected[i]]
    }
    out$names <- colnames(x)[selected]

    dim <- length(selected)
    largest <- vx_largest_coordinate(dim, metric)
    # The compiled scan finds the first column that fails without a copy of
    # any; only that one is read here, for the message (the loop runs for it
    # alone, or for none).
    unfit <- vx_call_first_unfit_column(out, largest)
    for (i in seq_along(selected)[unfit]) {
        values <- column_of(i)
        bad <- which(!is.finite(values))
        if (length(bad))
            vx_stop(sprintf("column %s of `%s` must hold finite numbers, but row %d is %s",
                            vx_column_label(x, selected[i]), arg, row_number(bad[1L]), format(values[bad[1L]])))
        if (max(abs(range(values))) > largest) {
            row <- which(abs(values) > largest)[1L]
            vx_stop(sprintf(paste("column %s of `%s` holds %s in row %d, beyond %s, the largest magnitude whose",
                                  "%s over %d dimension%s cannot overflow: scale the data",
                                  "(e.g. with scale())"),
                            vx_column_label(x, selected[i]), arg, format(values[row]), row_number(row),
                            format(largest, digits = 2L), vx_distances_text(metric), dim, if (dim == 1L) "" else "s"))
        }
    }
    out
}

# The largest coordinate magnitude searched in `dim` dimensions in `metric`
# (vx_metric()'s): with every coordinate within it, no distance over the
# dimensions overflows. Differences reach twice it, so 4 * dim * largest^2
# (euclidean), 2 * dim * largest (manhattan), 2 * largest (maximum) and
# 2 * dim^(1/p) * largest (minkowski) stay below the largest double, with
# room for the sums' rounding: about 6.7e153 in one dimension and 4.7e153
# in two for euclidean, 9e307 / dim for manhattan, 9e307 for maximum. The
# compiled routines refuse beyond the same values.
vx_largest_coordinate <- function(dim, metric = vx_euclidean) {
    top <- .Machine$double.xmax
    0.999999 * switch(metric$name, euclidean = sqrt(top / (4 * dim)), manhattan = top / (2 * dim),
                      maximum = top / 2, minkowski = top / (2 * dim^(1 / metric$p)))
}

# What the refusal beyond it says overflows.
vx_distances_text <- function(metric) {
    switch(metric$name, euclidean = "squared distances", manhattan = "manhattan distances",
           maximum = "maximum distances", minkowski = sprintf("minkowski distances (p = %s)", format(metric$p)))
}
