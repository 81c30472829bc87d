#!/usr/bin/python3
"""scipy peer: cKDTree (default leaf size 16), all k nearest neighbours of
every row, exact. usage: scipy_knn.py DATA K WORKERS (WORKERS -1: every core)"""
import json
import sys
import time

import numpy as np
from scipy.spatial import cKDTree

FAR_DISTANCE = 999999.99


def main():
    path, k, workers = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    with open(path, "rb") as f:
        n, d = (int(v) for v in np.frombuffer(f.read(16), dtype="<u8"))
        pts = np.frombuffer(f.read(n * d * 8), dtype="<f8").reshape(n, d)
    want = min(k + 1, n)

    t0 = time.perf_counter()
    tree = cKDTree(pts)
    t1 = time.perf_counter()
    dist, idx = tree.query(pts, k=want, workers=workers)
    t2 = time.perf_counter()

    dist = dist.reshape(n, want)
    idx = idx.reshape(n, want)
    # The query comes back at distance 0; the library never reports zero
    # distances, so keep each row's first k entries at non-zero distance.
    keep = (dist > 0) & (dist * dist <= FAR_DISTANCE)
    if keep[:, 0].any() or not keep[:, 1:].all():
        order = np.argsort(~keep, axis=1, kind="stable")[:, :k]
        kept = np.take_along_axis(keep, order, axis=1)
        dsel = np.where(kept, np.take_along_axis(dist, order, axis=1), np.sqrt(FAR_DISTANCE))
        isel = np.where(kept, np.take_along_axis(idx, order, axis=1) + 1, 0)
        unfilled = int((~kept).sum())
    else:
        dsel, isel, unfilled = dist[:, 1:], idx[:, 1:] + 1, 0
    out = {"lib": "scipy", "variant": "cKDTree", "threads": workers, "n": n, "d": d, "k": k,
           "build_s": t1 - t0, "query_s": t2 - t1,
           "dist_sum": float(np.sum(dsel, dtype=np.float64)), "idx_sum": float(np.sum(isel, dtype=np.float64)),
           "unfilled": unfilled}
    print(json.dumps(out), flush=True)


if __name__ == "__main__":
    main()
