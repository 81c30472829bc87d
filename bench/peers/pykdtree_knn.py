#!/usr/bin/python3
"""pykdtree peer (Debian's python3-pykdtree: OpenMP queries, leaf size 16),
exact. Threads come from OMP_NUM_THREADS (unset: every core).
usage: pykdtree_knn.py DATA K                  every row's k nearest other rows
       pykdtree_knn.py DATA K --query QUERY    every row of QUERY's k nearest rows of DATA"""
import argparse
import os
import time

from pykdtree.kdtree import KDTree

from peer_io import knn_sums, read_data, report


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("data")
    ap.add_argument("k", type=int)
    ap.add_argument("--query")
    a = ap.parse_args()
    pts = read_data(a.data)
    qs = read_data(a.query) if a.query else pts
    n, d = qs.shape
    threads = int(os.environ.get("OMP_NUM_THREADS") or os.cpu_count())
    want = min(a.k + (0 if a.query else 1), len(pts))

    t0 = time.perf_counter()
    tree = KDTree(pts)
    t1 = time.perf_counter()
    dist, idx = tree.query(qs, k=want)
    t2 = time.perf_counter()
    report("pykdtree", "query" if a.query else "all-kNN", threads, n, d, a.k, t1 - t0, t2 - t1,
           *knn_sums(dist.reshape(n, want), idx.reshape(n, want), a.k))


if __name__ == "__main__":
    main()
