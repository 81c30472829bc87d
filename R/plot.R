# A picture of a 2-D index: its points and the cells of its tree.

plot.nn_index <- function(x, levels = Inf, points = TRUE, col = "grey40", pch = 20, cex = 0.6,
                          col.cuts = "steelblue", col.shrink = "firebrick", lwd = 1, xlab = NULL, ylab = NULL,
                          main = NULL, asp = 1, ...) {
    vx_check_index(x)
    if (x$dim != 2L)
        vx_stop(sprintf("plot() draws a 2-dimensional index only; this one has %d dimensions", x$dim))
    if (!(identical(levels, Inf) || (is.numeric(levels) && length(levels) == 1L && !is.na(levels) && levels >= 0 &&
                                     levels == trunc(levels))))
        vx_stop(sprintf("`levels` must be a whole number of at least 0, or Inf, not %s", vx_describe(levels)))
    points <- vx_flag(points, "points")
    lines <- vx_dump_lines(vx_index_dump(x))
    xy <- vx_dump_points(lines)
    cells <- vx_tree_cells(lines)
    names <- if (is.null(x$columns)) c("x", "y") else x$columns
    graphics::plot(xy[, 1L], xy[, 2L], type = if (points) "p" else "n", col = col, pch = pch, cex = cex,
                   xlab = if (is.null(xlab)) names[1L] else xlab, ylab = if (is.null(ylab)) names[2L] else ylab,
                   main = if (is.null(main)) vx_rules_text(x) else main, asp = asp, ...)
    drawn <- cells[cells$level < levels, , drop = FALSE]
    box <- drawn$kind == "box"
    graphics::rect(drawn$x0[box], drawn$y0[box], drawn$x1[box], drawn$y1[box], border = "grey60", lwd = lwd)
    cut <- drawn$kind == "split"
    graphics::segments(drawn$x0[cut], drawn$y0[cut], drawn$x1[cut], drawn$y1[cut], col = col.cuts, lwd = lwd)
    shrink <- drawn$kind == "shrink"
    graphics::rect(drawn$x0[shrink], drawn$y0[shrink], drawn$x1[shrink], drawn$y1[shrink], border = col.shrink,
                   lwd = 2 * lwd)
    rownames(drawn) <- NULL
    invisible(drawn)
}

# A cluster index's trees are on its workers: refused, after the checks
# every function that takes an index makes.
plot.nn_cluster_index <- function(x, ...) {
    vx_check_cluster_index(x, here = FALSE)
    vx_stop("plot() draws an index made by nn_index() without `cluster`: a cluster index's trees are on its workers")
}

# The index's tree as dump text: every digit, the points and the leaves in
# the rows' numbering (0-based).
vx_index_dump <- function(index) vx_call_index_dump(index$tree_pointer)

# The indexed rows' coordinates, row by row: straight from an index made by
# nn_index(), from the dump's points for one read from a dump.
vx_index_points <- function(index) {
    points <- vx_call_index_points(index$tree_pointer)
    if (is.null(points)) points <- vx_dump_points(vx_dump_lines(vx_index_dump(index)))
    points
}

# A dump's lines, each split into its words.
vx_dump_lines <- function(dump) strsplit(strsplit(dump, "\n", fixed = TRUE)[[1L]], " ", fixed = TRUE)

# The points section of a dump's lines as a matrix, point i in row i + 1.
vx_dump_points <- function(lines) {
    at <- match("points", vapply(lines, `[`, "", 1L))
    shape <- as.integer(lines[[at]][2:3])
    body <- lines[at + seq_len(shape[2L])]
    values <- matrix(as.double(unlist(body, use.names = FALSE)), ncol = shape[1L] + 1L, byrow = TRUE)
    points <- matrix(NA_real_, shape[2L], shape[1L])
    points[values[, 1L] + 1L, ] <- values[, -1L]
    points
}

# What a picture of a 2-D tree draws, read from its dump's lines: one row per
# figure with its kind, its level (the root's node is level 0) and its
# corners (x0, y0) and (x1, y1). "box": the bounding box, level -1.
# "split": the cut as a segment across its cell. "shrink": the inner box.
# The records come in pre-order (low subtree first, inner first), so a
# stack of the cells still to be read gives every node its cell.
vx_tree_cells <- function(lines) {
    start <- match("tree", vapply(lines, `[`, "", 1L))
    low <- as.double(lines[[start + 1L]])
    high <- as.double(lines[[start + 2L]])
    records <- lines[-seq_len(start + 2L)]
    if (length(records) && records[[1L]][1L] == "null") records <- list()

    # One figure per split or shrink record, and the box; the corners are
    # x0, y0, x1, y1.
    n <- length(records)
    kind <- character(n + 1L)
    level <- integer(n + 1L)
    corners <- matrix(NA_real_, n + 1L, 4L)
    kind[1L] <- "box"
    level[1L] <- -1L
    corners[1L, ] <- c(low, high)
    drawn <- 1L
    # Pending cells, as their corners and level; the top is read next.
    stack <- matrix(0, n + 2L, 5L)
    stack[1L, ] <- c(low, high, 0)
    top <- 1L
    i <- 1L
    while (i <= n) {
        cell <- stack[top, ]
        top <- top - 1L
        rec <- records[[i]]
        lev <- cell[5L]
        if (rec[1L] == "split") {
            d <- as.integer(rec[2L]) + 1L
            v <- as.double(rec[3L])
            lower <- upper <- cell
            lower[2L + d] <- v
            upper[d] <- v
            drawn <- drawn + 1L
            kind[drawn] <- "split"
            level[drawn] <- lev
            corners[drawn, ] <- if (d == 1L) c(v, cell[2L], v, cell[4L]) else c(cell[1L], v, cell[3L], v)
            stack[top + 1L, ] <- c(upper[1:4], lev + 1)
            stack[top + 2L, ] <- c(lower[1:4], lev + 1)
            top <- top + 2L
            i <- i + 1L
        } else if (rec[1L] == "shrink") {
            m <- as.integer(rec[2L])
            inner <- cell
            for (b in records[i + seq_len(m)]) {
                d <- as.integer(b[1L]) + 1L
                if (as.integer(b[3L]) > 0) inner[d] <- as.double(b[2L]) else inner[2L + d] <- as.double(b[2L])
            }
            drawn <- drawn + 1L
            kind[drawn] <- "shrink"
            level[drawn] <- lev
            corners[drawn, ] <- inner[1:4]
            stack[top + 1L, ] <- c(cell[1:4], lev + 1)
            stack[top + 2L, ] <- c(inner[1:4], lev + 1)
            top <- top + 2L
            i <- i + 1L + m
        } else {
            i <- i + 1L
        }
    }
    keep <- seq_len(drawn)
    data.frame(kind = kind[keep], level = level[keep], x0 = corners[keep, 1L], y0 = corners[keep, 2L],
               x1 = corners[keep, 3L], y1 = corners[keep, 4L], stringsAsFactors = FALSE)
}
