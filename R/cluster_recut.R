# Parts recut by place: the workers' parts (which may overlap in space, cut
# by time or by file) are cut again by the top cuts of a tree over a
# sample of their rows, and every row moves to the worker of its cell, so
# that each shard holds one region and a query's search stays in about one
# shard. Workers do not reach each other: the rows pass through the caller,
# one worker's outgoing rows at a time (the caller holds at most that much,
# and every row that moves crosses the network twice). A recut shard keeps
# the global row numbers of its rows (part after part, as without recut)
# and answers with them.

# About this many rows, from all parts, place the cuts.
vx_recut_sample <- 20000

vx_recut_parts <- function(cluster, payloads, traffic) {
    workers <- seq_along(payloads)
    made <- vx_exchange(cluster, workers, vx_part_make, payloads, traffic)
    vx_part_columns(made)
    size <- vapply(made, function(m) m$n, 0)
    vx_check_part_rows(sum(size))
    offset <- cumsum(c(0, size))[workers]
    key <- payloads[[1L]]$key
    wanted <- pmax(1, round(vx_recut_sample * size / sum(size)))
    sample <- do.call(rbind, vx_exchange(cluster, workers, vx_part_sample,
                                         lapply(workers, function(w) list(key = key, rows = wanted[w])), traffic))
    cells <- min(length(workers), nrow(sample))
    planes <- vx_cut_planes(sample, cells)
    for (w in workers) {
        pieces <- vx_exchange(cluster, w, vx_part_pieces, list(list(key = key, planes = planes, cells = cells,
                                                                   offset = offset[w], own = w)), traffic)[[1L]]
        to <- setdiff(which(vapply(pieces, function(p) length(p$rows) > 0L, NA)), w)
        if (length(to)) vx_exchange(cluster, to, vx_part_take, lapply(to, function(t) list(key = key, piece = pieces[[t]])),
                                    traffic)
        rm(pieces)
    }
    built <- vx_exchange(cluster, workers, vx_part_build,
                         lapply(workers, function(w) payloads[[w]][c("key", "tree", "threads")]), traffic)
    lapply(built, function(b) c(b, made[[1L]][c("dim", "names")]))
}

# The cuts: each splits its cell's sample rows at an order statistic of the
# coordinate of widest spread, in proportion to the cells on each side.
vx_cut_planes <- function(S, cells) {
    if (cells == 1L) return(NULL)
    j <- which.max(vapply(seq_len(ncol(S)), function(c) diff(range(S[, c])), 0))
    low_cells <- cells %/% 2L
    sorted <- order(S[, j])
    low <- (nrow(S) * low_cells) %/% cells
    list(dim = j, value = S[sorted[low], j], low_cells = low_cells,
         low = vx_cut_planes(S[sorted[seq_len(low)], , drop = FALSE], low_cells),
         high = vx_cut_planes(S[sorted[-seq_len(low)], , drop = FALSE], cells - low_cells))
}

# The cell (1..cells) of each row of X: at or below a cut's value it goes low.
vx_cell_of <- function(X, planes, cells, first = 1L) {
    if (cells == 1L) return(rep(first, nrow(X)))
    low <- X[, planes$dim] <= planes$value
    out <- integer(nrow(X))
    out[low] <- vx_cell_of(X[low, , drop = FALSE], planes$low, planes$low_cells, first)
    out[!low] <- vx_cell_of(X[!low, , drop = FALSE], planes$high, cells - planes$low_cells, first + planes$low_cells)
    out
}

# -- On the workers --------------------------------------------------------

vx_part_slot <- function(key) paste0(key, "/recut")

vx_part_make <- function(p) {
    part <- p$parts(p$worker)
    coords <- tryCatch(vx_part_coordinates(part, p$columns), veltharix_error = function(e)
        vx_stop(sprintf("the part of worker %d: %s", p$worker, conditionMessage(e))))
    rm(part)
    X <- vx_coordinate_matrix(coords)
    assign(vx_part_slot(p$key), list(X = X, pieces = list()), envir = vx_worker_store)
    list(n = nrow(X), dim = ncol(X), names = coords$names)
}

vx_held_part <- function(key) {
    held <- get0(vx_part_slot(key), envir = vx_worker_store, inherits = FALSE)
    if (is.null(held)) vx_stop(sprintf("worker process %d no longer holds its part of the index", Sys.getpid()))
    held
}

# Evenly spaced rows of the part (no random numbers: the session's stay as they are).
vx_part_sample <- function(p) {
    X <- vx_held_part(p$key)$X
    X[unique(round(seq(1, nrow(X), length.out = min(p$rows, nrow(X))))), , drop = FALSE]
}

# The part's rows by cell, for the caller to hand on; the worker's own
# cell's rows stay.
vx_part_pieces <- function(p) {
    held <- vx_held_part(p$key)
    cell <- vx_cell_of(held$X, p$planes, p$cells)
    pieces <- lapply(seq_len(p$cells), function(t) {
        rows <- which(cell == t)
        list(X = held$X[rows, , drop = FALSE], rows = as.integer(p$offset + rows))
    })
    held$pieces <- c(held$pieces, pieces[p$own])
    held$X <- NULL
    assign(vx_part_slot(p$key), held, envir = vx_worker_store)
    pieces[p$own] <- list(NULL)
    pieces
}

vx_part_take <- function(p) {
    held <- vx_held_part(p$key)
    held$pieces <- c(held$pieces, list(p$piece))
    assign(vx_part_slot(p$key), held, envir = vx_worker_store)
    invisible(NULL)
}

vx_part_build <- function(p) {
    held <- vx_held_part(p$key)
    rm(list = vx_part_slot(p$key), envir = vx_worker_store)
    rows <- unlist(lapply(held$pieces, `[[`, "rows"))
    if (!length(rows)) return(list(n = 0L))
    X <- do.call(rbind, lapply(held$pieces, `[[`, "X"))
    rm(held)
    pointer <- vx_call_index_build(list(data = X, columns = seq_len(ncol(X))), tree = p$tree, threads = p$threads)
    box <- apply(X, 2L, range)
    rm(X)
    stats <- vx_index_stats(list(tree_pointer = pointer))
    assign(p$key, list(pointer = pointer, n = length(rows), rows = rows), envir = vx_worker_store)
    invisible(gc(verbose = FALSE))
    list(n = length(rows), lower = box[1L, ], upper = box[2L, ], bytes = stats[["bytes"]] + 4 * length(rows),
         pid = Sys.getpid(), host = Sys.info()[["nodename"]])
}
