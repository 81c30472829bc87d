// FLANN peer: its exact single kd-tree, all k nearest neighbours of every
// row, on one thread. usage: flann_knn DATA K [LEAF_SIZE]

#include <algorithm>
#include <vector>

#include <flann/flann.hpp>

#include "bench_io.h"

// Builds the index over all rows, searches it with the same rows as queries, and sums the answers
// into the checksum, with clock marks that time the build and the search apart.
int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DATA K [LEAF_SIZE]\n", argv[0]);
        return 2;
    }
    bench::Data data = bench::readData(argv[1]);
    const int k = bench::argInt(argc, argv, 2, 10);
    const int leaf = bench::argInt(argc, argv, 3, 10);
    // Each row finds itself at distance 0, which addRow drops, hence one candidate extra. With 5
    // distinct rows and k 10, only 5 are requested and addRow counts 6 slots as unfilled.
    const std::size_t want = std::min<std::size_t>(k + 1, data.n);

    // The matrix only wraps the buffer, so data must outlive the index.
    flann::Matrix<double> points(data.xyz.data(), data.n, data.d);
    const bench::Instant t0 = bench::mark();
    flann::Index<flann::L2<double>> index(points, flann::KDTreeSingleIndexParams(leaf));
    index.buildIndex();
    const bench::Instant t1 = bench::mark();

    std::vector<std::size_t> idx(data.n * want);
    std::vector<double> dist(data.n * want);
    flann::Matrix<std::size_t> idxM(idx.data(), data.n, want);
    flann::Matrix<double> distM(dist.data(), data.n, want);
    // Unlimited checks and an eps of 0 make the search exact; sorting matters because addRow keeps
    // the first k non-zero distances.
    flann::SearchParams params(flann::FLANN_CHECKS_UNLIMITED, 0.0f, true);
    params.cores = 1;
    index.knnSearch(points, idxM, distM, want, params);
    const bench::Instant t2 = bench::mark();

    bench::Checksum sum;
    for (std::size_t r = 0; r < data.n; r++) sum.addRow(&dist[r * want], &idx[r * want], want, k);
    bench::printResult("flann", "single-kd leaf" + std::to_string(leaf), 1, data, k, t0, t1, t2, sum);
    return 0;
}
