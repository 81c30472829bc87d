#!/usr/bin/python3
"""pykdtree peer (Debian's python3-pykdtree: OpenMP queries), exact, with its
README's settings: leafsize=16 ("pykdtree uses a default leafsize=16";
larger leaves build faster and query slower) and the threads set by
OMP_NUM_THREADS ("the standard OpenMP environment variable"; the driver
always sets it).
usage: pykdtree_knn.py DATA K                  every row's k nearest other rows
       pykdtree_knn.py DATA K --query QUERY    every row of QUERY's k nearest rows of DATA"""
import argparse
import os

from pykdtree.kdtree import KDTree

from peer_io import knn_sums, mark, read_data, report

LEAF_SIZE = 16


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("data")
    ap.add_argument("k", type=int)
    ap.add_argument("--query")
    a = ap.parse_args()
    pts = read_data(a.data)
    qs = read_data(a.query) if a.query else pts
    n, d = qs.shape
    threads = int(os.environ.get("OMP_NUM_THREADS") or len(os.sched_getaffinity(0)))
    want = min(a.k + (0 if a.query else 1), len(pts))

    t0 = mark()
    tree = KDTree(pts, leafsize=LEAF_SIZE)
    t1 = mark()
    dist, idx = tree.query(qs, k=want)
    t2 = mark()
    report("pykdtree", f"{'query' if a.query else 'all-kNN'} leafsize={LEAF_SIZE}", threads, n, d, a.k, t0, t1, t2,
           *knn_sums(dist.reshape(n, want), idx.reshape(n, want), a.k))


if __name__ == "__main__":
    main()
