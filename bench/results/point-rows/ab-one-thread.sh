#!/bin/sh
# One thread on CPU 5, the same programs before and after the job's tree
# dropped its point array: 10^6 uniform 3-D in L2 and L1 and 10^5 uniform
# 8-D (the packed walk), leaves of 16, k = 10, interleaved rounds. OLD is
# vx_knn built from the commit before (a9711e5), NEW the current one; the
# data files as made by make -C bench rows.
# usage: bench/results/point-rows/ab-one-thread.sh ROUNDS OLD NEW OUT
# (the header line of the committed output was added by hand from uptime)
D=${DATA:-build-bench/data}
for r in $(seq "$1"); do
  for b in old new; do
    if [ $b = old ]; then X=$2; else X=$3; fi
    for m in l2 l1; do echo "$b $m $(taskset -c 5 "$X" "$D"/uniform-n1000000-d3-s12345.bin 10 mt 1 $m 16)"; done
    echo "$b d8 $(taskset -c 5 "$X" "$D"/uniform-n100000-d8-s12345.bin 10 mt 1 l2 16)"
  done
done > "$4"
