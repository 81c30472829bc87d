// nanoflann peer: all k nearest neighbours of every row, exact.
// usage: nanoflann_knn DATA K LEAF_SIZE THREADS   (THREADS 0: every core)

#include <algorithm>
#include <thread>
#include <vector>

#include <nanoflann.hpp>

#include "bench_io.h"

namespace {

struct Cloud {
    const bench::Data &data;
    std::size_t kdtree_get_point_count() const { return data.n; }
    double kdtree_get_pt(std::size_t i, std::size_t dim) const { return data.xyz[i * data.d + dim]; }
    template <class Box>
    bool kdtree_get_bbox(Box &) const {
        return false;
    }
};

using Tree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, Cloud>, Cloud, -1,
                                                 std::size_t>;

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DATA K [LEAF_SIZE] [THREADS]\n", argv[0]);
        return 2;
    }
    const bench::Data data = bench::readData(argv[1]);
    const int k = bench::argInt(argc, argv, 2, 10);
    const int leaf = bench::argInt(argc, argv, 3, 10);
    int threads = bench::argInt(argc, argv, 4, 1);
    if (threads <= 0) threads = static_cast<int>(std::thread::hardware_concurrency());
    // The query itself comes back at distance 0: one candidate more.
    const std::size_t want = std::min<std::size_t>(k + 1, data.n);

    Cloud cloud{data};
    const double t0 = bench::now();
    Tree tree(static_cast<int>(data.d), cloud, nanoflann::KDTreeSingleIndexAdaptorParams(leaf));
    tree.buildIndex();
    const double t1 = bench::now();

    std::vector<std::size_t> idx(data.n * want);
    std::vector<double> dist(data.n * want);
    auto work = [&](std::size_t first, std::size_t step) {
        for (std::size_t r = first; r < data.n; r += step)
            tree.knnSearch(data.row(r), want, &idx[r * want], &dist[r * want]);
    };
    if (threads == 1) {
        work(0, 1);
    } else {
        // Interleaved rows balance the load without a shared counter.
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; t++) pool.emplace_back(work, t, threads);
        for (std::thread &th : pool) th.join();
    }
    const double t2 = bench::now();

    bench::Checksum sum;
    for (std::size_t r = 0; r < data.n; r++) sum.addRow(&dist[r * want], &idx[r * want], want, k);
    bench::printResult("nanoflann", "leaf" + std::to_string(leaf), threads, data, k, t1 - t0, t2 - t1, sum);
    return 0;
}
