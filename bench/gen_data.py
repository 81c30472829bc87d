#!/usr/bin/python3
"""Seeded test data for the all-k-nearest-neighbour benchmark.

Writes one binary file: a 16-byte header (two little-endian uint64: n, d)
followed by n * d float64 coordinates, row-major. Every program of the
benchmark reads this one file, so all of them search the same points.

Kinds:
  uniform  - uniform in the unit cube
  cluster  - 20 gaussian clusters (sd 0.02 .. 0.08) with centres in the unit cube
  surface  - points near a smooth 2-D surface embedded in d dimensions
  grid     - integer grid points, with many exact duplicates and distance ties
  same     - every row the same point (0.5, ..., 0.5)
  few100   - every row one of 100 distinct uniform points, drawn uniformly
"""
import argparse
import sys

import numpy as np


def uniform(rng, n, d):
    return rng.random((n, d))


def cluster(rng, n, d, clusters=20):
    centres = rng.random((clusters, d))
    spread = rng.uniform(0.02, 0.08, clusters)
    which = rng.integers(0, clusters, n)
    return centres[which] + rng.standard_normal((n, d)) * spread[which, None]


def surface(rng, n, d):
    # A random smooth map of the unit square, plus a little noise so the
    # points are not exactly coplanar.
    uv = rng.random((n, 2))
    basis = rng.standard_normal((4, d)) / np.sqrt(d)
    feats = np.column_stack([uv[:, 0], uv[:, 1], np.sin(3 * uv[:, 0]) * uv[:, 1], np.cos(2 * uv[:, 1])])
    return feats @ basis + rng.standard_normal((n, d)) * 1e-3


def grid(rng, n, d):
    # About four points per grid cell on average, so duplicates are common.
    side = max(2, int(round((n / 4) ** (1.0 / d))))
    return rng.integers(0, side, (n, d)).astype(np.float64)


def same(rng, n, d):
    return np.full((n, d), 0.5)


def few100(rng, n, d):
    return rng.random((100, d))[rng.integers(0, 100, n)]


KINDS = {"uniform": uniform, "cluster": cluster, "surface": surface, "grid": grid, "same": same, "few100": few100}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("kind", choices=sorted(KINDS))
    ap.add_argument("n", type=int)
    ap.add_argument("d", type=int)
    ap.add_argument("out")
    ap.add_argument("--seed", type=int, default=12345)
    args = ap.parse_args()
    rng = np.random.default_rng(args.seed)
    pts = np.ascontiguousarray(KINDS[args.kind](rng, args.n, args.d), dtype="<f8")
    with open(args.out, "wb") as f:
        f.write(np.array([args.n, args.d], dtype="<u8").tobytes())
        f.write(pts.tobytes())
    return 0


if __name__ == "__main__":
    sys.exit(main())
