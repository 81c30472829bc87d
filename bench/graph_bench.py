#!/usr/bin/python3
"""The neighbour-graph rows: n uniform points in 3-D, k neighbours, the
symmetrized ("union") graph by nn_graph() against scikit-learn's
kneighbors_graph plus G.maximum(G.T) (n_jobs 1 and -1) and against
nn_search() followed by the by-hand Matrix::sparseMatrix() road in R; with
nn_search() alone and the unsymmetrized nn_graph() beside them, on one
thread and on every core the driver may use. Each road runs in a process of
its own, which reports its time and its peak memory above what it held
before (see peers/r_graph.R and peers/sklearn_graph.py).

usage: graph_bench.py --rlib R_LIBRARY [--n 1000000] [--k 15] [--reps 1]
                      [--data DIR] [--out DIR] [--quick]

Writes OUT/graph-<stamp>.{md,csv} and OUT/graph-latest.{md,csv}. The load
average is recorded at the start and end of every run: on a shared machine
the figures measure the neighbours too.
"""
import argparse
import csv
import json
import os
import subprocess
import sys
import time

import run_bench

HERE = os.path.dirname(os.path.abspath(__file__))
PY = "/usr/bin/python3"


def runs(n, k, cores):
    r = lambda road, t: (f"{road} ({t} thr)", ["Rscript", f"{HERE}/peers/r_graph.R", None, str(k), str(t), road])
    s = lambda jobs, t: (f"sklearn n_jobs={jobs}", [PY, f"{HERE}/peers/sklearn_graph.py", None, str(k), str(jobs)], t)
    out = []
    for t in (1, cores):
        for road in ("nn_search", "graph_none", "graph_union", "by_hand_union"):
            label, cmd = r(road, t)
            out.append((label, cmd, t))
    for jobs, t in ((1, 1), (-1, cores)):
        out.append(s(jobs, t))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--rlib", required=True)
    ap.add_argument("--n", type=int, default=1000000)
    ap.add_argument("--k", type=int, default=15)
    ap.add_argument("--reps", type=int, default=1)
    ap.add_argument("--data", default=os.path.join(HERE, "..", "build-bench", "data"))
    ap.add_argument("--out", default=os.path.join(HERE, "results", "graph"))
    ap.add_argument("--quick", action="store_true", help="n = 100000")
    args = ap.parse_args()
    n = 100000 if args.quick else args.n
    cores = len(os.sched_getaffinity(0))
    os.makedirs(args.data, exist_ok=True)
    os.makedirs(args.out, exist_ok=True)
    data = os.path.join(args.data, f"uniform-n{n}-d3-s12345.bin")
    if not os.path.exists(data):
        subprocess.run([PY, os.path.join(HERE, "gen_data.py"), "uniform", str(n), "3", data], check=True)
    env = dict(os.environ, R_LIBS=os.path.abspath(args.rlib))
    machine = run_bench.machine_info()
    machine["load_start"] = run_bench.load_average()
    rows = []
    for label, cmd, threads in runs(n, args.k, cores):
        cmd = [data if c is None else c for c in cmd]
        for rep in range(args.reps):
            load_start = run_bench.load_average()
            done = subprocess.run(cmd, env=env, capture_output=True, text=True, cwd=os.path.join(HERE, "peers"))
            load_end = run_bench.load_average()
            if done.returncode != 0:
                print(f"{label}: failed\n{done.stderr}", file=sys.stderr)
                continue
            res = json.loads(done.stdout.strip().splitlines()[-1])
            res.update(program=label, rep=rep, load_start=load_start, load_end=load_end, threads_class=threads)
            rows.append(res)
            print(f"{label}: {res['wall_s']} s wall, {res['cpu_s']} s CPU, {res['entries']} entries, "
                  f"extra {res['extra_mb']} MB over a {res['result_mb']} MB result (load {load_start})", flush=True)
    machine["load_end"] = run_bench.load_average()
    stamp = time.strftime("%Y%m%d-%H%M%S")
    write(args.out, stamp, rows, machine, n, args.k, cores)


def write(out, stamp, rows, machine, n, k, cores):
    fields = ["program", "rep", "threads", "wall_s", "cpu_s", "graph_wall_s", "union_wall_s", "entries", "checksum",
              "result_mb", "peak_above_mb", "extra_mb", "load_start", "load_end"]
    for name in (f"graph-{stamp}", "graph-latest"):
        with open(os.path.join(out, name + ".csv"), "w", newline="") as f:
            w = csv.DictWriter(f, fieldnames=fields, extrasaction="ignore")
            w.writeheader()
            for r in rows:
                w.writerow(r)
    best = {}
    for r in rows:
        key = r["program"]
        if key not in best or r["wall_s"] < best[key]["wall_s"]:
            best[key] = r
    lines = [f"# Neighbour graphs, uniform 3-D, n = {n}, k = {k} ({stamp})", "",
             run_bench.machine_header(dict(machine, affinity=f"{cores} CPUs")), "",
             "| program | wall s | CPU s | entries | result MB | peak above start MB | extra over result | load at start |",
             "|---|---|---|---|---|---|---|---|"]
    for key, r in best.items():
        ratio = r["extra_mb"] / r["result_mb"] if r["result_mb"] > 0 else float("nan")
        lines.append(f"| {key} | {r['wall_s']:.3f} | {r['cpu_s']:.3f} | {r['entries']} | {r['result_mb']:.1f} | "
                     f"{r['peak_above_mb']:.1f} | {r['extra_mb']:.1f} MB ({ratio:.2f} x) | {r['load_start']} |")

    def wall(label):
        return best[label]["wall_s"] if label in best else float("nan")

    lines += ["", "Ratios (wall time, best of the reps):", ""]
    for t in (1, cores):
        lines.append(f"- {t} thread(s): nn_graph(\"none\") / nn_search = "
                     f"{wall(f'graph_none ({t} thr)') / wall(f'nn_search ({t} thr)'):.2f}; "
                     f"nn_graph(\"union\") / by-hand road = "
                     f"{wall(f'graph_union ({t} thr)') / wall(f'by_hand_union ({t} thr)'):.2f}")
    lines.append(f"- nn_graph(\"union\") / scikit-learn graph + maximum(G, G.T): one thread "
                 f"{wall('graph_union (1 thr)') / wall('sklearn n_jobs=1'):.2f}, all cores "
                 f"{wall(f'graph_union ({cores} thr)') / wall('sklearn n_jobs=-1'):.2f}")
    lines.append(f"- nn_graph(\"none\") / scikit-learn kneighbors_graph alone: one thread "
                 f"{wall('graph_none (1 thr)') / best.get('sklearn n_jobs=1', {}).get('graph_wall_s', float('nan')):.2f}, "
                 f"all cores {wall(f'graph_none ({cores} thr)') / best.get('sklearn n_jobs=-1', {}).get('graph_wall_s', float('nan')):.2f}")
    text = "\n".join(lines) + "\n"
    for name in (f"graph-{stamp}", "graph-latest"):
        with open(os.path.join(out, name + ".md"), "w") as f:
            f.write(text)
    print(text)


if __name__ == "__main__":
    main()
