#!/usr/bin/python3
"""Runs Veltharix and its peers side by side on the same generated data and
writes bench/results/<timestamp>.{md,csv,png} and bench/results/latest.*.

Every configuration (kind, n, d, k) is measured BENCH_REPS times; each
repetition runs every program once, in turn, so that the machine's drift
touches all of them alike. Medians are reported, with ratios ours / peer.

Settings (environment variables, comma-separated lists):
  BENCH_N       point counts                 (full: 10000,100000,1000000)
  BENCH_D       dimensions                   (full: 2,3,8,16)
  BENCH_K       neighbour counts             (full: 1,10)
  BENCH_KINDS   uniform, cluster, surface, grid   (full: uniform,cluster)
  BENCH_REPS    repetitions                  (3)
  BENCH_PROGS   programs to run              (all; see PROGRAMS below)
  BENCH_ROWS    rows suite only: the configurations to run, task/kind/n/d
                (all; e.g. knn/uniform/1000000/3,radius/uniform/1000000/3)
  BENCH_BRUTE_N largest n for the brute-force scan (20000)
  BENCH_TIMEOUT seconds one run may take before it is abandoned (900)
  BENCH_SEED    data seed                    (12345)

"All cores" is the same number of threads for every program: the CPUs this
process may run on (its affinity), passed to each program explicitly.
"""
import argparse
import csv
import datetime
import json
import math
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PY = "/usr/bin/python3"
# The threads of every "all cores" run: the CPUs this process (and so each
# program it starts) may use, not the machine's count.
CORES = len(os.sched_getaffinity(0))
ALL = str(CORES)
# Debian's python3-faiss links the reference BLAS; FAISS's brute force runs
# its distances through BLAS, so it gets OpenBLAS here, for its runs alone,
# without changing the machine's default: the build on OpenMP
# (libopenblas0-openmp), whose threads are FAISS's own OpenMP pool, so the
# two never oversubscribe the cores.
OPENBLAS_DIR = "/usr/lib/x86_64-linux-gnu/openblas-openmp"


def auto_bucket():
    """The leaves of nn_search()'s tree when its search is "auto" and no tree
    argument is given, read from the package's own rule (vx_auto_bucket in
    R/search_choice.R), so that the benchmark follows it."""
    with open(os.path.join(HERE, "..", "R", "search_choice.R")) as f:
        found = re.search(r"^vx_auto_bucket <- (\d+)L$", f.read(), re.MULTILINE)
    if found is None:
        sys.exit("run_bench.py: no vx_auto_bucket in R/search_choice.R")
    return found.group(1)


AUTO_BUCKET = auto_bucket()


# name -> (label, single thread?, command builder(bin dir, data file, k)):
# every row's k nearest other rows (the all-kNN job).
PROGRAMS = {
    "ours": ("veltharix get_NN (C++)", True, lambda b, f, k: [f"{b}/vx_knn", f, str(k), "getnn"]),
    "ours-mt": ("veltharix zelAllKnn all cores", False,
                lambda b, f, k: [f"{b}/vx_knn", f, str(k), "mt", ALL, "l2", AUTO_BUCKET]),
    "ours-auto-1": ("veltharix zelAllKnn on nn_search()'s tree, 1 thread", True,
                    lambda b, f, k: [f"{b}/vx_knn", f, str(k), "mt", "1", "l2", AUTO_BUCKET]),
    "ours-brute": ("veltharix zelAllKnn scan (search = \"brute\") 1 thread", True,
                   lambda b, f, k: [f"{b}/vx_knn", f, str(k), "brute", "1"]),
    "ours-brute-all": ("veltharix zelAllKnn scan (search = \"brute\") all cores", False,
                       lambda b, f, k: [f"{b}/vx_knn", f, str(k), "brute", ALL]),
    "R": ("veltharix from R", True, lambda b, f, k: ["Rscript", f"{HERE}/peers/r_knn.R", f, str(k)]),
    "scipy-1": ("scipy cKDTree workers=1", True, lambda b, f, k: [PY, f"{HERE}/peers/scipy_knn.py", f, str(k), "1"]),
    "scipy-1-fastbuild": ("scipy cKDTree workers=1 balanced_tree=False compact_nodes=False", True,
                          lambda b, f, k: [PY, f"{HERE}/peers/scipy_knn.py", f, str(k), "1", "--fast-build"]),
    "scipy-all": ("scipy cKDTree workers=all", False,
                  lambda b, f, k: [PY, f"{HERE}/peers/scipy_knn.py", f, str(k), ALL]),
    "pykdtree-1": ("pykdtree OMP_NUM_THREADS=1", True, lambda b, f, k: [PY, f"{HERE}/peers/pykdtree_knn.py", f, str(k)]),
    "pykdtree-all": ("pykdtree all cores", False, lambda b, f, k: [PY, f"{HERE}/peers/pykdtree_knn.py", f, str(k)]),
    "nabor": ("nabor knn() (R)", True, lambda b, f, k: ["Rscript", f"{HERE}/peers/nabor_knn.R", f, str(k)]),
    "nanoflann-1": ("nanoflann leaf 1 (get_NN's leaf)", True,
                    lambda b, f, k: [f"{b}/nanoflann_knn", f, str(k), "1", "1"]),
    "nanoflann-10": ("nanoflann leaf 10", True, lambda b, f, k: [f"{b}/nanoflann_knn", f, str(k), "10", "1"]),
    "nanoflann-1-all": ("nanoflann leaf 1 (get_NN's leaf) all cores", False,
                        lambda b, f, k: [f"{b}/nanoflann_knn", f, str(k), "1", ALL]),
    "nanoflann-10-all": ("nanoflann leaf 10 all cores", False,
                         lambda b, f, k: [f"{b}/nanoflann_knn", f, str(k), "10", ALL]),
    "flann": ("FLANN single kd-tree leaf 10", True, lambda b, f, k: [f"{b}/flann_knn", f, str(k), "10"]),
    "brute": ("brute-force scan", True, lambda b, f, k: [f"{b}/brute_knn", f, str(k)]),
    "faiss-1": ("FAISS IndexFlatL2 (brute force, float32) 1 thread", True,
                lambda b, f, k: [PY, f"{HERE}/peers/faiss_knn.py", f, str(k), "1"]),
    "faiss-all": ("FAISS IndexFlatL2 (brute force, float32) all cores", False,
                  lambda b, f, k: [PY, f"{HERE}/peers/faiss_knn.py", f, str(k), ALL]),
}
# Every row of a second point set (q) against a tree over the data (f):
# name -> (label, single thread?, command builder(bin dir, data, query, k)).
QUERY_PROGRAMS = {
    "ours-q-1": ("veltharix context search, 1 thread", True,
                 lambda b, f, q, k: [f"{b}/vx_query", f, q, str(k), "1"]),
    "ours-q-all": ("veltharix context search, all cores", False,
                   lambda b, f, q, k: [f"{b}/vx_query", f, q, str(k), ALL]),
    "nabor-q": ("nabor knn(data, query) (R)", True,
                lambda b, f, q, k: ["Rscript", f"{HERE}/peers/nabor_knn.R", f, str(k), q]),
    "scipy-q-1": ("scipy cKDTree.query workers=1", True,
                  lambda b, f, q, k: [PY, f"{HERE}/peers/scipy_knn.py", f, str(k), "1", "--query", q]),
    "scipy-q-all": ("scipy cKDTree.query workers=all", False,
                    lambda b, f, q, k: [PY, f"{HERE}/peers/scipy_knn.py", f, str(k), ALL, "--query", q]),
    "pykdtree-q-1": ("pykdtree query OMP_NUM_THREADS=1", True,
                     lambda b, f, q, k: [PY, f"{HERE}/peers/pykdtree_knn.py", f, str(k), "--query", q]),
    "pykdtree-q-all": ("pykdtree query all cores", False,
                       lambda b, f, q, k: [PY, f"{HERE}/peers/pykdtree_knn.py", f, str(k), "--query", q]),
    "nanoflann-q-1": ("nanoflann knnSearch leaf 10", True,
                      lambda b, f, q, k: [f"{b}/nanoflann_query", f, q, str(k), "10", "1"]),
    "nanoflann-q-all": ("nanoflann knnSearch leaf 10 all cores", False,
                        lambda b, f, q, k: [f"{b}/nanoflann_query", f, q, str(k), "10", ALL]),
}
# Fixed radius r around every row of the query set:
# name -> (label, single thread?, command builder(bin dir, data, query, r)).
# Ours runs only when the library has a radius search and vx_radius is built.
RADIUS_PROGRAMS = {
    "ours-r-1": ("veltharix radius search, 1 thread", True,
                 lambda b, f, q, r: [f"{b}/vx_radius", f, q, repr(r), "1"]),
    "ours-r-all": ("veltharix radius search, all cores", False,
                   lambda b, f, q, r: [f"{b}/vx_radius", f, q, repr(r), ALL]),
    "scipy-r-1": ("scipy query_ball_point workers=1", True,
                  lambda b, f, q, r: [PY, f"{HERE}/peers/scipy_knn.py", f, "0", "1", "--query", q, "--radius",
                                      repr(r)]),
    "scipy-r-all": ("scipy query_ball_point workers=all", False,
                    lambda b, f, q, r: [PY, f"{HERE}/peers/scipy_knn.py", f, "0", ALL, "--query", q,
                                        "--radius", repr(r)]),
    "nanoflann-r-1": ("nanoflann radiusSearch leaf 10", True,
                      lambda b, f, q, r: [f"{b}/nanoflann_radius", f, q, repr(r), "10", "1"]),
    "nanoflann-r-all": ("nanoflann radiusSearch leaf 10 all cores", False,
                        lambda b, f, q, r: [f"{b}/nanoflann_radius", f, q, repr(r), "10", ALL]),
}
# All-kNN in the Manhattan (L1) and maximum (Linf) metrics: name -> (label,
# single thread?, command builder(bin dir, data file, k)). Ours on the tree
# nn_search()'s defaults search in every metric (leaves of AUTO_BUCKET),
# also in L2 by the same driver on one thread, the time the other metrics
# are held to (ours-mt, on the same tree, beside it on all cores).
METRIC_PROGRAMS = {
    "ours-l2-1": ("veltharix zelAllKnn L2, 1 thread", True,
                  lambda b, f, k: [f"{b}/vx_knn", f, str(k), "mt", "1", "l2", AUTO_BUCKET]),
    "ours-l1-1": ("veltharix zelAllKnn L1, 1 thread", True,
                  lambda b, f, k: [f"{b}/vx_knn", f, str(k), "mt", "1", "l1", AUTO_BUCKET]),
    "ours-l1-all": ("veltharix zelAllKnn L1, all cores", False,
                    lambda b, f, k: [f"{b}/vx_knn", f, str(k), "mt", ALL, "l1", AUTO_BUCKET]),
    "ours-linf-1": ("veltharix zelAllKnn Linf, 1 thread", True,
                    lambda b, f, k: [f"{b}/vx_knn", f, str(k), "mt", "1", "linf", AUTO_BUCKET]),
    "ours-linf-all": ("veltharix zelAllKnn Linf, all cores", False,
                      lambda b, f, k: [f"{b}/vx_knn", f, str(k), "mt", ALL, "linf", AUTO_BUCKET]),
    "scipy-l1-1": ("scipy cKDTree p=1 workers=1", True,
                   lambda b, f, k: [PY, f"{HERE}/peers/scipy_knn.py", f, str(k), "1", "--p", "1"]),
    "scipy-l1-all": ("scipy cKDTree p=1 workers=all", False,
                     lambda b, f, k: [PY, f"{HERE}/peers/scipy_knn.py", f, str(k), ALL, "--p", "1"]),
    "scipy-linf-1": ("scipy cKDTree p=inf workers=1", True,
                     lambda b, f, k: [PY, f"{HERE}/peers/scipy_knn.py", f, str(k), "1", "--p", "inf"]),
    "scipy-linf-all": ("scipy cKDTree p=inf workers=all", False,
                       lambda b, f, k: [PY, f"{HERE}/peers/scipy_knn.py", f, str(k), ALL, "--p", "inf"]),
    "nanoflann-l1-10": ("nanoflann L1_Adaptor leaf 10", True,
                        lambda b, f, k: [f"{b}/nanoflann_knn", f, str(k), "10", "1", "l1"]),
    "nanoflann-l1-10-all": ("nanoflann L1_Adaptor leaf 10 all cores", False,
                            lambda b, f, k: [f"{b}/nanoflann_knn", f, str(k), "10", ALL, "l1"]),
}
# Every row's count of the rows strictly within its own radius (row i's:
# peer_io.row_radii, r on average) in the maximum norm, itself included:
# name -> (label, single thread?, command builder(bin dir, data, r)).
COUNT_PROGRAMS = {
    "ours-c-1": ("veltharix open counts, 1 thread", True,
                 lambda b, f, r: [f"{b}/vx_radius", f, f, repr(r), "1", "open-counts"]),
    "ours-c-all": ("veltharix open counts, all cores", False,
                   lambda b, f, r: [f"{b}/vx_radius", f, f, repr(r), ALL, "open-counts"]),
    "scipy-c-1": ("scipy query_ball_point p=inf return_length workers=1", True,
                  lambda b, f, r: [PY, f"{HERE}/peers/scipy_knn.py", f, "0", "1", "--open-counts", repr(r)]),
    "scipy-c-all": ("scipy query_ball_point p=inf return_length workers=all", False,
                    lambda b, f, r: [PY, f"{HERE}/peers/scipy_knn.py", f, "0", ALL, "--open-counts", repr(r)]),
}
TABLES = (PROGRAMS, QUERY_PROGRAMS, RADIUS_PROGRAMS, METRIC_PROGRAMS, COUNT_PROGRAMS)
LABELS = {p: v[0] for table in TABLES for p, v in table.items()}
SINGLE = {p: v[1] for table in TABLES for p, v in table.items()}
# Our program for each task, on one thread and on all cores.
OURS = {"knn": ("ours", "ours-mt"), "query": ("ours-q-1", "ours-q-all"), "radius": ("ours-r-1", "ours-r-all"),
        "knn-l1": ("ours-l1-1", "ours-l1-all"), "knn-linf": ("ours-linf-1", "ours-linf-all"),
        "counts": ("ours-c-1", "ours-c-all")}
# Our L2 runs in the other metrics' rows, the time those are held to.
L2_BESIDE = ("ours-l2-1", "ours-mt")
METRIC_TASKS = ("knn-l1", "knn-linf")
# Our other roads beside get_NN's tree and the threaded one, where they
# run, each a line of its own against the same fastest peer: nn_search()'s
# tree on one thread (leaves of AUTO_BUCKET), and the scan.
OURS_EXTRA = {"ours": ("ours-auto-1", "ours-brute"), "ours-mt": ("ours-brute-all",)}
EXTRA_TAGS = {"ours-auto-1": ", nn_search()'s tree", "ours-brute": ", scan", "ours-brute-all": ", scan"}
OURS_NAMES = ({p for pair in OURS.values() for p in pair} | {"R"} | set(L2_BESIDE)
              | {p for extra in OURS_EXTRA.values() for p in extra})


def faiss_env(threads):
    """FAISS's threads are OpenMP's, which OpenBLAS's distance products
    share: both get the count, and idle workers sleep instead of spinning
    while the calling thread runs serial parts. The machine's OPENBLAS_CORETYPE and
    OPENBLAS_L2_SIZE (set for older OpenBLAS builds) would hold this one to
    an older kernel: they are unset (the checksum still checks its answers)."""
    env = {"OMP_NUM_THREADS": threads, "OPENBLAS_NUM_THREADS": threads, "OMP_WAIT_POLICY": "PASSIVE",
           "OPENBLAS_CORETYPE": None, "OPENBLAS_L2_SIZE": None}
    if os.path.isdir(OPENBLAS_DIR):
        env["LD_LIBRARY_PATH"] = OPENBLAS_DIR
    return env


# Thread settings a program needs in its environment (None: unset).
PROGRAM_ENV = {"pykdtree-1": {"OMP_NUM_THREADS": "1"}, "pykdtree-all": {"OMP_NUM_THREADS": ALL},
               "pykdtree-q-1": {"OMP_NUM_THREADS": "1"}, "pykdtree-q-all": {"OMP_NUM_THREADS": ALL},
               "faiss-1": faiss_env("1"), "faiss-all": faiss_env(ALL)}
# The brute-force peer runs only where trees stop paying (d >= 8), and up
# to n = 1e5: its all-kNN grows as n^2 (1e6 would take it most of an hour).
MIN_DIM = {"faiss-1": 8, "faiss-all": 8, "ours-brute": 8, "ours-brute-all": 8}
MAX_N = {"faiss-1": 100000, "faiss-all": 100000, "ours-brute": 100000, "ours-brute-all": 100000}
TASK_TITLES = {"knn": "all-kNN", "query": "queries by other points", "radius": "fixed radius",
               "knn-l1": "all-kNN in L1", "knn-linf": "all-kNN in Linf",
               "counts": "open counts within each row's own Linf radius"}
# Tasks whose rows are judged as the radius rows are: by a count and a sum.
COUNTED = {"radius", "counts"}

# Peers whose ratio the summary shows, the single-thread ones first.
SUMMARY_PEERS = ["scipy-1", "nanoflann-1", "nanoflann-10", "flann"]


def env_list(name, default, conv=str):
    raw = os.environ.get(name, "")
    return [conv(v) for v in raw.split(",") if v.strip()] if raw.strip() else default


def data_file(data_dir, kind, n, d, seed):
    path = os.path.join(data_dir, f"{kind}-n{n}-d{d}-s{seed}.bin")
    if not os.path.exists(path):
        tmp = path + ".part"
        subprocess.run([PY, os.path.join(HERE, "gen_data.py"), kind, str(n), str(d), tmp, "--seed", str(seed)],
                       check=True)
        os.replace(tmp, path)
    return path


def run_once(cmd, timeout, env):
    """One run under /usr/bin/time -v: its JSON line plus the peak RSS. The
    run gets a session of its own, so that a timeout ends the program
    itself and not only /usr/bin/time above it."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as tf:
        proc = subprocess.Popen(["/usr/bin/time", "-v", "-o", tf.name] + cmd, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, env=env, start_new_session=True)
        try:
            stdout, stderr = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.communicate()
            return {"error": f"timeout after {timeout:g} s"}
        if proc.returncode != 0:
            return {"error": f"exit {proc.returncode}: {stderr.strip()[-300:]}"}
        rss_kb = None
        for line in tf.read().splitlines():
            if "Maximum resident set size" in line:
                rss_kb = int(line.split(":")[1])
    lines = [ln for ln in stdout.splitlines() if ln.startswith("{")]
    if not lines:
        return {"error": "no result line"}
    res = json.loads(lines[-1])
    res.setdefault("teardown_s", 0.0)
    res["total_s"] = res["build_s"] + res["query_s"]
    if "query_cpu_s" in res:
        res["total_cpu_s"] = res["build_cpu_s"] + res["query_cpu_s"]
    res["rss_mb"] = rss_kb / 1024.0 if rss_kb is not None else float("nan")
    return res


def agreement(res, ref, cfg):
    """Whether a program's answer matches the reference's (ours when it
    finished): the distance checksum, and for radius rows the pair count."""
    if ref is None or "dist_sum" not in ref:
        return "no reference"
    a, b = res["dist_sum"], ref["dist_sum"]
    rel = abs(a - b) / max(abs(b), 1e-300)
    if cfg["task"] in COUNTED:
        if rel <= 1e-9 and res["idx_sum"] == ref["idx_sum"]:
            return "same"
        return f"DIFFERS rel {rel:.2e}, pairs {res['idx_sum']:.0f} vs {ref['idx_sum']:.0f}"
    if rel <= 1e-9 and res["unfilled"] == ref["unfilled"]:
        return "same"
    # float32 distances can swap two neighbours tied to about 1e-7.
    if res.get("precision") == "single" and rel <= 1e-6 and res["unfilled"] == ref["unfilled"]:
        return f"same to single precision (rel {rel:.1e})"
    note = " (duplicates: peers keep only k+1 candidates)" if cfg["kind"] in DUPLICATE_KINDS else ""
    return f"DIFFERS rel {rel:.2e}, unfilled {res['unfilled']} vs {ref['unfilled']}{note}"



def fmt(x, digits=3):
    if x is None or x != x:
        return "-"
    return f"{x:.{digits}f}"


def ball_volume(d):
    return math.pi ** (d / 2) / math.gamma(d / 2 + 1)


def radius_for(n, d, neighbours=10):
    """The radius holding about `neighbours` of n uniform points in the unit
    cube around a point (boundary effects aside: the report gives the count
    measured)."""
    return (neighbours / (n * ball_volume(d))) ** (1.0 / d)


def linf_radius_for(n, d, neighbours=20):
    """The same for the maximum norm, whose ball of radius r is a cube of
    side 2r."""
    return (neighbours / n) ** (1.0 / d) / 2


def config(task, kind, n, d, k, progs, timeout=None, reps=None, peer_timeout=None):
    """One configuration; timeout (ours) and peer_timeout (the peers) replace
    BENCH_TIMEOUT, reps BENCH_REPS."""
    return {"task": task, "kind": kind, "n": n, "d": d, "k": k, "progs": progs, "timeout": timeout, "reps": reps,
            "peer_timeout": peer_timeout or timeout}


KNN_ALL = ["ours", "ours-auto-1", "ours-mt", "scipy-1", "scipy-all", "pykdtree-1", "pykdtree-all", "nabor",
           "nanoflann-10", "nanoflann-10-all", "flann"]
# Uniform 3-D adds scipy's fast-build tree, for the build alone.
KNN_3D = KNN_ALL + ["scipy-1-fastbuild"]
# From 8-D on, the brute-force peer too; at 16-D and up without the two
# slowest single-thread trees (nabor, FLANN), which only run out of time.
KNN_HIGH = KNN_ALL + ["faiss-1", "faiss-all", "ours-brute", "ours-brute-all"]
KNN_DENSE = [p for p in KNN_HIGH if p not in ("nabor", "flann")]
QUERY_ALL = list(QUERY_PROGRAMS)
RADIUS_ALL = list(RADIUS_PROGRAMS)
LARGE_K = ["ours", "nabor", "scipy-1"]
DUPLICATES = ["ours", "scipy-1", "pykdtree-1", "nabor", "nanoflann-10"]
DUPLICATE_KINDS = {"grid", "same", "few100"}


def rows_suite(quick):
    """The configurations the speed and query work is judged by: all-kNN
    against every peer (with the build alone and the growth 1e5 -> 1e6 read
    off them), queries by a second point set, fixed-radius search, large k
    and duplicate-heavy data (ours under a time limit)."""
    big = 100000 if quick else 1000000
    dup_limit, dup_peer_limit = (30, 10) if quick else (120, 30)
    out = [config("knn", "uniform", 10000 if quick else 100000, 3, 10, KNN_3D),
           config("knn", "uniform", big, 3, 10, KNN_3D),
           config("query", "uniform", big, 3, 10, QUERY_ALL),
           config("radius", "uniform", big, 3, 0, RADIUS_ALL)]
    # k = 5000 takes ours most of a minute: one run.
    out += [config("knn", "uniform", 10000, 3, 1000, LARGE_K)]
    if not quick:
        out += [config("knn", "uniform", 10000, 3, 5000, LARGE_K, reps=1)]
    # Duplicate-heavy data: ours (and most peers) run out of time today, and
    # a program that ran out once is not run again.
    out += [config("knn", kind, big, d, 10, DUPLICATES, dup_limit, peer_timeout=dup_peer_limit)
            for kind, d in (("same", 1), ("same", 3), ("few100", 3))]
    out += [config("knn", "uniform", 20000 if quick else 100000, 8, 10, KNN_HIGH)]
    # 16-D and 32-D, where every tree visits nearly every point and a plain
    # scan is the peer to beat; the trees there run under a time limit.
    # (ours 300 s, the peers 120 s; one run each in the full suite).
    high_limit, high_peer_limit = (30, 30) if quick else (300, 120)
    out += [config("knn", "uniform", 10000 if quick else 100000, d, 10, KNN_DENSE, high_limit,
                   reps=None if quick else 1, peer_timeout=high_peer_limit)
            for d in ((16,) if quick else (16, 32))]
    if not quick:
        out += [config("knn", "cluster", big, 3, 10, KNN_ALL), config("knn", "uniform", big, 2, 10, KNN_ALL)]
    # Other metrics, beside our own L2 on the same data, and the marginal
    # step of the mutual-information estimators.
    l2 = list(L2_BESIDE)
    out += [config("knn-l1", "uniform", big, 3, 10, l2 + [p for p in METRIC_PROGRAMS if "-l1-" in p]),
            config("knn-linf", "uniform", big, 3, 10, l2 + [p for p in METRIC_PROGRAMS if "-linf-" in p]),
            config("counts", "uniform", big, 3, 0, list(COUNT_PROGRAMS))]
    return out


def matrix_suite(quick):
    """The all-kNN matrix over BENCH_N, BENCH_D, BENCH_K and BENCH_KINDS."""
    if quick:
        ns, ds, ks, kinds = [10000, 100000], [2, 3], [10], ["uniform", "cluster"]
    else:
        ns, ds, ks, kinds = [10000, 100000, 1000000], [2, 3, 8, 16], [1, 10], ["uniform", "cluster"]
    ns = env_list("BENCH_N", ns, int)
    ds = env_list("BENCH_D", ds, int)
    ks = env_list("BENCH_K", ks, int)
    kinds = env_list("BENCH_KINDS", kinds)
    progs = [p for p in env_list("BENCH_PROGS", list(PROGRAMS)) if p in PROGRAMS]
    return [config("knn", kind, n, d, k, progs) for kind in kinds for d in ds for k in ks for n in ns]


def command(name, bin_dir, cfg):
    if cfg["task"] == "knn":
        return PROGRAMS[name][2](bin_dir, cfg["path"], cfg["k"])
    if cfg["task"] in METRIC_TASKS:
        table = METRIC_PROGRAMS if name in METRIC_PROGRAMS else PROGRAMS
        return table[name][2](bin_dir, cfg["path"], cfg["k"])
    if cfg["task"] == "counts":
        return COUNT_PROGRAMS[name][2](bin_dir, cfg["path"], cfg["radius"])
    if cfg["task"] == "query":
        return QUERY_PROGRAMS[name][2](bin_dir, cfg["path"], cfg["qpath"], cfg["k"])
    return RADIUS_PROGRAMS[name][2](bin_dir, cfg["path"], cfg["qpath"], cfg["radius"])


def program_env(base, name):
    env = dict(base)
    for key, value in PROGRAM_ENV.get(name, {}).items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    return env


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", required=True, help="folder with vx_knn and the peer programs")
    ap.add_argument("--rlib", help="R library holding the installed package")
    ap.add_argument("--data", required=True, help="folder for the generated data files")
    ap.add_argument("--quick", action="store_true", help="the small version of the suite")
    ap.add_argument("--suite", choices=["matrix", "rows"], default="matrix",
                    help="matrix: the all-kNN matrix (BENCH_N, ...); rows: the configurations of the targets")
    ap.add_argument("--out", default=os.path.join(HERE, "results"))
    ap.add_argument("--replot", metavar="CSV", help="only redraw the plot of an earlier run's CSV")
    args = ap.parse_args()
    if args.replot:
        with open(args.replot) as f:
            rows = [dict(r, task=r.get("task") or "knn", n=int(r["n"]), d=int(r["d"]), k=int(r["k"]),
                         total_s=float(r["total_s"])) for r in csv.DictReader(f) if r.get("total_s")]
        plot(rows, os.path.splitext(args.replot)[0] + ".png")
        return

    configs = rows_suite(args.quick) if args.suite == "rows" else matrix_suite(args.quick)
    # BENCH_ROWS (rows suite): only the configurations named task/kind/n/d,
    # e.g. "radius/uniform/1000000/3".
    wanted = env_list("BENCH_ROWS", None) if args.suite == "rows" else None
    if wanted is not None:
        configs = [c for c in configs if f"{c['task']}/{c['kind']}/{c['n']}/{c['d']}" in wanted]
        if not configs:
            sys.exit(f"BENCH_ROWS {wanted} names no configuration of the rows suite")
    reps = int(os.environ.get("BENCH_REPS", "3"))
    only = env_list("BENCH_PROGS", None) if args.suite == "rows" else None
    brute_n = int(os.environ.get("BENCH_BRUTE_N", "20000"))
    timeout = float(os.environ.get("BENCH_TIMEOUT", "900"))
    seed = int(os.environ.get("BENCH_SEED", "12345"))
    known = set(LABELS)
    unknown = [p for p in env_list("BENCH_PROGS", []) if p not in known]
    if unknown:
        sys.exit(f"unknown programs {unknown}; known: {sorted(known)}")
    env = dict(os.environ)
    if args.rlib:
        env["R_LIBS"] = os.path.abspath(args.rlib)
    os.makedirs(args.data, exist_ok=True)
    os.makedirs(args.out, exist_ok=True)
    notes = []
    if not os.path.exists(os.path.join(args.bin, "vx_radius")) and any(c["task"] == "radius" for c in configs):
        notes.append("Our fixed-radius row is left out: the library has no radius search yet (no vx_radius; "
                     "see bench/README.md).")
    have_faiss = subprocess.run([PY, "-c", "import faiss"], capture_output=True).returncode == 0
    if not have_faiss:
        notes.append("FAISS is left out: python3-faiss is not installed.")
    machine = machine_info()
    machine["load_start"] = load_average()

    stamp = datetime.datetime.utcnow().strftime("%Y%m%d-%H%M%S")
    rows = []  # one per (config, program)
    for ci, cfg in enumerate(configs, 1):
        kind, n, d, k = cfg["kind"], cfg["n"], cfg["d"], cfg["k"]
        cfg["path"] = data_file(args.data, kind, n, d, seed)
        if cfg["task"] in ("query", "radius"):
            # A second, independent point set of the same kind and size.
            cfg["qpath"] = data_file(args.data, kind, n, d, seed + 1)
        if cfg["task"] == "radius":
            cfg["radius"] = radius_for(n, d)
        if cfg["task"] == "counts":
            cfg["radius"] = linf_radius_for(n, d)
        active = [p for p in cfg["progs"] if (p != "brute" or n <= brute_n) and (only is None or p in only)
                  and (not p.startswith("ours-r") or os.path.exists(os.path.join(args.bin, "vx_radius")))
                  and d >= MIN_DIM.get(p, 0) and n <= MAX_N.get(p, n)
                  and (have_faiss or not p.startswith("faiss"))]
        limits = {p: (cfg["timeout"] if p in OURS_NAMES else cfg["peer_timeout"]) or timeout for p in active}
        samples = {p: [] for p in active}
        errors = {}
        load_start = load_average()
        for rep in range(cfg["reps"] or reps):
            for p in active:
                if p in errors:
                    continue  # a program that failed or timed out once is not retried
                res = run_once(command(p, args.bin, cfg), limits[p], program_env(env, p))
                if "error" in res:
                    errors[p] = res["error"]
                else:
                    samples[p].append(res)
            print(f"[{ci}/{len(configs)}] {describe(cfg)} rep {rep + 1}/{cfg['reps'] or reps} done", flush=True)
        load_end = load_average()
        # Checksums are compared with ours, or with the first peer that
        # finished when ours did not.
        ref_name = next((p for p in list(OURS[cfg["task"]]) + active if samples.get(p)), None)
        ref = samples[ref_name][0] if ref_name else None
        med = {}
        for p in active:
            s = samples[p]
            if not s:
                med[p] = None
                continue
            keys = ("build_s", "query_s", "teardown_s", "total_s", "rss_mb", "build_cpu_s", "query_cpu_s",
                    "total_cpu_s")
            med[p] = {key: statistics.median(r[key] for r in s) for key in keys if all(key in r for r in s)}
            if "total_cpu_s" in med[p] and med[p]["total_s"] > 0:
                med[p]["cpu_per_wall"] = med[p]["total_cpu_s"] / med[p]["total_s"]
            med[p]["precision"] = s[0].get("precision", "double")
            med[p]["runs"] = len(s)
            if p == ref_name and ref_name not in OURS[cfg["task"]]:
                med[p]["agree"] = "same (the reference: ours did not finish)"
            elif cfg["task"] in METRIC_TASKS and p in L2_BESIDE:
                med[p]["agree"] = "L2, beside the metric's rows: not compared"
            else:
                med[p]["agree"] = agreement(s[0], ref, cfg)
                if ref_name not in OURS[cfg["task"]]:
                    med[p]["agree"] += f" (vs {ref_name})"
            med[p]["variant"] = s[0].get("variant", "")
            med[p]["threads"] = s[0].get("threads", 1)
            if cfg["task"] in COUNTED:
                med[p]["mean_found"] = s[0]["idx_sum"] / n
        ours = med.get(OURS[cfg["task"]][0])
        for p in active:
            m = med[p]
            row = {"timestamp": stamp, "task": cfg["task"], "kind": kind, "n": n, "d": d, "k": k,
                   "radius": cfg.get("radius", ""), "limit_s": limits[p], "program": p, "label": LABELS[p],
                   "single_thread": SINGLE[p], "load_start": load_start, "load_end": load_end}
            row.update({key: machine[key] for key in MACHINE_FIELDS})
            if m is None:
                row.update({"error": errors.get(p, "no run")})
            else:
                row.update(m)
                if ours is not None and p != OURS[cfg["task"]][0]:
                    row["time_ratio"] = ours["total_s"] / m["total_s"] if m["total_s"] > 0 else float("nan")
                    row["mem_ratio"] = ours["rss_mb"] / m["rss_mb"] if m["rss_mb"] > 0 else float("nan")
                    if "total_cpu_s" in ours and m.get("total_cpu_s", 0) > 0:
                        row["cpu_ratio"] = ours["total_cpu_s"] / m["total_cpu_s"]
                row["samples_total_s"] = " ".join(f"{r['total_s']:.4f}" for r in samples[p])
            rows.append(row)
        machine["load_end"] = load_average()
        write_outputs(args.out, stamp, rows, reps, notes, machine)
    print(f"results: {args.out}/{stamp}.md", flush=True)


def describe(cfg):
    what = f"r = {cfg['radius']:.5g}" if cfg["task"] in COUNTED else f"k={cfg['k']}"
    return f"{TASK_TITLES[cfg['task']]} {cfg['kind']} n={cfg['n']} d={cfg['d']} {what}"



def write_outputs(out, stamp, rows, reps, notes=(), machine=None):
    fields = ["timestamp", "task", "kind", "n", "d", "k", "radius", "program", "label", "variant", "threads",
              "single_thread", "runs", "build_s", "query_s", "teardown_s", "total_s", "build_cpu_s", "query_cpu_s",
              "total_cpu_s", "cpu_per_wall", "rss_mb", "time_ratio", "cpu_ratio", "mem_ratio", "agree",
              "precision", "mean_found", "samples_total_s", "limit_s", "error", "load_start", "load_end"] + \
        list(MACHINE_FIELDS)
    csv_path = os.path.join(out, f"{stamp}.csv")
    with open(csv_path, "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=fields, extrasaction="ignore")
        w.writeheader()
        for r in rows:
            w.writerow(r)
    md_path = os.path.join(out, f"{stamp}.md")
    with open(md_path, "w") as f:
        f.write(markdown(stamp, rows, reps, notes, machine or machine_info()))
    png_path = os.path.join(out, f"{stamp}.png")
    have_png = plot(rows, png_path)
    for src, ext in ((csv_path, "csv"), (md_path, "md"), (png_path, "png")):
        if ext == "png" and not have_png:
            continue
        dst = os.path.join(out, f"latest.{ext}")
        with open(src, "rb") as s, open(dst + ".tmp", "wb") as d:
            d.write(s.read())
        os.replace(dst + ".tmp", dst)


def key_of(r):
    return (r["task"], r["kind"], r["n"], r["d"], r["k"])


def configs_of(rows):
    seen = []
    for r in rows:
        if key_of(r) not in seen:
            seen.append(key_of(r))
    return seen


def title(key, rows):
    task, kind, n, d, k = key
    if task in COUNTED:
        r = next(x for x in rows if key_of(x) == key)
        return f"{TASK_TITLES[task]}, {kind}, n = {n}, d = {d}, r = {float(r['radius']):.5g}"
    return f"{TASK_TITLES[task]}, {kind}, n = {n}, d = {d}, k = {k}"


def seconds(r):
    """A row's time for the tables: its median, or "> limit" when it ran out."""
    if r is None:
        return "-"
    if "total_s" in r:
        return fmt(r["total_s"])
    if "timeout" in r.get("error", ""):
        return f"> {r['limit_s']:g}"
    return "failed"


def fastest_table(rows):
    """Per configuration and thread class: ours, the fastest peer, and
    ours / fastest peer."""
    out = ["| configuration | threads | ours s | fastest peer | peer s | ours / fastest | ours cpu s | peer cpu s "
           "| ours / fastest, cpu | cpu/wall ours, peer | answers |",
           "|---|---|---|---|---|---|---|---|---|---|---|"]
    for key in configs_of(rows):
        group = [r for r in rows if key_of(r) == key]
        bad = [r["program"] for r in group if "agree" in r and not r["agree"].startswith(("same", "L2,"))]
        answers = "all same" if not bad else "differ: " + ", ".join(bad)
        lines = [(single, name) for single, tree in zip((True, False), OURS[key[0]])
                 for name in (tree,) + OURS_EXTRA.get(tree, ())
                 if name == tree or any(r["program"] == name for r in group)]
        for single, ours_name in lines:
            ours = next((r for r in group if r["program"] == ours_name), None)
            peers = [r for r in group if r["program"] not in OURS_NAMES and r["single_thread"] == single]
            if not peers and ours is None:
                continue
            threads = ("1" if single else f"all ({CORES})") + EXTRA_TAGS.get(ours_name, "")
            done = [r for r in peers if "total_s" in r]
            best = min(done, key=lambda r: r["total_s"]) if done else None
            if ours is not None and "total_s" in ours and best is not None:
                ratio = fmt(ours["total_s"] / best["total_s"], 2)
            elif ours is not None and best is not None and "timeout" in ours.get("error", ""):
                ratio = f"> {ours['limit_s'] / best['total_s']:.0f}"
            else:
                ratio = "-"
            ours_cell = seconds(ours) if ours is not None else "not measured"
            ours_cpu, best_cpu = (ours or {}).get("total_cpu_s"), (best or {}).get("total_cpu_s")
            cpu_ratio = fmt(ours_cpu / best_cpu, 2) if ours_cpu is not None and best_cpu else "-"
            per_wall = f"{fmt((ours or {}).get('cpu_per_wall'), 1)}, {fmt((best or {}).get('cpu_per_wall'), 1)}"
            out.append("| " + " | ".join([
                title(key, rows), threads, ours_cell, best["label"] if best else "-",
                seconds(best) if best else "-", ratio, fmt(ours_cpu), fmt(best_cpu), cpu_ratio, per_wall,
                answers]) + " |")
    return out


def derived_table(rows):
    """The build alone (one thread) and the growth from 1e5 to 1e6 points,
    read off the uniform 3-D all-kNN rows."""
    def row(n, prog):
        return next((r for r in rows if key_of(r) == ("knn", "uniform", n, 3, 10) and r["program"] == prog
                     and "total_s" in r), None)
    out = []
    big = max((r["n"] for r in rows if key_of(r)[:2] == ("knn", "uniform") and r["d"] == 3 and r["k"] == 10),
              default=None)
    if big is None:
        return out
    ours = row(big, "ours")
    builds = [r for r in (row(big, "pykdtree-1"), row(big, "scipy-1"), row(big, "scipy-1-fastbuild"),
                          row(big, "nanoflann-10"), row(big, "flann")) if r]
    if ours and builds:
        def cpu_part(r):
            if "build_cpu_s" not in r or "build_cpu_s" not in ours or r["build_cpu_s"] <= 0:
                return ""
            return f"; cpu {fmt(r['build_cpu_s'])} s, ours / it {fmt(ours['build_cpu_s'] / r['build_cpu_s'], 2)}"
        cells = ", ".join(f"{r['label']} {fmt(r['build_s'])} s (ours / it {fmt(ours['build_s'] / r['build_s'], 2)}"
                          f"{cpu_part(r)})" for r in builds)
        ours_cpu = f" (cpu {fmt(ours['build_cpu_s'])} s)" if "build_cpu_s" in ours else ""
        out.append(f"- Build alone, one thread, uniform 3-D, n = {big}: ours {fmt(ours['build_s'])} s{ours_cpu}; "
                   f"{cells}.")
    # nn_index()'s default tree (bucket 8) is the build of the query row's
    # one-thread run, over the same points; pykdtree builds there too.
    index = next((r for r in rows if key_of(r) == ("query", "uniform", big, 3, 10) and r["program"] == "ours-q-1"
                  and "build_s" in r), None)
    peers = [r for r in rows if r["program"] in ("pykdtree-1", "pykdtree-q-1") and r["n"] == big and r["d"] == 3
             and key_of(r)[:2] in (("knn", "uniform"), ("query", "uniform")) and r["k"] == 10 and "build_s" in r]
    if index and peers:
        cells = ", ".join(f"{r['label']} {fmt(r['build_s'])} s (ours / it {fmt(index['build_s'] / r['build_s'], 2)})"
                          for r in peers)
        out.append(f"- nn_index()'s default tree alone (bucket 8), one thread, uniform 3-D, n = {big}: ours "
                   f"{fmt(index['build_s'])} s; {cells}.")
    small = big // 10
    ours_small = row(small, "ours")
    if ours and ours_small:
        out.append(f"- Growth {small} -> {big} (uniform 3-D, k = 10, one thread, build + query): ours "
                   f"{fmt(ours_small['total_s'])} s -> {fmt(ours['total_s'])} s, x {fmt(ours['total_s'] / ours_small['total_s'], 2)}.")
        for p in ("pykdtree-1", "scipy-1", "nanoflann-10"):
            a, b = row(small, p), row(big, p)
            if a and b:
                out.append(f"  - {a['label']}: x {fmt(b['total_s'] / a['total_s'], 2)}")
    return out


def markdown(stamp, rows, reps, notes, machine):
    by = {key_of(r) + (r["program"],): r for r in rows}
    out = [f"# Benchmark {stamp} UTC", "",
           f"Medians of {reps} interleaved runs (fewer where a program ran out of time: it is not retried); "
           "time = build + query in seconds (teardown not counted; \"R / C++\" compares R's whole call with our "
           "build + query + teardown; nabor's knn() is one call, build included), memory = peak resident set of "
           "the whole process in MiB. A ratio is ours / peer (below 1: we are faster or smaller). \"same\" "
           "means the program's distance checksum equals ours (for radius rows also the number of pairs found). "
           "cpu = user + sys time of the program's process over the same phases, every thread included: on one "
           "thread it is the work done, less disturbed by a loaded machine than the wall time; cpu/wall shows how "
           "many cores a threaded run kept busy.",
           "", machine_header(machine), ""]
    out += list(notes) + ([""] if notes else [])
    out += ["## Ours against the fastest peer", "",
            "One thread: single-thread peers; all: multi-threaded peers, every one on the same number of threads "
            "(the CPUs of the driver's affinity).", ""]
    out += fastest_table(rows)
    derived = derived_table(rows)
    if derived:
        out += ["", "## Build alone and growth", ""] + derived
    knn_keys = [key for key in configs_of(rows) if key[0] == "knn" and by.get(key + ("ours",))]
    if knn_keys:
        out += ["", "## All-kNN summary (single thread unless marked)", ""]
        head = ["data", "n", "d", "k", "ours s", "ours MiB"] + [f"/{p}" for p in SUMMARY_PEERS] + \
            ["mem /scipy-1", "R / C++", "ours-mt s", "agree"]
        out.append("| " + " | ".join(head) + " |")
        out.append("|" + "---|" * len(head))
    for key in knn_keys:
        _, kind, n, d, k = key
        ours = by[key + ("ours",)]
        cells = [kind, str(n), str(d), str(k), seconds(ours), fmt(ours.get("rss_mb"), 0)]
        for p in SUMMARY_PEERS:
            r = by.get(key + (p,))
            cells.append(fmt(r.get("time_ratio"), 2) if r and "time_ratio" in r else "-")
        s1 = by.get(key + ("scipy-1",))
        cells.append(fmt(s1.get("mem_ratio"), 2) if s1 and "mem_ratio" in s1 else "-")
        # R times the whole call, so our side counts the tree's teardown too.
        rr = by.get(key + ("R",))
        whole = ours["total_s"] + ours["teardown_s"] if "total_s" in ours else None
        cells.append(fmt(rr["total_s"] / whole, 2) if rr and "total_s" in rr and whole else "-")
        mt = by.get(key + ("ours-mt",))
        cells.append(seconds(mt) if mt else "-")
        bad = [r["program"] for r in rows if key_of(r) == key and "agree" in r and not r["agree"].startswith(("same", "L2,"))]
        cells.append("all same" if not bad else "differ: " + ", ".join(bad))
        out.append("| " + " | ".join(cells) + " |")
    out += ["", "## Every configuration", ""]
    for key in configs_of(rows):
        found = [r for r in rows if key_of(r) == key and "mean_found" in r]
        extra = f" (about {found[0]['mean_found']:.1f} points found per query)" if found else ""
        out += [f"### {title(key, rows)}{extra}", "",
                "| program | threads | build s | query s | total s | cpu s | cpu/wall | peak MiB | ours/peer time "
                "| ours/peer cpu | ours/peer mem | answer |",
                "|---|---|---|---|---|---|---|---|---|---|---|---|"]
        for r in rows:
            if key_of(r) != key:
                continue
            if "error" in r:
                out.append(f"| {r['label']} | - | - | - | {seconds(r)} | - | - | - | - | - | - | {r['error']} |")
                continue
            out.append("| " + " | ".join([
                r["label"], str(r["threads"]), fmt(r["build_s"]), fmt(r["query_s"]), fmt(r["total_s"]),
                fmt(r.get("total_cpu_s")), fmt(r.get("cpu_per_wall"), 1), fmt(r["rss_mb"], 0),
                fmt(r.get("time_ratio"), 2), fmt(r.get("cpu_ratio"), 2), fmt(r.get("mem_ratio"), 2),
                r["agree"]]) + " |")
        group = [r for r in rows if key_of(r) == key]
        out += ["", f"Load average (1, 5, 15 min) at the start of this configuration {group[0]['load_start']}, "
                    f"at its end {group[0]['load_end']}.", ""]
    return "\n".join(out) + "\n"



# The machine's description, in the report's header and on every CSV row.
MACHINE_FIELDS = ("cpu_model", "caches", "cores", "affinity")


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


def cache_sizes():
    """The data and unified caches of CPU 0, e.g. "L1d 48K, L2 1024K, L3
    32768K shared by 15 CPUs"."""
    base = "/sys/devices/system/cpu/cpu0/cache"
    out = []
    try:
        entries = sorted(e for e in os.listdir(base) if e.startswith("index"))
    except OSError:
        return "unknown"

    def read(entry, name):
        with open(os.path.join(base, entry, name)) as f:
            return f.read().strip()
    for e in entries:
        try:
            kind, level, size = read(e, "type"), read(e, "level"), read(e, "size")
            shared = cpu_count_of(read(e, "shared_cpu_list"))
        except OSError:
            continue
        if kind == "Instruction":
            continue
        name = f"L{level}" + ("d" if kind == "Data" else "")
        out.append(f"{name} {size}" + (f" shared by {shared} CPUs" if shared > 1 else ""))
    return ", ".join(out) or "unknown"


def cpu_count_of(cpu_list):
    """The number of CPUs in a list such as "0-3,8"."""
    count = 0
    for part in cpu_list.split(","):
        if "-" in part:
            lo, hi = part.split("-")
            count += int(hi) - int(lo) + 1
        elif part.strip():
            count += 1
    return count


def cpu_ranges(cpus):
    """{0, 1, 2, 5} -> "0-2,5"."""
    out, cpus = [], sorted(cpus)
    i = 0
    while i < len(cpus):
        j = i
        while j + 1 < len(cpus) and cpus[j + 1] == cpus[j] + 1:
            j += 1
        out.append(str(cpus[i]) if i == j else f"{cpus[i]}-{cpus[j]}")
        i = j + 1
    return ",".join(out)


def machine_info():
    return {"cpu_model": cpu_model(), "caches": cache_sizes(), "cores": os.cpu_count(),
            "affinity": f"{CORES} CPUs ({cpu_ranges(os.sched_getaffinity(0))})"}


def load_average():
    return " ".join(f"{v:.2f}" for v in os.getloadavg())


def machine_header(m):
    load = f"Load average (1, 5, 15 min) at the start {m.get('load_start', '-')}"
    if m.get("load_end"):
        load += f", at the end {m['load_end']}"
    return (f"Machine: {m['cpu_model']}; caches {m['caches']}; {m['cores']} CPUs, affinity {m['affinity']}: "
            f"\"all cores\" is {CORES} threads for every program. {load}.")


def plot(rows, path):
    """Time against n for the main configuration (uniform, d = 3, k = 10), or
    for the configuration with the most point counts when that is absent."""
    groups = {}
    for r in rows:
        if "total_s" in r and r.get("task", "knn") == "knn":
            by_prog = groups.setdefault((r["kind"], r["d"], r["k"]), {})
            by_prog.setdefault(r["program"], []).append((r["n"], r["total_s"]))
    if not groups:
        return False
    key = ("uniform", 3, 10)
    if key not in groups or len({n for v in groups[key].values() for n, _ in v}) < 2:
        key = max(groups, key=lambda g: len({n for v in groups[g].values() for n, _ in v}))
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return False
    fig, ax = plt.subplots(figsize=(7, 5))
    colours = plt.get_cmap("tab20").colors
    for i, prog in enumerate(p for p in PROGRAMS if p in groups[key]):
        pts = sorted(groups[key][prog])
        style = "-" if SINGLE[prog] else "--"
        colour, width = ("black", 2.5) if prog == "ours" else (colours[(2 * i) % 20 + (i >= 10)], 1.2)
        ax.plot([n for n, _ in pts], [t for _, t in pts], style, marker="o", linewidth=width, color=colour,
                label=PROGRAMS[prog][0])
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel("n (points)")
    ax.set_ylabel("build + query, seconds (median)")
    ax.set_title(f"All-kNN, {key[0]} data, d = {key[1]}, k = {key[2]} (dashed: all cores)")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)
    return True


if __name__ == "__main__":
    main()
