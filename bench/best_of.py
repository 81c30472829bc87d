#!/usr/bin/python3
"""The fastest repetition of each program in a run of run_bench.py, ours
against the fastest peer of each thread class, beside the medians the run's
own tables give, and each program's spread (slowest / fastest repetition).

On a shared host whose other tenants do not show in the load average, one
repetition of a program can take two or three times another's. Such noise
only ever adds time, so the fastest repetition is the better estimate of a
program's own cost; the spread shows how far to trust the medians.

usage: best_of.py RESULTS.csv"""
import csv
import sys

from run_bench import CORES, EXTRA_TAGS, OURS, OURS_EXTRA, OURS_NAMES, fmt


def read(path):
    rows = []
    with open(path) as f:
        for r in csv.DictReader(f):
            samples = [float(s) for s in (r.get("samples_total_s") or "").split()]
            if not samples or not r.get("total_s"):
                continue
            rows.append(dict(r, n=int(r["n"]), d=int(r["d"]), k=int(r["k"]), samples=samples,
                             single=r["single_thread"] == "True"))
    return rows


def key_of(r):
    return (r["task"], r["kind"], r["n"], r["d"], r["k"], r.get("radius") or "")


def table(rows):
    out = ["| configuration | threads | ours fastest s | fastest peer (its fastest run) | peer s | ours / peer, fastest "
           "| ours / peer, medians | spread ours, peer |",
           "|---|---|---|---|---|---|---|---|"]
    keys = []
    for r in rows:
        if key_of(r) not in keys:
            keys.append(key_of(r))
    for key in keys:
        group = [r for r in rows if key_of(r) == key]
        task, kind, n, d, k, radius = key
        name = f"{task}, {kind}, n = {n}, d = {d}, " + (f"r = {radius}" if radius else f"k = {k}")
        for single, tree in zip((True, False), OURS.get(task, ())):
            for ours_name in (tree,) + OURS_EXTRA.get(tree, ()):
                ours = next((r for r in group if r["program"] == ours_name), None)
                peers = [r for r in group if r["program"] not in OURS_NAMES and r["single"] == single]
                if ours is None or not peers:
                    continue
                best = min(peers, key=lambda r: min(r["samples"]))
                mine, theirs = min(ours["samples"]), min(best["samples"])
                median_best = min(float(r["total_s"]) for r in peers)
                threads = ("1" if single else f"all ({CORES})") + EXTRA_TAGS.get(ours_name, "")
                spread = f"{fmt(max(ours['samples']) / mine, 2)}, {fmt(max(best['samples']) / theirs, 2)}"
                out.append("| " + " | ".join([name, threads, fmt(mine), best["label"], fmt(theirs),
                                              fmt(mine / theirs, 2), fmt(float(ours["total_s"]) / median_best, 2),
                                              spread]) + " |")
    return out


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    print("\n".join(table(read(sys.argv[1]))))


if __name__ == "__main__":
    main()
