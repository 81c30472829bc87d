# Searches of a cluster index. A query goes first to the shard whose box is
# nearest it (the one holding it, when one does), then to every other
# shard whose box lies within the distance it may still gain a neighbour
# at: its k-th distance so far (any distance while it has fewer than k, and
# never beyond max_distance), or the radius. A point nearer than that lies
# in a box nearer than that, so the merged answer is the one a single tree
# over all rows gives. Each shard answers all its queries of a round at
# once; there are two rounds.
#
# Merged answers list equal distances by global row number; within a
# shard, which of several rows tied at the last distance that still fits
# fill the slots is that shard's tree's choice, as it is one tree's.

# The distances from each row of Q to each shard's box in the powered form
# of `metric` (vx_metric()'s), the form the searches compare: squared for
# Euclidean distance, the distance itself for the others. Minkowski's is
# summed scaled by the largest gap, as the library sums it: plain p-th
# powers would underflow or overflow for large p.
vx_box_distances <- function(Q, lower, upper, metric = vx_euclidean) {
    join <- switch(metric$name,
                   euclidean = function(acc, gap) acc + gap * gap,
                   manhattan = function(acc, gap) acc + gap,
                   maximum = , minkowski = function(acc, gap) pmax(acc, gap))
    out <- matrix(0, nrow(Q), nrow(lower))
    for (s in seq_len(nrow(lower))) {
        # At most one side is positive (lower <= upper).
        gap <- function(j) {
            below <- lower[s, j] - Q[, j]
            above <- Q[, j] - upper[s, j]
            (below > 0) * below + (above > 0) * above
        }
        acc <- 0
        for (j in seq_len(ncol(Q))) acc <- join(acc, gap(j))
        if (metric$name == "minkowski") {
            # acc is the largest gap here.
            scale <- pmax(acc, .Machine$double.xmin)
            scaled <- 0
            for (j in seq_len(ncol(Q))) scaled <- scaled + (gap(j) / scale)^metric$p
            acc <- acc * scaled^(1 / metric$p)
        }
        out[, s] <- acc
    }
    out
}

# Which boxes a query must still see: those whose powered distance is
# within its reach (a distance) in the same form. The margin takes in
# rounding: it costs at most a search that finds nothing.
vx_within_reach <- function(box, reach, metric = vx_euclidean) {
    powered <- if (metric$name == "euclidean") reach * reach else reach
    box <= powered * (1 + 1e-9)
}

# How far a k-nearest answer may still gain a neighbour: its k-th distance,
# or everywhere while it has fewer; never beyond the cap; an approximate
# search may skip what lies beyond reach / (1 + eps).
vx_knn_reach <- function(distance, k, max_distance, eps) {
    kth <- if (is.list(distance)) vapply(distance, function(d) if (length(d) >= k) d[[k]] else Inf, 0)
           else if (ncol(distance) < k) rep(Inf, nrow(distance)) else distance[, k]
    kth[is.na(kth)] <- Inf
    pmin(kth, max_distance) / (1 + eps)
}

# One round: shard s answers fun(payload(s, rows)) for its query rows
# `asked[[s]]` (shards asked nothing are skipped); the replies in shard
# order, NULL for those skipped.
vx_shard_round <- function(index, asked, fun, payload) {
    shards <- which(lengths(asked) > 0L)
    replies <- vector("list", length(asked))
    if (!length(shards)) return(replies)
    index$traffic$visits <- index$traffic$visits + sum(lengths(asked))
    # Each call names the process that holds its shard (see vx_held_shard).
    calls <- lapply(shards, function(s) c(payload(s, asked[[s]]),
                                          list(home = list(pid = index$shards$pid[s], host = index$shards$host[s]))))
    replies[shards] <- vx_exchange(index$cluster, shards, fun, calls, index$traffic, vx_shard_labels(index)[shards])
    replies
}

# The k nearest candidates of each answer, merged: `answers` are lists of
# index and distance matrices (global rows) over the same query rows.
# Equal distances by row number.
vx_merge_knn <- function(answers, k) {
    nq <- nrow(answers[[1L]]$index)
    query <- unlist(lapply(answers, function(a) rep(seq_len(nq), ncol(a$index))))
    row <- unlist(lapply(answers, function(a) as.vector(a$index)))
    dist <- unlist(lapply(answers, function(a) as.vector(a$distance)))
    found <- !is.na(row)
    query <- query[found]
    row <- row[found]
    dist <- dist[found]
    o <- order(query, dist, row)
    query <- query[o]
    rank <- seq_along(query) - match(query, query) + 1L
    keep <- rank <= k
    index <- matrix(NA_integer_, nq, k)
    distance <- matrix(NA_real_, nq, k)
    at <- cbind(query[keep], rank[keep])
    index[at] <- row[o][keep]
    distance[at] <- dist[o][keep]
    list(index = index, distance = distance)
}

# Rows of an answer with equal distances put in row order. A shard's
# local rows run in the order of their global numbers, so that its workers
# can do this for the answers that are not merged.
vx_order_ties <- function(out) {
    # Lists (ties = "all") come by distance and row already.
    if (is.list(out$index)) return(out)
    k <- ncol(out$index)
    if (k < 2L) return(out)
    # Column by column: no copy of the whole matrix.
    tied <- logical(nrow(out$distance))
    for (j in seq_len(k - 1L)) tied <- tied | out$distance[, j] == out$distance[, j + 1L]
    tied <- which(tied)
    if (!length(tied)) return(out)
    ordered <- vx_merge_knn(list(lapply(out, function(m) m[tied, , drop = FALSE])), k)
    out$index[tied, ] <- ordered$index
    out$distance[tied, ] <- ordered$distance
    out
}

# The k nearest indexed rows of each row of Q (a double matrix).
vx_sharded_knn <- function(index, Q, k, search) {
    nq <- nrow(Q)
    m <- length(index$shards$size)
    box <- vx_box_distances(Q, index$shards$lower, index$shards$upper, search$metric)
    home <- max.col(-box, ties.method = "first")
    payload <- function(s, rows) c(search, list(key = index$key, Q = Q[rows, , drop = FALSE], k = k))
    first <- vx_shard_round(index, split(seq_len(nq), factor(home, levels = seq_len(m))), vx_shard_knn, payload)
    out <- vx_empty_knn(nq, k, search$ties)
    for (s in seq_len(m)) out <- vx_place_knn(out, index, s, first[[s]], which(home == s))
    index$traffic$queries <- index$traffic$queries + nq
    reach <- vx_knn_reach(out$distance, k, search$max_distance, search$eps)
    more <- vx_within_reach(box, reach, search$metric)
    more[cbind(seq_len(nq), home)] <- FALSE
    asked <- lapply(seq_len(m), function(s) which(more[, s]))
    second <- vx_shard_round(index, asked, vx_shard_knn, payload)
    vx_merge_rounds(out, index, asked, second, k)
}

# No neighbours yet for nq queries: NA matrices, or (ties = "all") empty
# lists.
vx_empty_knn <- function(nq, k, ties = "tree") {
    if (identical(ties, "all")) return(list(index = rep(list(integer(0)), nq), distance = rep(list(numeric(0)), nq)))
    list(index = matrix(NA_integer_, nq, k), distance = matrix(NA_real_, nq, k))
}

# Shard s's answer for query rows `rows` put into `out` (local rows made global).
vx_place_knn <- function(out, index, s, answer, rows) {
    if (!length(rows)) return(out)
    if (is.list(out$index)) {
        out$index[rows] <- vx_relist(vx_global_rows(index, s, unlist(answer$index)), lengths(answer$index))
        out$distance[rows] <- answer$distance
        return(out)
    }
    cols <- seq_len(ncol(answer$index))
    out$index[rows, cols] <- vx_global_rows(index, s, answer$index)
    out$distance[rows, cols] <- answer$distance
    out
}

# The second round's answers (`asked[[s]]` the rows of out that shard s
# answered) merged into out.
vx_merge_rounds <- function(out, index, asked, answers, k) {
    rows <- sort(unique(unlist(asked)))
    if (!length(rows)) return(out)
    if (is.list(out$index)) return(vx_merge_tied(out, index, asked, answers, k, rows))
    parts <- list(lapply(out, function(m) m[rows, , drop = FALSE]))
    for (s in which(lengths(asked) > 0L)) {
        part <- list(index = matrix(NA_integer_, length(rows), ncol(answers[[s]]$index)),
                     distance = matrix(NA_real_, length(rows), ncol(answers[[s]]$index)))
        at <- match(asked[[s]], rows)
        part$index[at, ] <- vx_global_rows(index, s, answers[[s]]$index)
        part$distance[at, ] <- answers[[s]]$distance
        parts <- c(parts, list(part))
    }
    merged <- vx_merge_knn(parts, k)
    out$index[rows, ] <- merged$index
    out$distance[rows, ] <- merged$distance
    out
}

# vx_merge_rounds() for lists of every row tied at the k-th distance: the
# rows' lists joined, by distance and row, cut after the k-th distance.
vx_merge_tied <- function(out, index, asked, answers, k, rows) {
    for (s in which(lengths(asked) > 0L)) {
        found <- vx_relist(vx_global_rows(index, s, unlist(answers[[s]]$index)), lengths(answers[[s]]$index))
        for (j in seq_along(asked[[s]])) {
            r <- asked[[s]][j]
            out$index[[r]] <- c(out$index[[r]], found[[j]])
            out$distance[[r]] <- c(out$distance[[r]], answers[[s]]$distance[[j]])
        }
    }
    for (r in rows) {
        o <- order(out$distance[[r]], out$index[[r]])
        d <- out$distance[[r]][o]
        if (length(d) > k) o <- o[d <= d[k]]
        out$index[[r]] <- out$index[[r]][o]
        out$distance[[r]] <- out$distance[[r]][o]
    }
    out
}

# Every indexed row's k nearest other rows: each shard answers its own
# rows and names those that must see other shards, whose coordinates then
# go to those shards.
vx_sharded_all_knn <- function(index, k, search) {
    m <- length(index$shards$size)
    boxes <- list(lower = index$shards$lower, upper = index$shards$upper)
    own <- vx_shard_round(index, lapply(seq_len(m), function(s) s), vx_shard_self_knn,
                          function(s, rows) c(search, boxes, list(key = index$key, k = k, shard = s)))
    out <- vx_empty_knn(index$size, k, search$ties)
    for (s in seq_len(m)) out <- vx_place_knn(out, index, s, own[[s]], vx_own_rows(index, s, own[[s]]))
    index$traffic$queries <- index$traffic$queries + index$size
    index$traffic$visits <- index$traffic$visits + index$size - m
    border <- vx_border_queries(index, own)
    other <- search
    other$exclusion$drop_self <- FALSE
    second <- vx_shard_round(index, border$asked, vx_shard_knn, function(s, rows)
        c(other, list(key = index$key, Q = border$points[[s]], k = k)))
    asked <- lapply(border$asked, function(rows) border$rows[rows])
    vx_merge_rounds(out, index, asked, second, k)
}

# The border rows the shards named, gathered per shard they must see:
# `rows` their global row numbers (each once), `asked[[t]]` positions in
# `rows` of those that go to shard t, `points[[t]]` their coordinates.
vx_border_queries <- function(index, own) {
    m <- length(own)
    rows <- integer(0)
    points <- vector("list", m)
    pieces <- vector("list", m)
    for (s in seq_len(m)) {
        for (t in seq_len(m)) {
            local <- own[[s]]$border[[t]]
            if (!length(local)) next
            pieces[[t]] <- c(pieces[[t]], list(list(rows = vx_own_rows(index, s, own[[s]])[local],
                                                    X = own[[s]]$points[match(local, own[[s]]$named), , drop = FALSE])))
        }
    }
    for (t in seq_len(m)) {
        points[[t]] <- do.call(rbind, lapply(pieces[[t]], `[[`, "X"))
        rows <- c(rows, unlist(lapply(pieces[[t]], `[[`, "rows")))
    }
    rows <- unique(rows)
    asked <- lapply(seq_len(m), function(t) match(unlist(lapply(pieces[[t]], `[[`, "rows")), rows))
    list(rows = rows, asked = lapply(asked, function(a) if (is.null(a)) integer(0) else a), points = points)
}

# The indexed rows within `radius` of each row of Q: lists, or counts.
vx_sharded_radius <- function(index, Q, radius, cap, count, search) {
    nq <- nrow(Q)
    m <- length(index$shards$size)
    near <- vx_within_reach(vx_box_distances(Q, index$shards$lower, index$shards$upper, search$metric), radius,
                            search$metric)
    asked <- lapply(seq_len(m), function(s) which(near[, s]))
    answers <- vx_shard_round(index, asked, vx_shard_radius, function(s, rows)
        c(search, list(key = index$key, Q = Q[rows, , drop = FALSE], radius = radius, max = cap, count = count)))
    index$traffic$queries <- index$traffic$queries + nq
    vx_merge_radius(index, nq, asked, answers, cap, count)
}

# The rows' own radius searches: each shard answers its rows, leaving each
# row itself out, and names those that must see other shards.
vx_sharded_self_radius <- function(index, radius, cap, count, search) {
    m <- length(index$shards$size)
    boxes <- list(lower = index$shards$lower, upper = index$shards$upper)
    own <- vx_shard_round(index, lapply(seq_len(m), function(s) s), vx_shard_self_radius, function(s, rows)
        c(search, boxes, list(key = index$key, radius = radius, max = cap, count = count, shard = s)))
    index$traffic$queries <- index$traffic$queries + index$size
    index$traffic$visits <- index$traffic$visits + index$size - m
    border <- vx_border_queries(index, own)
    answers <- vx_shard_round(index, border$asked, vx_shard_radius, function(s, rows)
        c(search, list(key = index$key, Q = border$points[[s]], radius = radius, max = cap, count = count)))
    # The own answers first, as answers over all rows in global order.
    rows <- lapply(seq_len(m), function(s) vx_own_rows(index, s, own[[s]]))
    asked <- c(rows, lapply(border$asked, function(a) border$rows[a]))
    vx_merge_radius(index, index$size, asked, c(lapply(own, `[[`, "answer"), answers), cap, count,
                    shard_of = c(seq_len(m), seq_len(m)))
}

# Radius answers merged per query row: `asked[[i]]` the query rows that
# answers[[i]] (from shard shard_of[i]) holds.
vx_merge_radius <- function(index, nq, asked, answers, cap, count, shard_of = seq_along(answers)) {
    given <- which(lengths(asked) > 0L)
    if (count) {
        out <- integer(nq)
        for (i in given) out[asked[[i]]] <- out[asked[[i]]] + as.integer(answers[[i]][seq_along(asked[[i]])])
        if (cap > 0L) out <- pmin(out, cap)
        return(out)
    }
    index_lists <- rep(list(integer(0)), nq)
    distance_lists <- rep(list(numeric(0)), nq)
    seen <- integer(nq)
    for (i in given) {
        rows <- asked[[i]]
        local <- answers[[i]]$index
        found <- vx_relist(vx_global_rows(index, shard_of[i], unlist(local)), lengths(local))
        first <- seen[rows] == 0L
        index_lists[rows[first]] <- found[first]
        distance_lists[rows[first]] <- answers[[i]]$distance[seq_along(rows)][first]
        later <- which(!first)
        for (j in later) {
            r <- rows[j]
            index_lists[[r]] <- c(index_lists[[r]], found[[j]])
            distance_lists[[r]] <- c(distance_lists[[r]], answers[[i]]$distance[[j]])
        }
        seen[rows] <- seen[rows] + 1L
    }
    # Lists from several shards, or with equal distances, by distance then row.
    redo <- which(seen > 1L | vapply(distance_lists, anyDuplicated, 0L) > 0L)
    for (r in redo) {
        o <- order(distance_lists[[r]], index_lists[[r]])
        if (cap > 0L) o <- o[seq_len(min(cap, length(o)))]
        index_lists[[r]] <- index_lists[[r]][o]
        distance_lists[[r]] <- distance_lists[[r]][o]
    }
    list(index = index_lists, distance = distance_lists)
}

# The global row numbers of shard s's rows in its order: a recut shard
# sends them with its own rows' answers.
vx_own_rows <- function(index, s, own) {
    if (!is.null(own$rows)) return(own$rows)
    vx_global_rows(index, s, seq_len(index$shards$size[s]))
}

# values cut into consecutive lists of the given lengths.
vx_relist <- function(values, lengths) {
    unname(split(values, factor(rep.int(seq_along(lengths), lengths), levels = seq_along(lengths))))
}

# The search arguments every shard takes, in the form the worker reads.
vx_shard_search <- function(eps, search, threads, exclusion, max_distance = Inf, metric = vx_euclidean,
                            ties = "tree") {
    # "auto" unresolved (nn_search() of a cluster index) is the tree's standard search.
    list(eps = eps, search = if (search == "auto") "standard" else search, threads = threads, exclusion = exclusion,
         max_distance = max_distance, metric = metric, ties = ties)
}


# -- On the workers --------------------------------------------------------

# A shard's k-nearest and radius searches: the one place where the
# search arguments reach the index routines. `Q` NULL: the shard's own
# rows, each leaving itself out when the exclusion asks it.
vx_shard_search_knn <- function(shard, Q, k, p) {
    coords <- if (is.null(Q)) NULL else list(data = Q, columns = seq_len(ncol(Q)))
    vx_order_ties(vx_call_index_knn(shard$pointer, coords, k = min(k, shard$n), eps = p$eps,
                                    search = p$search, threads = p$threads,
                                    exclusion = p$exclusion, max_distance = p$max_distance, metric = p$metric,
                                    ties = if (is.null(p$ties)) "tree" else p$ties))
}

vx_shard_search_radius <- function(shard, Q, p) {
    vx_call_index_radius(shard$pointer, list(data = Q, columns = if (!is.null(Q)) seq_len(ncol(Q))),
                         radius = p$radius, max = p$max, count = p$count, eps = p$eps,
                         search = p$search, threads = p$threads,
                         exclusion = vx_exclusion(zero = isFALSE(p$exclusion$report_zero), self = is.null(Q)),
                         metric = p$metric)
}

vx_shard_knn <- function(p) {
    shard <- vx_held_shard(p)
    vx_renumbered(shard, vx_shard_search_knn(shard, p$Q, p$k, p))
}

# A recut shard's answers name the rows by their global numbers.
vx_renumbered <- function(shard, out) {
    if (is.null(shard$rows) || !is.list(out)) return(out)
    if (is.matrix(out$index)) out$index[] <- shard$rows[out$index]
    else out$index <- lapply(out$index, function(local) shard$rows[local])
    out
}

vx_shard_radius <- function(p) {
    shard <- vx_held_shard(p)
    vx_renumbered(shard, vx_shard_search_radius(shard, p$Q, p))
}

vx_shard_self_knn <- function(p) {
    shard <- vx_held_shard(p)
    out <- vx_shard_search_knn(shard, NULL, p$k, p)
    c(vx_renumbered(shard, out), list(rows = shard$rows),
      vx_shard_border(shard, p, vx_knn_reach(out$distance, p$k, p$max_distance, p$eps)))
}

vx_shard_self_radius <- function(p) {
    shard <- vx_held_shard(p)
    answer <- vx_shard_search_radius(shard, NULL, p)
    c(list(answer = vx_renumbered(shard, answer), rows = shard$rows),
      vx_shard_border(shard, p, rep(p$radius, shard$n)))
}

# This shard's rows whose reach takes in other shards' boxes: `border[[t]]`
# the local rows for shard t, `named` all of them once, `points` their
# coordinates.
vx_shard_border <- function(shard, p, reach) {
    X <- vx_index_points(list(tree_pointer = shard$pointer))
    near <- vx_within_reach(vx_box_distances(X, p$lower, p$upper, p$metric), reach, p$metric)
    near[, p$shard] <- FALSE
    border <- lapply(seq_len(ncol(near)), function(t) which(near[, t]))
    named <- sort(unique(unlist(border)))
    list(border = border, named = named, points = X[named, , drop = FALSE])
}
