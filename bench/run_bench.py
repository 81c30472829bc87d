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
  BENCH_BRUTE_N largest n for the brute-force scan (20000)
  BENCH_TIMEOUT seconds one run may take before it is abandoned (900)
  BENCH_SEED    data seed                    (12345)
"""
import argparse
import csv
import datetime
import json
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PY = "/usr/bin/python3"

# name -> (label, single thread?, command builder(bin dir, data file, k))
PROGRAMS = {
    "ours": ("veltharix get_NN (C++)", True, lambda b, f, k: [f"{b}/vx_knn", f, str(k), "getnn"]),
    "ours-mt": ("veltharix zelAllKnn all cores", False, lambda b, f, k: [f"{b}/vx_knn", f, str(k), "mt"]),
    "R": ("veltharix from R", True, lambda b, f, k: ["Rscript", f"{HERE}/peers/r_knn.R", f, str(k)]),
    "scipy-1": ("scipy cKDTree workers=1", True, lambda b, f, k: [PY, f"{HERE}/peers/scipy_knn.py", f, str(k), "1"]),
    "scipy-all": ("scipy cKDTree workers=-1", False,
                  lambda b, f, k: [PY, f"{HERE}/peers/scipy_knn.py", f, str(k), "-1"]),
    "nanoflann-1": ("nanoflann leaf 1", True, lambda b, f, k: [f"{b}/nanoflann_knn", f, str(k), "1", "1"]),
    "nanoflann-10": ("nanoflann leaf 10", True, lambda b, f, k: [f"{b}/nanoflann_knn", f, str(k), "10", "1"]),
    "nanoflann-1-all": ("nanoflann leaf 1 all cores", False,
                        lambda b, f, k: [f"{b}/nanoflann_knn", f, str(k), "1", "0"]),
    "nanoflann-10-all": ("nanoflann leaf 10 all cores", False,
                         lambda b, f, k: [f"{b}/nanoflann_knn", f, str(k), "10", "0"]),
    "flann": ("FLANN single kd-tree leaf 10", True, lambda b, f, k: [f"{b}/flann_knn", f, str(k), "10"]),
    "brute": ("brute-force scan", True, lambda b, f, k: [f"{b}/brute_knn", f, str(k)]),
}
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
    """One run under /usr/bin/time -v: its JSON line plus the peak RSS."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as tf:
        try:
            proc = subprocess.run(["/usr/bin/time", "-v", "-o", tf.name] + cmd, capture_output=True, text=True,
                                  timeout=timeout, env=env)
        except subprocess.TimeoutExpired:
            return {"error": f"timeout after {timeout} s"}
        if proc.returncode != 0:
            return {"error": f"exit {proc.returncode}: {proc.stderr.strip()[-300:]}"}
        rss_kb = None
        for line in tf.read().splitlines():
            if "Maximum resident set size" in line:
                rss_kb = int(line.split(":")[1])
    lines = [ln for ln in proc.stdout.splitlines() if ln.startswith("{")]
    if not lines:
        return {"error": "no result line"}
    res = json.loads(lines[-1])
    res.setdefault("teardown_s", 0.0)
    res["total_s"] = res["build_s"] + res["query_s"]
    res["rss_mb"] = rss_kb / 1024.0 if rss_kb is not None else float("nan")
    return res


def agreement(res, ref, kind):
    """Whether a program's answer matches ours (the distance checksum)."""
    if ref is None or "dist_sum" not in ref:
        return "no reference"
    a, b = res["dist_sum"], ref["dist_sum"]
    rel = abs(a - b) / max(abs(b), 1e-300)
    if rel <= 1e-9 and res["unfilled"] == ref["unfilled"]:
        return "same"
    note = " (duplicates: peers keep only k+1 candidates)" if kind == "grid" else ""
    return f"DIFFERS rel {rel:.2e}, unfilled {res['unfilled']} vs {ref['unfilled']}{note}"


def fmt(x, digits=3):
    if x is None or x != x:
        return "-"
    return f"{x:.{digits}f}"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", required=True, help="folder with vx_knn and the peer programs")
    ap.add_argument("--rlib", help="R library holding the installed package")
    ap.add_argument("--data", required=True, help="folder for the generated data files")
    ap.add_argument("--quick", action="store_true", help="the small matrix (about two minutes)")
    ap.add_argument("--out", default=os.path.join(HERE, "results"))
    ap.add_argument("--replot", metavar="CSV", help="only redraw the plot of an earlier run's CSV")
    args = ap.parse_args()
    if args.replot:
        with open(args.replot) as f:
            rows = [dict(r, n=int(r["n"]), d=int(r["d"]), k=int(r["k"]), total_s=float(r["total_s"]))
                    for r in csv.DictReader(f) if r.get("total_s")]
        plot(rows, os.path.splitext(args.replot)[0] + ".png")
        return

    if args.quick:
        ns, ds, ks, kinds = [10000, 100000], [2, 3], [10], ["uniform", "cluster"]
    else:
        ns, ds, ks, kinds = [10000, 100000, 1000000], [2, 3, 8, 16], [1, 10], ["uniform", "cluster"]
    ns = env_list("BENCH_N", ns, int)
    ds = env_list("BENCH_D", ds, int)
    ks = env_list("BENCH_K", ks, int)
    kinds = env_list("BENCH_KINDS", kinds)
    reps = int(os.environ.get("BENCH_REPS", "3"))
    progs = env_list("BENCH_PROGS", list(PROGRAMS))
    brute_n = int(os.environ.get("BENCH_BRUTE_N", "20000"))
    timeout = float(os.environ.get("BENCH_TIMEOUT", "900"))
    seed = int(os.environ.get("BENCH_SEED", "12345"))
    unknown = [p for p in progs if p not in PROGRAMS]
    if unknown:
        sys.exit(f"unknown programs {unknown}; known: {sorted(PROGRAMS)}")
    env = dict(os.environ)
    if args.rlib:
        env["R_LIBS"] = os.path.abspath(args.rlib)
    os.makedirs(args.data, exist_ok=True)
    os.makedirs(args.out, exist_ok=True)

    stamp = datetime.datetime.utcnow().strftime("%Y%m%d-%H%M%S")
    rows = []  # one per (config, program)
    configs = [(kind, n, d, k) for kind in kinds for d in ds for k in ks for n in ns]
    for ci, (kind, n, d, k) in enumerate(configs, 1):
        path = data_file(args.data, kind, n, d, seed)
        active = [p for p in progs if p != "brute" or n <= brute_n]
        samples = {p: [] for p in active}
        errors = {}
        for rep in range(reps):
            for p in active:
                if p in errors:
                    continue  # a program that failed or timed out once is not retried
                res = run_once(PROGRAMS[p][2](args.bin, path, k), timeout, env)
                if "error" in res:
                    errors[p] = res["error"]
                else:
                    samples[p].append(res)
            print(f"[{ci}/{len(configs)}] {kind} n={n} d={d} k={k} rep {rep + 1}/{reps} done", flush=True)
        ref = samples.get("ours", [None])[0] if samples.get("ours") else None
        med = {}
        for p in active:
            s = samples[p]
            if not s:
                med[p] = None
                continue
            keys = ("build_s", "query_s", "teardown_s", "total_s", "rss_mb")
            med[p] = {key: statistics.median(r[key] for r in s) for key in keys}
            med[p]["runs"] = len(s)
            med[p]["agree"] = agreement(s[0], ref, kind)
            med[p]["variant"] = s[0].get("variant", "")
            med[p]["threads"] = s[0].get("threads", 1)
        ours = med.get("ours")
        for p in active:
            m = med[p]
            row = {"timestamp": stamp, "kind": kind, "n": n, "d": d, "k": k, "program": p,
                   "label": PROGRAMS[p][0], "single_thread": PROGRAMS[p][1]}
            if m is None:
                row.update({"error": errors.get(p, "no run")})
            else:
                row.update(m)
                if ours is not None and p != "ours":
                    row["time_ratio"] = ours["total_s"] / m["total_s"] if m["total_s"] > 0 else float("nan")
                    row["mem_ratio"] = ours["rss_mb"] / m["rss_mb"] if m["rss_mb"] > 0 else float("nan")
                row["samples_total_s"] = " ".join(f"{r['total_s']:.4f}" for r in samples[p])
            rows.append(row)
        write_outputs(args.out, stamp, rows, reps)
    print(f"results: {args.out}/{stamp}.md", flush=True)


def write_outputs(out, stamp, rows, reps):
    fields = ["timestamp", "kind", "n", "d", "k", "program", "label", "variant", "threads", "single_thread", "runs",
              "build_s", "query_s", "teardown_s", "total_s", "rss_mb", "time_ratio", "mem_ratio", "agree",
              "samples_total_s", "error"]
    csv_path = os.path.join(out, f"{stamp}.csv")
    with open(csv_path, "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=fields, extrasaction="ignore")
        w.writeheader()
        for r in rows:
            w.writerow(r)
    md_path = os.path.join(out, f"{stamp}.md")
    with open(md_path, "w") as f:
        f.write(markdown(stamp, rows, reps))
    png_path = os.path.join(out, f"{stamp}.png")
    have_png = plot(rows, png_path)
    for src, ext in ((csv_path, "csv"), (md_path, "md"), (png_path, "png")):
        if ext == "png" and not have_png:
            continue
        dst = os.path.join(out, f"latest.{ext}")
        with open(src, "rb") as s, open(dst + ".tmp", "wb") as d:
            d.write(s.read())
        os.replace(dst + ".tmp", dst)


def configs_of(rows):
    seen = []
    for r in rows:
        key = (r["kind"], r["n"], r["d"], r["k"])
        if key not in seen:
            seen.append(key)
    return seen


def markdown(stamp, rows, reps):
    by = {(r["kind"], r["n"], r["d"], r["k"], r["program"]): r for r in rows}
    out = [f"# All-kNN benchmark {stamp} UTC", "",
           f"Every row's k nearest other rows, exact. Medians of {reps} interleaved runs; time = build + query in "
           "seconds (teardown not counted; \"R / C++\" compares R's whole call with our build + query + teardown), "
           "memory = peak resident set of the whole process in MiB. A ratio is ours / peer (below 1: we are faster "
           "or smaller). \"same\" means the peer's distance checksum equals ours.", "",
           f"Machine: {os.cpu_count()} cores; {machine_note()}", "", "## Summary (single thread unless marked)", ""]
    head = ["data", "n", "d", "k", "ours s", "ours MiB"] + [f"/{p}" for p in SUMMARY_PEERS] + \
        ["mem /scipy-1", "R / C++", "ours-mt s", "agree"]
    out.append("| " + " | ".join(head) + " |")
    out.append("|" + "---|" * len(head))
    for kind, n, d, k in configs_of(rows):
        ours = by.get((kind, n, d, k, "ours"))
        if ours is None or "total_s" not in ours:
            continue
        cells = [kind, str(n), str(d), str(k), fmt(ours["total_s"]), fmt(ours["rss_mb"], 0)]
        for p in SUMMARY_PEERS:
            r = by.get((kind, n, d, k, p))
            cells.append(fmt(r.get("time_ratio"), 2) if r and "time_ratio" in r else "-")
        s1 = by.get((kind, n, d, k, "scipy-1"))
        cells.append(fmt(s1.get("mem_ratio"), 2) if s1 and "mem_ratio" in s1 else "-")
        # R times the whole call, so our side counts the tree's teardown too.
        rr = by.get((kind, n, d, k, "R"))
        whole = ours["total_s"] + ours["teardown_s"]
        cells.append(fmt(rr["total_s"] / whole, 2) if rr and "total_s" in rr else "-")
        mt = by.get((kind, n, d, k, "ours-mt"))
        cells.append(fmt(mt["total_s"]) if mt and "total_s" in mt else "-")
        bad = [r["program"] for r in rows if (r["kind"], r["n"], r["d"], r["k"]) == (kind, n, d, k)
               and "agree" in r and r["agree"] != "same"]
        cells.append("all same" if not bad else "differ: " + ", ".join(bad))
        out.append("| " + " | ".join(cells) + " |")
    out += ["", "## Every configuration", ""]
    for kind, n, d, k in configs_of(rows):
        out += [f"### {kind}, n = {n}, d = {d}, k = {k}", "",
                "| program | threads | build s | query s | total s | peak MiB | ours/peer time | ours/peer mem "
                "| answer |",
                "|---|---|---|---|---|---|---|---|---|"]
        for r in rows:
            if (r["kind"], r["n"], r["d"], r["k"]) != (kind, n, d, k):
                continue
            if "error" in r:
                out.append(f"| {r['label']} | - | - | - | - | - | - | - | {r['error']} |")
                continue
            out.append("| " + " | ".join([
                r["label"], str(r["threads"]), fmt(r["build_s"]), fmt(r["query_s"]), fmt(r["total_s"]),
                fmt(r["rss_mb"], 0), fmt(r.get("time_ratio"), 2), fmt(r.get("mem_ratio"), 2), r["agree"]]) + " |")
        out.append("")
    return "\n".join(out) + "\n"


def machine_note():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


def plot(rows, path):
    """Time against n for the main configuration (uniform, d = 3, k = 10), or
    for the configuration with the most point counts when that is absent."""
    groups = {}
    for r in rows:
        if "total_s" in r:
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
        style = "-" if PROGRAMS[prog][1] else "--"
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
