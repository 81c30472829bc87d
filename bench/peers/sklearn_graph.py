#!/usr/bin/python3
"""scikit-learn's neighbour graph on the benchmark's data file, for the
graph rows: kneighbors_graph(X, k, mode="distance") with its defaults
(algorithm "auto", leaf_size 30, include_self False) on n_jobs = 1 or -1,
then the union of the graph and its transpose, G.maximum(G.T), timed apart.

usage: sklearn_graph.py DATA K JOBS

Prints one JSON line: the wall and CPU seconds of the graph and of the
union, the union's entries and checksum (the sum of its values), its size,
and the process's peak resident memory above what it held before (its
high-water mark reset first through /proc/self/clear_refs), less the
result.
"""
import json
import sys

from peer_io import mark, read_data
from sklearn.neighbors import kneighbors_graph


def status_kb(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def main():
    path, k, jobs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    x = read_data(path).copy()
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    before = status_kb("VmRSS")
    w0, c0 = mark()
    g = kneighbors_graph(x, k, mode="distance", n_jobs=jobs)
    w1, c1 = mark()
    u = g.maximum(g.T).tocsr()
    w2, c2 = mark()
    peak = status_kb("VmHWM")
    result_mb = (u.data.nbytes + u.indices.nbytes + u.indptr.nbytes) / 2**20
    print(json.dumps({"lib": "sklearn", "road": "kneighbors_graph", "threads": jobs, "n": x.shape[0],
                      "d": x.shape[1], "k": k, "graph_wall_s": round(w1 - w0, 4), "graph_cpu_s": round(c1 - c0, 4),
                      "union_wall_s": round(w2 - w1, 4), "union_cpu_s": round(c2 - c1, 4),
                      "wall_s": round(w2 - w0, 4), "cpu_s": round(c2 - c0, 4), "entries": int(u.nnz),
                      "checksum": float(u.data.sum()), "result_mb": round(result_mb, 2),
                      "peak_above_mb": round((peak - before) / 1024, 2),
                      "extra_mb": round((peak - before) / 1024 - result_mb, 2)}))


if __name__ == "__main__":
    main()
