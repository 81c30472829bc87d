#!/bin/sh
# Takes the answer digests of the C++ library (veltharix_digest) and of the
# installed R package (digest.R) into one file, checks that every answer
# computed on four threads equals the one on one thread, and compares the
# file with the committed baseline: any line that differs is printed and the
# run fails.
#
# usage: tools/digest/run.sh BUILD_DIR R_LIBRARY
#   BUILD_DIR holds tools/digest/veltharix_digest; the file is written to
#   BUILD_DIR/digest.txt. R_LIBRARY is where the package is installed.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=$1
rlib=$2
out=$build/digest.txt
baseline=$here/baseline.txt
rscript=${RSCRIPT:-Rscript}

program=$build/tools/digest/veltharix_digest
# The two halves run side by side, each to a file of its own, so that a half
# that fails stops the run.
"$program" > "$out.cpp" &
cpp=$!
R_LIBS=$rlib "$rscript" "$here/digest.R" > "$out.r"
wait $cpp
# Each fatal case: what it wrote to each stream, and how it ended.
for name in $("$program" --fatal-cases); do
    status=0
    "$program" --fatal "$name" > "$out.stdout" 2> "$out.stderr" || status=$?
    hash=$( { cat "$out.stdout"; echo "-- stderr"; cat "$out.stderr"; echo "-- exit $status"; } | md5sum | cut -d' ' -f1)
    echo "fatal:$name $hash"
done > "$out.fatal"
rm -f "$out.stdout" "$out.stderr"
{ sed 's/^/cpp:/' "$out.cpp" "$out.fatal"; sed 's/^/r:/' "$out.r"; } > "$out"
rm -f "$out.cpp" "$out.fatal" "$out.r"
echo "digest: $(wc -l < "$out") configurations in $out"

# A configuration run on several threads has a line per thread count that
# differ only in their last name part.
split=$(awk '
    { name = $1; sub(/:threads[0-9]+$/, "", name) }
    $1 ~ /:threads[0-9]+$/ { if (name in seen && seen[name] != $2) print name; seen[name] = $2 }
' "$out")
if [ -n "$split" ]; then
    echo "digest: answers that depend on the thread count:"
    echo "$split"
    exit 1
fi

if [ ! -f "$baseline" ]; then
    echo "digest: no baseline at $baseline to compare with"
    exit 1
fi
if ! diff -q "$baseline" "$out" > /dev/null; then
    echo "digest: lines that differ from $baseline (< baseline, > this build):"
    diff "$baseline" "$out" | grep '^[<>]' || true
    exit 1
fi
echo "digest: identical to $baseline"
