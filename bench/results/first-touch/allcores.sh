#!/bin/sh
# All-kNN, 10^6 points, k = 10, every CPU: nn_search()'s tree through
# zelAllKnn (vx_knn ... mt 0 l2 16) beside the threaded peers, in
# interleaved rounds. Run from the repository's root after
# make -C bench rows (which builds the programs into build-bench/ and
# writes the data files); BIN and DATA say where else they are.
# usage: bench/results/first-touch/allcores.sh ROUNDS OUT
BIN=${BIN:-build-bench/bench}; DATA=${DATA:-build-bench/data}; PEERS=bench/peers
{
echo "# vx_knn DATA 10 mt 0 l2 16, nanoflann_knn DATA 10 10 0, pykdtree (OMP_NUM_THREADS=$(nproc)); $(date -u '+%d %b %Y, %H:%M UTC'), load at the start $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) CPUs, $(lscpu | sed -n 's/^Model name: *//p'), L3 $(lscpu | sed -n 's/^L3 cache: *//p')"
for r in $(seq "$1"); do
  for f in uniform-n1000000-d3-s12345 cluster-n1000000-d3-s12345 uniform-n1000000-d2-s12345; do
    echo "$r $f ours $("$BIN"/vx_knn "$DATA/$f.bin" 10 mt 0 l2 16)"
    echo "$r $f nanoflann-10-all $("$BIN"/nanoflann_knn "$DATA/$f.bin" 10 10 0)"
    echo "$r $f pykdtree-all $(OMP_NUM_THREADS=$(nproc) /usr/bin/python3 "$PEERS"/pykdtree_knn.py "$DATA/$f.bin" 10)"
  done
done
echo "# load at the end $(cut -d' ' -f1-3 /proc/loadavg)"
} > "$2"
