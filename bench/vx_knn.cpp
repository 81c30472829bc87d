// Veltharix in the benchmark: get_NN's own work (host/neighbour_job.h), build and
// queries timed apart, on the data laid out as R hands it over.
// usage: vx_knn DATA K [MODE] [THREADS] [METRIC] [BUCKET]
//   MODE getnn (default): one exact search per row, as get_NN runs them;
//   MODE mt: zelAllKnn on THREADS threads (0 or none: every usable core), as
//   the .Call route of the R package, in METRIC: l2 (default), l1, linf or
//   lpP (Minkowski with p = P, e.g. lp3),
//   on a tree with leaves of up to BUCKET points (default 1, get_NN's);
//   MODE brute: the same with the scan of every point instead of the tree
//   (ZELsearchKind::Brute), as nn_search(search = "brute") runs it.

#include <cmath>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include "bench_io.h"
#include "host/neighbour_job.h"
#include "veltharix.h"

namespace {

// The column-major matrix R passes: to get_NN with the trailing column that
// get_NN never reads (`trailing`), to the .Call road just the columns it
// searches.
std::vector<double> columnMajor(const bench::Data &data, bool trailing) {
    std::vector<double> m(data.n * (data.d + (trailing ? 1 : 0)), 0.0);
    for (std::size_t r = 0; r < data.n; r++)
        for (std::size_t c = 0; c < data.d; c++) m[c * data.n + r] = data.xyz[r * data.d + c];
    return m;
}

// Slot (r, j) of the results: r * k + j as get_NN writes them, or r + j * n
// (column-major) as the .Call road writes them.
bench::Checksum checksum(const int *index, const double *dist, std::size_t n, int k,
                         bool columnMajor) {
    bench::Checksum sum;
    std::vector<double> sq(k);
    std::vector<long long> idx(k);
    for (std::size_t r = 0; r < n; r++) {
        for (int j = 0; j < k; j++) {
            const std::size_t slot = columnMajor ? r + static_cast<std::size_t>(j) * n : r * k + j;
            sq[j] = dist[slot] * dist[slot];
            idx[j] = index[slot] - 1;
        }
        // Unfilled slots (row 0) are counted by addRow's padding.
        std::size_t have = 0;
        while (have < static_cast<std::size_t>(k) && idx[have] >= 0) have++;
        sum.addRow(sq.data(), idx.data(), have, k);
    }
    return sum;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DATA K [getnn|mt|brute] [THREADS] [l2|l1|linf|lpP] [BUCKET]\n", argv[0]);
        return 2;
    }
    std::string mode = argc > 3 ? argv[3] : "getnn";
    bench::Data data = bench::readData(argv[1]);
    const int k = bench::argInt(argc, argv, 2, 10);
    const int n = static_cast<int>(data.n);
    const int dim = static_cast<int>(data.d);
    std::vector<double> matrix = columnMajor(data, mode == "getnn");
    const bench::Data shape{data.n, data.d, {}};
    data.xyz = std::vector<double>();  // R holds only the matrix
    std::vector<const double *> columns;
    for (std::size_t c = 0; c < data.d; c++) columns.push_back(&matrix[c * data.n]);
    // The result arrays are allocated on the clock, as the peers allocate
    // theirs (and as R allocates the matrices inside the call), and left
    // unwritten, as R leaves them: the searching threads touch them first.
    std::unique_ptr<int[]> nnIndex;
    std::unique_ptr<double[]> nnDist;

    bench::Instant t0, t1, t2;
    double t3;
    int threads = 1;
    if (mode == "getnn") {
        t0 = bench::mark();
        {
            zel_host::NeighbourJob job(columns.data(), dim, n);
            job.build();
            t1 = bench::mark();
            nnIndex.reset(new int[data.n * k]);
            nnDist.reset(new double[data.n * k]);
            job.query(k, nnIndex.get(), nnDist.get());
            t2 = bench::mark();
        }
        t3 = bench::now();
    } else if (mode == "mt" || mode == "brute") {
        // The package's .Call road: get_NN's job (renumbered points), every
        // row answered by zelAllKnn on the threads given.
        threads = bench::threadsArg(argc, argv, 4);
        const std::string metricName = argc > 5 ? argv[5] : "l2";
        ZELmetric metric;
        if (metricName == "l1")
            metric.kind = ZELmetricKind::L1;
        else if (metricName == "linf")
            metric.kind = ZELmetricKind::Linf;
        else if (metricName.compare(0, 2, "lp") == 0 && metricName.size() > 2) {
            metric.kind = ZELmetricKind::Lp;
            metric.p = std::atof(metricName.c_str() + 2);
        } else if (metricName != "l2") {
            std::fprintf(stderr, "unknown metric %s (l2, l1, linf, lpP for Minkowski's p = P)\n", metricName.c_str());
            return 2;
        }
        const int bucket = bench::bucketArg(argc, argv, 6, 1);
        const bool brute = mode == "brute";
        if (metricName != "l2") mode += " " + metricName;
        if (bucket != 1) mode += " bucket " + std::to_string(bucket);
        t0 = bench::mark();
        {
            zel_host::NeighbourJob job(columns.data(), dim, n, threads);
            zel_host::NeighbourJob::TreeConfig config;
            config.threads = threads;  // the tree is built on them too
            config.bucketSize = bucket;
            config.pointArray = false;  // as the package's routines build it
            job.build(config);
            t1 = bench::mark();
            nnIndex.reset(new int[data.n * k]);
            nnDist.reset(new double[data.n * k]);
            ZELallKnnOptions opt;
            opt.metric = metric;
            opt.threads = threads;
            opt.columnMajor = true;
            opt.indexBase = 1;
            opt.euclidean = true;
            opt.unfilledIndex = 0;
            opt.unfilledDist = std::sqrt(FAR_DISTANCE);
            if (brute) opt.search = ZELsearchKind::Brute;
            job.queryAll(k, opt, nnIndex.get(), nnDist.get());
            t2 = bench::mark();
        }
        t3 = bench::now();
    } else {
        std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
        return 2;
    }
    // Teardown is reported apart: the peers' programs do not time theirs,
    // but get_NN's cost as R sees it includes it.
    const bench::Checksum sum = checksum(nnIndex.get(), nnDist.get(), data.n, k, mode != "getnn");
    bench::printResult("veltharix", mode, threads, shape, k, t0, t1, t2, sum, t3 - t2.wall);
    return 0;
}
