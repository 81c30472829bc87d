#!/bin/sh
# 10^7 uniform 3-D points, k = 10, every CPU: time and peak RSS of ours
# (vx_knn, leaves of 16 and one row a leaf), nanoflann leaf 10, pykdtree
# (first round only) and R's nn_search() (growth.R), in interleaved
# rounds. Run from the repository's root; BIN as in allcores.sh, FILE the
# data file (made by run_bench.py's data_file(DIR, "uniform", 10**7, 3,
# 12345)), RLIB the R library holding the package.
# usage: bench/results/first-touch/growth.sh ROUNDS OUT
BIN=${BIN:-build-bench/bench}; PEERS=bench/peers; HERE=$(dirname "$0")
FILE=${FILE:-build-bench/data/uniform-n10000000-d3-s12345.bin}; RLIB=${RLIB:-build-bench/Rlib}
T="/usr/bin/time -f TIME_%e_s_%M_KB"
{
echo "# 10^7 uniform 3-D points (seed 12345), k = 10, all $(nproc) CPUs; /usr/bin/time: elapsed s, peak RSS KB. $(date -u '+%d %b %Y, %H:%M UTC'), load at the start $(cut -d' ' -f1-3 /proc/loadavg)"
for r in $(seq "$1"); do
  echo "$r ours-16 $($T "$BIN"/vx_knn "$FILE" 10 mt 0 l2 16 2>&1 | tr '\n' ' ')"
  echo "$r ours-1 $($T "$BIN"/vx_knn "$FILE" 10 mt 0 l2 1 2>&1 | tr '\n' ' ')"
  echo "$r nanoflann-10 $($T "$BIN"/nanoflann_knn "$FILE" 10 10 0 2>&1 | tr '\n' ' ')"
  echo "$r R-nn_search $(R_LIBS="$RLIB" $T Rscript "$HERE"/growth.R "$FILE" 2>&1 | tr '\n' ' ')"
  [ "$r" = 1 ] && echo "$r pykdtree $(OMP_NUM_THREADS=$(nproc) $T /usr/bin/python3 "$PEERS"/pykdtree_knn.py "$FILE" 10 2>&1 | tr '\n' ' ')"
done
echo "# R session with the package loaded and nothing else: $(R_LIBS="$RLIB" $T Rscript -e 'library(Veltharix)' 2>&1 | tr '\n' ' ')"
echo "# load at the end $(cut -d' ' -f1-3 /proc/loadavg)"
} > "$2"
