#!/usr/bin/python3
"""scipy peer: cKDTree with its defaults (leafsize=16, compact_nodes=True,
balanced_tree=True), exact; --fast-build turns off the two options its
docstring says cost build time (balanced_tree=False, compact_nodes=False:
"faster queries at the expense of longer build time" is what each buys).
usage: scipy_knn.py DATA K WORKERS                  every row's k nearest other rows
       scipy_knn.py DATA K WORKERS --query QUERY    every row of QUERY's k nearest rows of DATA
       scipy_knn.py DATA 0 WORKERS --query QUERY --radius R
                                                    query_ball_point: every row of DATA within R
WORKERS -1: every CPU scipy sees (the driver passes the count it uses for every program)."""
import argparse

from scipy.spatial import cKDTree

from peer_io import knn_sums, mark, radius_sums, read_data, report


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("data")
    ap.add_argument("k", type=int)
    ap.add_argument("workers", type=int)
    ap.add_argument("--query")
    ap.add_argument("--radius", type=float)
    ap.add_argument("--fast-build", action="store_true")
    a = ap.parse_args()
    pts = read_data(a.data)
    qs = read_data(a.query) if a.query else pts
    n, d = qs.shape
    options = {"balanced_tree": False, "compact_nodes": False} if a.fast_build else {}
    suffix = " balanced_tree=False compact_nodes=False" if a.fast_build else ""

    t0 = mark()
    tree = cKDTree(pts, **options)
    t1 = mark()
    if a.radius is not None:
        lists = tree.query_ball_point(qs, a.radius, workers=a.workers)
        t2 = mark()
        dist_sum, pairs = radius_sums(pts, qs, lists)
        report("scipy", "query_ball_point" + suffix, a.workers, n, d, 0, t0, t1, t2, dist_sum, float(pairs), 0)
        return
    # All-kNN: the query itself comes back first, so one candidate more.
    want = min(a.k + (0 if a.query else 1), len(pts))
    dist, idx = tree.query(qs, k=want, workers=a.workers)
    t2 = mark()
    report("scipy", ("cKDTree.query" if a.query else "cKDTree") + suffix, a.workers, n, d, a.k, t0, t1, t2,
           *knn_sums(dist.reshape(n, want), idx.reshape(n, want), a.k))


if __name__ == "__main__":
    main()
