#!/bin/sh
# All-kNN of 10^6 uniform 8-D points, k = 10, one thread, each program
# pinned to CPU 3: nn_search()'s tree (vx_knn ... mt 1 l2 16), get_NN
# (vx_knn ... getnn), nanoflann leaf 10 (L2_Adaptor at 8-D), pykdtree
# (OMP_NUM_THREADS=1), FLANN's single tree; one round. Run from the
# repository's root; BIN and FILE as in allcores.sh (FILE made by
# bench/gen_data.py uniform 1000000 8 FILE --seed 12345).
# usage: bench/results/first-touch/d8-1e6.sh OUT
BIN=${BIN:-build-bench/bench}; PEERS=bench/peers
FILE=${FILE:-build-bench/data/uniform-n1000000-d8-s12345.bin}
P="taskset -c 3"
{
echo "# 10^6 uniform 8-D (seed 12345), k = 10, one thread on CPU 3; $(date -u '+%d %b %Y, %H:%M UTC'), load at the start $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) CPUs, $(lscpu | sed -n 's/^Model name: *//p'), L3 $(lscpu | sed -n 's/^L3 cache: *//p')"
echo "ours-auto-1 $($P "$BIN"/vx_knn "$FILE" 10 mt 1 l2 16)"
echo "ours-getnn $($P "$BIN"/vx_knn "$FILE" 10 getnn)"
echo "nanoflann-10 $($P "$BIN"/nanoflann_knn "$FILE" 10 10 1)"
echo "flann $($P "$BIN"/flann_knn "$FILE" 10 10)"
echo "pykdtree-1 $(OMP_NUM_THREADS=1 $P /usr/bin/python3 "$PEERS"/pykdtree_knn.py "$FILE" 10)"
echo "# load at the end $(cut -d' ' -f1-3 /proc/loadavg)"
} > "$1"
