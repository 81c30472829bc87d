#!/bin/sh
# All-kNN of 10^6 uniform 3-D points, k = 10, in L1 and Linf: ours on
# nn_search()'s tree (leaves of 16) and on get_NN's (one row a leaf), one
# thread and every CPU, beside nanoflann's L1_Adaptor leaf 10 and scipy's
# cKDTree (p = 1, p = inf); interleaved rounds. Run from the repository's
# root; BIN and DATA as in allcores.sh.
# usage: bench/results/first-touch/metrics.sh ROUNDS OUT
BIN=${BIN:-build-bench/bench}; DATA=${DATA:-build-bench/data}; PEERS=bench/peers
F=$DATA/uniform-n1000000-d3-s12345.bin; ALL=$(nproc)
{
echo "# 10^6 uniform 3-D (seed 12345), k = 10; $(date -u '+%d %b %Y, %H:%M UTC'), load at the start $(cut -d' ' -f1-3 /proc/loadavg); $ALL CPUs, $(lscpu | sed -n 's/^Model name: *//p'), L3 $(lscpu | sed -n 's/^L3 cache: *//p')"
for r in $(seq "$1"); do
  for m in l1 linf; do
    for t in 1 0; do
      echo "$r $m $t ours-16 $("$BIN"/vx_knn "$F" 10 mt $t $m 16)"
      echo "$r $m $t ours-1 $("$BIN"/vx_knn "$F" 10 mt $t $m 1)"
      [ $t = 1 ] && w=1 || w=$ALL
      [ $m = l1 ] && echo "$r $m $t nanoflann-10 $("$BIN"/nanoflann_knn "$F" 10 10 $w l1)"
      [ $m = l1 ] && p=1 || p=inf
      echo "$r $m $t scipy $(/usr/bin/python3 "$PEERS"/scipy_knn.py "$F" 10 $w --p $p)"
    done
  done
done
echo "# load at the end $(cut -d' ' -f1-3 /proc/loadavg)"
} > "$2"
