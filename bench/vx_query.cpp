// Veltharix answering queries by other points as nn_query() does: a tree
// built once over DATA with nn_index()'s default configuration (kd-tree,
// the default splitting rule, leaves of up to 8 points) on THREADS
// threads, as nn_index(threads = N) builds it, then every row of QUERY
// searched for its k nearest data points by the library's driver
// zelQueryKnn with nn_query()'s defaults (exact matches reported, no
// distance bound), on THREADS threads.
// usage: vx_query DATA QUERY K THREADS [BUCKET]   (THREADS 0: every usable
// core; BUCKET: leaves of up to that many points instead of 8)
//
// Our whole query side is in this file.

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "bench_io.h"
#include "veltharix.h"

int main(int argc, char **argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s DATA QUERY K THREADS [BUCKET]\n", argv[0]);
        return 2;
    }
    bench::Data data = bench::readData(argv[1]);
    const bench::Data query = bench::readData(argv[2]);
    const int k = bench::argInt(argc, argv, 3, 10);
    const int threads = bench::threadsArg(argc, argv, 4);
    const int bucket = bench::bucketArg(argc, argv, 5, 8);
    if (query.d != data.d) {
        std::fprintf(stderr, "query dimension %zu, data dimension %zu\n", query.d, data.d);
        return 2;
    }
    std::vector<ZELpoint> rows(data.n);
    for (std::size_t i = 0; i < data.n; i++) rows[i] = &data.xyz[i * data.d];
    std::vector<ZELpoint> queries(query.n);
    for (std::size_t i = 0; i < query.n; i++) queries[i] = const_cast<double *>(query.row(i));

    const bench::Instant t0 = bench::mark();
    ZELbuildOptions building;
    building.threads = threads;
    ZELkd_tree tree(rows.data(), static_cast<int>(data.n), static_cast<int>(data.d), bucket, SPLIT_DEFAULT,
                    building);
    const bench::Instant t1 = bench::mark();
    // Allocated on the clock, as the peers allocate theirs, and left
    // unwritten, as R leaves them: the searching threads touch them first.
    std::unique_ptr<int[]> idx(new int[query.n * k]);
    std::unique_ptr<double[]> dist(new double[query.n * k]);
    ZELqueryOptions opt;
    opt.threads = threads;
    opt.reportZero = true;
    opt.maxDist = std::numeric_limits<double>::infinity();
    opt.unfilledIsMaxDist = false;  // unfilled slots (none for k <= n) as addRow counts them
    zelQueryKnn(tree, queries.data(), static_cast<int>(query.n), k, idx.get(), dist.get(), opt);
    const bench::Instant t2 = bench::mark();

    bench::Checksum sum;
    for (std::size_t r = 0; r < query.n; r++) sum.addRow(&dist[r * k], &idx[r * k], k, k);
    bench::printResult("veltharix", "zelQueryKnn", threads, query, k, t0, t1, t2, sum);
    return 0;
}
