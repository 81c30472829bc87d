#!/bin/sh
# One thread on one CPU, the packed walk before and after it became a loop:
# 10^5 uniform 8-D, k = 10, get_NN's job (one-point leaves) and
# nn_search()'s tree (leaves of 16, L2 and L1), with FLANN's single tree
# (leaf 10), nanoflann (leaf 10, L2_Adaptor) and pykdtree (leafsize 16,
# OMP_NUM_THREADS=1) in the same interleaved rounds. OLD is vx_knn built
# from the commit before (a4d0d92), NEW the current one; BIN holds the
# peers' programs; the data file as made by make -C bench rows.
# usage: bench/results/packed-loop/ab-one-thread.sh ROUNDS CPU OLD NEW BIN OUT
D=${DATA:-build-bench/data}
F=$D/uniform-n100000-d8-s12345.bin
PY=${PY:-/usr/bin/python3}
HERE=$(dirname "$0")/../..
{
  echo "# $(date -u '+%d %b %Y %H:%M UTC'); CPU $2; $(nproc) CPUs, $(lscpu | sed -n 's/^Model name: *//p')"
  echo "# caches: $(lscpu | sed -n 's/^\(L[123][di]* cache\): *\(.*\)/\1 \2;/p' | tr '\n' ' ')"
  echo "# load at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
  for r in $(seq "$1"); do
    for b in old new; do
      if [ $b = old ]; then X=$3; else X=$4; fi
      echo "$b getnn $(taskset -c "$2" "$X" "$F" 10 getnn)"
      echo "$b mt-l2 $(taskset -c "$2" "$X" "$F" 10 mt 1 l2 16)"
      echo "$b mt-l1 $(taskset -c "$2" "$X" "$F" 10 mt 1 l1 16)"
    done
    echo "peer flann $(taskset -c "$2" "$5"/flann_knn "$F" 10 10)"
    echo "peer nanoflann $(taskset -c "$2" "$5"/nanoflann_knn "$F" 10 10 1)"
    echo "peer pykdtree $(OMP_NUM_THREADS=1 taskset -c "$2" "$PY" "$HERE"/peers/pykdtree_knn.py "$F" 10)"
  done
  echo "# load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
} > "$6"
