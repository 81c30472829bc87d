# nn_graph() of a cluster index: the rows' own searches run on the shards'
# workers, as nn_search() and nn_radius() of the index run them, and the
# neighbour lists that come back are made into the graph here, by the
# builder every graph goes through (VX_graph_lists).

vx_cluster_graph <- function(index, k, radius, eps, search, threads, exclude, max_distance, progress, graph,
                             metric) {
    self <- exclude == "self"
    if (is.null(radius)) {
        found <- vx_sharded_all_knn(index, k, vx_shard_search(eps, search, threads,
                                                              vx_exclusion(zero = !self, self = self),
                                                              max_distance, metric))
        # Row by row, the filled slots only.
        filled <- t(!is.na(found$index))
        counts <- colSums(filled)
        rows <- t(found$index)[filled]
        distances <- t(found$distance)[filled]
    } else {
        found <- vx_sharded_self_radius(index, radius, 0L, FALSE,
                                        vx_shard_search(eps, search, threads, vx_exclusion(zero = FALSE, self = FALSE),
                                                        metric = metric))
        rows <- unlist(found$index)
        distances <- unlist(found$distance)
        counts <- lengths(found$index)
        if (!self) {
            # Every row at distance 0 left out, as the index's own graph leaves them.
            kept <- distances > 0
            counts <- tabulate(rep.int(seq_along(counts), counts)[kept], length(counts))
            rows <- rows[kept]
            distances <- distances[kept]
        }
    }
    out <- vx_call_graph_lists(counts, rows, distances, threads, progress, graph)
    if (is.null(radius) && max_distance == vx_far_distance && any(counts < k)) {
        # As the index's own graph counts them: the neighbours a row lacks
        # beyond those at distance 0 that the zero rule left out.
        others <- rep(index$size - 1L, index$size)
        if (!self) others <- others - vx_sharded_self_radius(index, 0, 0L, TRUE, vx_shard_search(0, search, threads, NULL))
        attr(out, "capped") <- sum(pmin(k, others) - counts)
    }
    out
}
