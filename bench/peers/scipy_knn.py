#!/usr/bin/python3
"""scipy peer: cKDTree (default leaf size 16), exact.
usage: scipy_knn.py DATA K WORKERS                  every row's k nearest other rows
       scipy_knn.py DATA K WORKERS --query QUERY    every row of QUERY's k nearest rows of DATA
       scipy_knn.py DATA 0 WORKERS --query QUERY --radius R
                                                    query_ball_point: every row of DATA within R
WORKERS -1: every core."""
import argparse
import time

from scipy.spatial import cKDTree

from peer_io import knn_sums, radius_sums, read_data, report


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("data")
    ap.add_argument("k", type=int)
    ap.add_argument("workers", type=int)
    ap.add_argument("--query")
    ap.add_argument("--radius", type=float)
    a = ap.parse_args()
    pts = read_data(a.data)
    qs = read_data(a.query) if a.query else pts
    n, d = qs.shape

    t0 = time.perf_counter()
    tree = cKDTree(pts)
    t1 = time.perf_counter()
    if a.radius is not None:
        lists = tree.query_ball_point(qs, a.radius, workers=a.workers)
        t2 = time.perf_counter()
        dist_sum, pairs = radius_sums(pts, qs, lists)
        report("scipy", "query_ball_point", a.workers, n, d, 0, t1 - t0, t2 - t1, dist_sum, float(pairs), 0)
        return
    # All-kNN: the query itself comes back first, so one candidate more.
    want = min(a.k + (0 if a.query else 1), len(pts))
    dist, idx = tree.query(qs, k=want, workers=a.workers)
    t2 = time.perf_counter()
    report("scipy", "cKDTree.query" if a.query else "cKDTree", a.workers, n, d, a.k, t1 - t0, t2 - t1,
           *knn_sums(dist.reshape(n, want), idx.reshape(n, want), a.k))


if __name__ == "__main__":
    main()
