"""Shared by the Python peers: the data file, the clocks, the library's
answer rule for the k-NN checksums, and the one JSON line each run prints
for the driver."""
import json
import time

import numpy as np

FAR_DISTANCE = 999999.99


def mark():
    """Wall time and the process's CPU time (user + sys, every thread) now;
    a phase is the difference of two."""
    return time.perf_counter(), time.process_time()


def read_data(path):
    with open(path, "rb") as f:
        n, d = (int(v) for v in np.frombuffer(f.read(16), dtype="<u8"))
        return np.frombuffer(f.read(n * d * 8), dtype="<f8").reshape(n, d)


def knn_sums(dist, idx, k):
    """Each row's first k candidates at non-zero distance not above the
    library's bound (the library never reports zero distances): the sum of
    their distances, of their 1-based indices, and the unfilled slot count.
    dist and idx are n x want (want >= k), ascending per row."""
    n = dist.shape[0]
    dist = dist.reshape(n, -1)
    idx = idx.reshape(n, -1).astype(np.int64)
    keep = (dist > 0) & (dist * dist <= FAR_DISTANCE)
    if dist.shape[1] == k + 1 and not keep[:, 0].any() and keep[:, 1:].all():
        dsel, isel, unfilled = dist[:, 1:], idx[:, 1:] + 1, 0   # the common case: the query itself first
    elif dist.shape[1] == k and keep.all():
        dsel, isel, unfilled = dist, idx + 1, 0
    else:
        order = np.argsort(~keep, axis=1, kind="stable")[:, :k]
        kept = np.take_along_axis(keep, order, axis=1)
        dsel = np.where(kept, np.take_along_axis(dist, order, axis=1), np.sqrt(FAR_DISTANCE))
        isel = np.where(kept, np.take_along_axis(idx, order, axis=1) + 1, 0)
        unfilled = int((~kept).sum())
    return float(np.sum(dsel, dtype=np.float64)), float(np.sum(isel, dtype=np.float64)), unfilled


def row_radii(mean, n):
    """Row i's radius in the per-row radius rows, as bench_io.h's rowRadius
    computes it."""
    t = np.arange(n, dtype=np.float64) * 0.6180339887498949
    return mean * (0.5 + (t - np.floor(t)))


def radius_sums(data, query, lists):
    """Sum of the distances of every (query, point) pair found at non-zero
    distance, and the number of such pairs."""
    counts = np.fromiter((len(x) for x in lists), dtype=np.int64, count=len(lists))
    flat = np.fromiter((i for x in lists for i in x), dtype=np.int64, count=int(counts.sum()))
    owner = np.repeat(np.arange(len(lists)), counts)
    dist = np.sqrt(((data[flat] - query[owner]) ** 2).sum(axis=1))
    dist = dist[dist > 0]
    return float(dist.sum()), int(dist.size)


def report(lib, variant, threads, n, d, k, t0, t1, t2, dist_sum, idx_sum, unfilled, precision="double"):
    """t0, t1, t2: mark() at the start, after the build, after the queries.
    precision "single" marks a peer that computes its distances in float32,
    whose checksum can only agree with ours to single precision."""
    print(json.dumps({"lib": lib, "variant": variant, "threads": threads, "n": n, "d": d, "k": k,
                      "build_s": t1[0] - t0[0], "query_s": t2[0] - t1[0], "build_cpu_s": t1[1] - t0[1],
                      "query_cpu_s": t2[1] - t1[1], "dist_sum": dist_sum, "idx_sum": idx_sum,
                      "unfilled": unfilled, "precision": precision}), flush=True)
