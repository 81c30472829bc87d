#!/usr/bin/python3
"""scipy peer: cKDTree with its defaults (leafsize=16, compact_nodes=True,
balanced_tree=True), exact; --fast-build turns off the two options its
docstring says cost build time (balanced_tree=False, compact_nodes=False:
"faster queries at the expense of longer build time" is what each buys).
usage: scipy_knn.py DATA K WORKERS                  every row's k nearest other rows
       scipy_knn.py DATA K WORKERS --query QUERY    every row of QUERY's k nearest rows of DATA
       scipy_knn.py DATA 0 WORKERS --query QUERY --radius R
                                                    query_ball_point: every row of DATA within R
       scipy_knn.py DATA K WORKERS --p P            all-kNN in the Minkowski p-norm (1, inf)
       scipy_knn.py DATA 0 WORKERS --open-counts R  every row's count of rows strictly within its own radius
                                                    (peer_io.row_radii, mean R) in the maximum norm:
                                                    query_ball_point(p=inf, return_length=True), each radius
                                                    taken to the double below it (np.nextafter) for "strictly"
WORKERS -1: every CPU scipy sees (the driver passes the count it uses for every program)."""
import argparse

from scipy.spatial import cKDTree

import numpy as np

from peer_io import knn_sums, mark, radius_sums, read_data, report, row_radii


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("data")
    ap.add_argument("k", type=int)
    ap.add_argument("workers", type=int)
    ap.add_argument("--query")
    ap.add_argument("--radius", type=float)
    ap.add_argument("--fast-build", action="store_true")
    ap.add_argument("--p", type=float, default=2.0)
    ap.add_argument("--open-counts", type=float)
    a = ap.parse_args()
    pts = read_data(a.data)
    qs = read_data(a.query) if a.query else pts
    n, d = qs.shape
    options = {"balanced_tree": False, "compact_nodes": False} if a.fast_build else {}
    suffix = " balanced_tree=False compact_nodes=False" if a.fast_build else ""

    t0 = mark()
    tree = cKDTree(pts, **options)
    t1 = mark()
    if a.open_counts is not None:
        radii = np.nextafter(row_radii(a.open_counts, n), 0)
        counts = tree.query_ball_point(qs, radii, p=np.inf, workers=a.workers, return_length=True)
        t2 = mark()
        found = float(np.sum(counts, dtype=np.float64))
        report("scipy", "query_ball_point open counts p=inf", a.workers, n, d, 0, t0, t1, t2, found, found, 0)
        return
    if a.radius is not None:
        lists = tree.query_ball_point(qs, a.radius, workers=a.workers)
        t2 = mark()
        dist_sum, pairs = radius_sums(pts, qs, lists)
        report("scipy", "query_ball_point" + suffix, a.workers, n, d, 0, t0, t1, t2, dist_sum, float(pairs), 0)
        return
    # All-kNN: the query itself comes back first, so one candidate more.
    want = min(a.k + (0 if a.query else 1), len(pts))
    dist, idx = tree.query(qs, k=want, workers=a.workers, p=a.p)
    t2 = mark()
    suffix += f" p={a.p:g}" if a.p != 2 else ""
    report("scipy", ("cKDTree.query" if a.query else "cKDTree") + suffix, a.workers, n, d, a.k, t0, t1, t2,
           *knn_sums(dist.reshape(n, want), idx.reshape(n, want), a.k))


if __name__ == "__main__":
    main()
