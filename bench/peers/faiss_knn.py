#!/usr/bin/python3
"""FAISS peer (Debian's python3-faiss): IndexFlatL2, its exact brute-force
index ("stores the full vectors and performs exhaustive search"), the
reference point for dimensions where trees visit nearly every point.
FAISS works in single precision: the float32 copy of the data is part of
its build, and its answers are checked after their distances are computed
again in double from the indices it returns (outside the clock), so that
the checksum differs from ours only where float32 rounding swapped two
nearly tied neighbours.
usage: faiss_knn.py DATA K THREADS                  every row's k nearest other rows
       faiss_knn.py DATA K THREADS --query QUERY    every row of QUERY's k nearest rows of DATA"""
import argparse

import faiss
import numpy as np

from peer_io import knn_sums, mark, read_data, report


def exact_rows(data, query, idx):
    """Each row's candidates with their distances in double, ascending."""
    dist = np.sqrt(((data[idx] - query[:, None, :]) ** 2).sum(axis=2))
    order = np.argsort(dist, axis=1, kind="stable")
    return np.take_along_axis(dist, order, axis=1), np.take_along_axis(idx, order, axis=1)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("data")
    ap.add_argument("k", type=int)
    ap.add_argument("threads", type=int)
    ap.add_argument("--query")
    a = ap.parse_args()
    pts = read_data(a.data)
    qs = read_data(a.query) if a.query else pts
    n, d = qs.shape
    faiss.omp_set_num_threads(a.threads)
    # All-kNN: the query itself comes back first, so one candidate more.
    want = min(a.k + (0 if a.query else 1), len(pts))

    t0 = mark()
    index = faiss.IndexFlatL2(d)
    index.add(np.ascontiguousarray(pts, dtype=np.float32))
    t1 = mark()
    q32 = np.ascontiguousarray(qs, dtype=np.float32)
    _, idx = index.search(q32, want)
    t2 = mark()
    dist, idx = exact_rows(pts, qs, idx)
    report("faiss", "IndexFlatL2 query" if a.query else "IndexFlatL2", a.threads, n, d, a.k, t0, t1, t2,
           *knn_sums(dist, idx, a.k), precision="single")


if __name__ == "__main__":
    main()
